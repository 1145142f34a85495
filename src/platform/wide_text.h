// UTF-16 text and its 8-bit form, for the command-line names and console
// text of the companion tools on Windows. The 8-bit form is UTF-8, extended
// as WTF-8 is: a lone surrogate, which a Windows file name may hold, is
// written as its own three-byte sequence and read back as itself, so that
// every wide name survives the round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::platform {

// The 8-bit form of UTF-16 text.
std::string Utf16ToUtf8(std::u16string_view text);

// Decodes the 8-bit form, appending UTF-16 code units to out, and returns
// the number of bytes decoded. A byte that starts no valid sequence becomes
// U+FFFD. When more text is to follow, a sequence that the end of utf8 cuts
// short is left undecoded (the count stops before it); otherwise it, too,
// becomes U+FFFD.
std::size_t Utf8ToUtf16(std::string_view utf8, std::u16string& out, bool moreToFollow = false);

}  // namespace velt::platform
