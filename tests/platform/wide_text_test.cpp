// The 8-bit form of wide text: the command-line names and console text of
// the companion tools on Windows.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace velt::platform {
namespace {

TEST(WideText, EveryWideNameSurvivesTheRoundTrip) {
  const std::u16string cases[] = {
      u"",
      u"hist.dat",
      u"история.dat",                    // Cyrillic, two bytes a letter
      u"Ω 日本 ☃.pkt",                   // outside code page 866, three bytes
      u"\U0001F600 mail",                // a surrogate pair, four bytes
      std::u16string(u"a") + char16_t(0xD800) + u"b",  // a lone high surrogate
      std::u16string(1, char16_t(0xDC00)),             // a lone low surrogate
      std::u16string(1, char16_t(0xD83D)) + char16_t(0xD83D) + char16_t(0xDE00),  // high, then a pair
  };
  for (const std::u16string& wide : cases) {
    const std::string bytes = Utf16ToUtf8(wide);
    std::u16string back;
    EXPECT_EQ(Utf8ToUtf16(bytes, back), bytes.size());
    EXPECT_EQ(back, wide) << bytes;
  }
  EXPECT_EQ(Utf16ToUtf8(u"Ωя\U0001F600"), "\xCE\xA9\xD1\x8F\xF0\x9F\x98\x80");
}

TEST(WideText, MalformedBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"\x80", u"\uFFFD"},                       // a continuation byte alone
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // an overlong lead, then a stray continuation
      {"\xE0\x80\xAF", u"\uFFFD"},               // an overlong three-byte form
      {"\xF4\x90\x80\x80", u"\uFFFD"},           // beyond U+10FFFF
      {"\xFF" "a", u"\uFFFDa"},                  // no UTF-8 byte at all
      {"\xD1" "a", u"\uFFFDa"},                  // a sequence cut short inside the text
      {"a\xD1", u"a\uFFFD"},                     // ... and at its end, when nothing follows
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(Utf8ToUtf16(c.bytes, out), c.bytes.size());
    EXPECT_EQ(out, c.wide) << c.bytes;
  }
}

TEST(WideText, ASequenceCutByTheEndWaitsForTheRestWhenMoreFollows) {
  const std::string text = "Щ\xE2\x98\x83";  // Щ then ☃
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::u16string out;
    const std::size_t used = Utf8ToUtf16(text.substr(0, cut), out, true);
    EXPECT_LE(used, cut);
    Utf8ToUtf16(text.substr(used), out, false);
    EXPECT_EQ(out, u"Щ☃") << "cut at " << cut;
  }
}

}  // namespace
}  // namespace velt::platform
