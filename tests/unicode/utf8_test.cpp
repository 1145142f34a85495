// The one UTF-8 codec: every length written and read back, and each kind of
// malformed sequence read as the callers rely on.
#include "unicode/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velt::unicode {
namespace {

TEST(Utf8, EveryLengthRoundTrips) {
  struct Case {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {0x41, "A"},       {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x044F, "\xD1\x8F"},         {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0x2603, "\xE2\x98\x83"},
      {0xD800, "\xED\xA0\x80"},  // a surrogate as its own sequence
      {0xFFFF, "\xEF\xBF\xBF"},     {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, c.bytes) << std::hex << std::uint32_t{c.cp};
    const Utf8Sequence s = ReadUtf8(c.bytes, 0);
    EXPECT_TRUE(s.valid) << std::hex << std::uint32_t{c.cp};
    EXPECT_EQ(std::uint32_t{s.cp}, std::uint32_t{c.cp});
    EXPECT_EQ(s.length, c.bytes.size());
    EXPECT_FALSE(s.cutShort);
  }
}

TEST(Utf8, MalformedSequences) {
  struct Case {
    std::string bytes;
    std::size_t length;  // the bytes to skip
    bool cutShort;
  } cases[] = {
      {"\x80", 1, false},                  // a continuation byte alone
      {"\xC0\xAF", 1, false},              // a lead that only makes overlong forms
      {"\xE0\x80\xAF", 3, false},          // an overlong three-byte form
      {"\xF4\x90\x80\x80", 4, false},      // beyond U+10FFFF
      {"\xFF", 1, false},                  // no UTF-8 byte at all
      {"\xD1" "a", 1, false},              // broken by a byte that does not continue it
      {"\xE2\x98" "a", 2, false},
      {"\xD1", 1, true},                   // the text ends inside the sequence
      {"\xF0\x9F\x98", 3, true},
  };
  for (const Case& c : cases) {
    const Utf8Sequence s = ReadUtf8(c.bytes, 0);
    EXPECT_FALSE(s.valid) << c.bytes;
    EXPECT_EQ(s.length, c.length) << c.bytes;
    EXPECT_EQ(s.cutShort, c.cutShort) << c.bytes;
  }
  // Read from within a text.
  const Utf8Sequence s = ReadUtf8("ab\xD0\xAF", 2);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(std::uint32_t{s.cp}, 0x042Fu);
}

}  // namespace
}  // namespace velt::unicode
