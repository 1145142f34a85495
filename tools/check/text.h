// How velt-check shows what it found: bytes of the node's files, addresses,
// counts with their nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fido/address.h"

namespace velt::check {

// The known keyword nearest to a word (by edit distance, ASCII case ignored).
std::string NearestKeyword(const std::string& word);
// Bytes that form UTF-8 sequences of two or more bytes and no byte >= 0x80
// outside them: text written as UTF-8 where code page 866 is expected.
bool LooksLikeUtf8(std::string_view bytes);
// The UTF-8 byte-order mark, EF BB BF.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A byte string for a message: tabs as <TAB>, other control bytes as <0xNN>,
// code page 866 shown as UTF-8.
std::string Shown(std::string_view bytes);
// Bytes that are UTF-8 already, shown as they are (tabs as <TAB>).
std::string Utf8Shown(std::string_view bytes);
// Shown, in single quotes.
std::string Quoted(std::string_view bytes);
std::string Upper(std::string_view s);
// "1 event", "2 events": a count with its noun, the plural made with "s".
std::string Counted(std::uint64_t n, std::string_view noun);
// The command that converts a file from UTF-8 to code page 866 in place.
std::string IconvCommand(const std::string& file);
// An address with -1 parts as "*".
std::string AddressShown(const NodeAddress& a);
std::string PatternShown(const CompactAddress& p);
// The directory part of a DOS-style name; "" for the working directory.
std::string DirectoryOf(std::string_view name);
// "YYYY-MM-DD HH:MM:SS" of a count of seconds on the local clock.
std::string LocalTimeShown(std::int64_t localSeconds);
// "+01:00", "-05:00", "+05:45".
std::string OffsetShown(std::int64_t seconds);

}  // namespace velt::check
