// UTF-8, written and read in one place: the native file names of POSIX,
// the 8-bit form of Windows' wide text and the companion tools' tests of
// text all go through this codec. A leaf: it uses nothing else of VELT.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::unicode {

// Appends the UTF-8 form of a code point (up to U+10FFFF). A surrogate code
// point is written as its own three-byte sequence, as WTF-8 does, so that a
// lone surrogate of a Windows name survives the round trip.
void AppendUtf8(std::string& out, char32_t cp);

// One sequence read from UTF-8 text.
struct Utf8Sequence {
  char32_t cp = 0;          // the code point, when valid
  std::size_t length = 0;   // the bytes it takes (a bad one: those to skip)
  bool valid = false;       // a whole, shortest-form sequence up to U+10FFFF
  bool cutShort = false;    // not valid only because the text ends inside it
};

// Reads the sequence that starts at text[at] (at < text.size()). An ASCII
// byte is one valid byte; a byte that starts no sequence is one bad byte; a
// sequence broken by a byte that does not continue it is bad up to that
// byte; an overlong form or one beyond U+10FFFF is bad as a whole.
// Surrogate code points are read as they stand (see AppendUtf8).
Utf8Sequence ReadUtf8(std::string_view text, std::size_t at);

}  // namespace velt::unicode
