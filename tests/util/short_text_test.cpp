/*
 * Pins the edge behaviour of the 255-byte ShortText and of the functions built around it: cutting,
 * inserting, deleting, code page 866 case mapping, word picking, number formatting, padding and
 * trimming. Positions and word numbers count from 1, and a number outside the text gives an empty
 * or clamped result or leaves the text unchanged. Results that would pass 255 bytes lose their
 * tail. The tests share no state and can run in any order.
 */
#include "util/short_text.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

TEST(ShortText, StoresAndAppendsUpTo255Bytes) {
  ShortText t(std::string(250, 'a'));
  t += "0123456789";
  EXPECT_EQ(t.size(), 255u);
  EXPECT_EQ(t.view().substr(250), "01234");
  EXPECT_EQ(ShortText(std::string(300, 'x')).size(), 255u);
  // The explicit length 3 keeps the zero byte and the 'b'; a plain literal would end at the zero
  // and make the comparison with "a" true.
  ShortText withZero(std::string_view("a\0b", 3));
  EXPECT_EQ(withZero.size(), 3u);
  EXPECT_FALSE(withZero == ShortText("a"));
}

TEST(ShortText, SubstringInsertDeleteEdges) {
  ShortText abc("abcdef");
  EXPECT_EQ(Substring(abc, 0, 2), "ab");
  EXPECT_EQ(Substring(abc, 7, 1), "");
  EXPECT_EQ(Substring(abc, 2, -1), "");
  EXPECT_EQ(Substring(abc, 5, 10), "ef");
  EXPECT_EQ(Insert("XY", abc, 0), "XYabcdef");
  EXPECT_EQ(Insert("XY", abc, 99), "abcdefXY");
  EXPECT_EQ(Insert("XY", abc, 3), "abXYcdef");
  EXPECT_EQ(Insert("XY", abc, 3, 4), "abXY");
  EXPECT_EQ(Insert(ShortText(std::string(10, 'z')), ShortText(std::string(250, 'a')), 1).size(), 255u);
  // Position 0 deletes nothing here, whereas Substring treats position 0 as 1 and returns "ab".
  EXPECT_EQ(Delete(abc, 0, 2), "abcdef");
  EXPECT_EQ(Delete(abc, 2, 0), "abcdef");
  EXPECT_EQ(Delete(abc, 7, 1), "abcdef");
  EXPECT_EQ(Delete(abc, 2, 2), "adef");
  EXPECT_EQ(Delete(abc, 5, 9), "abcd");
}

TEST(ShortText, Cp866CaseMapping) {
  struct Case {
    std::uint8_t in, upper, lower;
  };
  // Lower-case Cyrillic lies in two blocks with different distances to upper case: 0xA0 - 0x20 =
  // 0x80, but 0xE0 - 0x50 = 0x90. 0xF0 and 0xF1 form a pair of their own.
  const Case cases[] = {
      {'a', 'A', 'a'},   {'z', 'Z', 'z'},   {'A', 'A', 'a'},   {0xA0, 0x80, 0xA0}, {0xAF, 0x8F, 0xAF},
      {0xE0, 0x90, 0xE0}, {0xEF, 0x9F, 0xEF}, {0xF1, 0xF0, 0xF1}, {0xF0, 0xF0, 0xF1}, {0x9F, 0x9F, 0xEF},
      {0x80, 0x80, 0xA0}, {0xB0, 0xB0, 0xB0}, {0xDF, 0xDF, 0xDF}, {0xF2, 0xF2, 0xF2}, {0xF3, 0xF3, 0xF3},
      {0xF7, 0xF7, 0xF7}, {'1', '1', '1'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharToUpper866(c.in), c.upper) << int(c.in);
    EXPECT_EQ(CharToLower866(c.in), c.lower) << int(c.in);
  }
  EXPECT_EQ(TextToUpper866(""), "");
  EXPECT_EQ(TextToUpper866("abc\xE1"), "ABC\x91");
  EXPECT_EQ(TextToLower866("C08F784E"), "c08f784e");
}

TEST(ShortText, WordByNumber) {
  const DelimiterSet address{'.', '/', ':'};
  struct Case {
    const char* text;
    const char* words[5];  // n = 0..4
  };
  // A run of delimiters separates words only once, so "1::2//3." has three words and word 4 is
  // empty.
  const Case cases[] = {
      {"1:2/3", {"", "1", "2", "3", ""}},
      {"1::2//3.", {"", "1", "2", "3", ""}},
      {":/.", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    for (int n = 0; n <= 4; ++n) EXPECT_EQ(WordByNumber(n, c.text, address), c.words[n]) << c.text << n;
  }
  const DelimiterSet blank{' '};
  EXPECT_EQ(WordByNumber(1, "  alpha  beta ", blank), "alpha");
  EXPECT_EQ(WordByNumber(2, "  alpha  beta ", blank), "beta");
  EXPECT_EQ(WordByNumber(3, "  alpha  beta ", blank), "");
  EXPECT_EQ(WordByNumber(0, "alpha", blank), "");
}

TEST(ShortText, NumbersAsText) {
  EXPECT_EQ(Hex16(0), "0000");
  EXPECT_EQ(Hex16(0x0ABC), "0ABC");
  EXPECT_EQ(Hex32(255), "000000FF");
  EXPECT_EQ(Hex32(static_cast<std::uint32_t>(-1)), "FFFFFFFF");
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(PadLeft("7", '0', 2), "07");
  EXPECT_EQ(PadLeft("123", '0', 2), "123");
  EXPECT_EQ(PadLeft("", '0', 2), "00");
  EXPECT_EQ(PadLeft("abc", '0', 0), "abc");
}

TEST(ShortText, TrimBlanksOnlyTouchesBlanks) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("    "), "");
  EXPECT_EQ(TrimBlanks("\ta "), "\ta");
}

}  // namespace
}  // namespace velt
