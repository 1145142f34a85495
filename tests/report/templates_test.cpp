/*
 * Runs template texts held in memory through the template code and compares the lines that come
 * out with the expected ones, blanks included. A template is a header, a separator, one line
 * repeated for each event, a second separator and a footer; the tests vary those parts, the field
 * widths and the line ends. Most go through one helper that collects the output, while the first
 * also looks at the scanned field table and the last opens templates by name.
 */
#include "report/templates.h"

#include <gtest/gtest.h>

#include <span>

#include "platform/platform.h"

namespace velt {
namespace {

// A std::string, so that the cases can join it to literals with +.
const std::string kSep(kSeparatorLine);

// The first number is midnight of that day, the second ten hours in seconds.
constexpr EpochSeconds k10h = 1797897600 + 36000;  // 2026-12-22 10:00:00

// An event of 10:00:00-10:05:00 and 10:06:40-10:06:50 (its pause may say otherwise).
ReconnectEvent Event(CompactAddress node, std::int32_t pause = 100) {
  // The first session ends 300 seconds after 10:00 and the second starts at 400, hence the default
  // pause of 100.
  return {node, {k10h, 300}, {k10h + 400, 10}, pause, 0};
}

// The default values are what @A, @B and @C show: the date, 3 and 300. The span only borrows the
// events, but rendering ends before the return, so a temporary list may be passed.
std::vector<std::string> Render(const std::string& text, std::span<const ReconnectEvent> shown,
                                HeaderValues values = {"21/12/2001", 3, 300}) {
  platform::TextReader reader = platform::TextReader::FromMemory(text);
  std::vector<std::string> out;
  RunTemplateReader(reader, Flavour::kW32, values, shown, [&](const ShortText& l) { out.push_back(l.str()); });
  return out;
}

TEST(Templates, WorkedExampleColumnByColumn) {
  FieldTable table;
  ShortText line = ScanFields("Date: @AAAAAAAAA  Found: @BBB", table);
  ASSERT_EQ(table.fields.size(), 2u);
  // Columns count from 1 and include the @: "Date: " fills 1 to 6, so the field with nine letters
  // spans 7 to 16.
  EXPECT_EQ(table.fields[0].startColumn, 7u);
  EXPECT_EQ(table.fields[0].endColumn, 16u);
  EXPECT_EQ(table.fields[0].letter, 'A');
  EXPECT_EQ(table.fields[1].startColumn, 26u);
  EXPECT_EQ(table.fields[1].endColumn, 29u);
  EXPECT_EQ(line, "Date:" + std::string(13, ' ') + "Found:" + std::string(5, ' '));
  std::vector<std::string> out = Render("Date: @AAAAAAAAA  Found: @BBB\r\n" + kSep + "\r\n@DDDDD\r\n" + kSep + "\r\n",
                                     EventList{Event({2, 5020, 1234, 0})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "Date: 21/12/2001  Found: 3   ");
  EXPECT_EQ(out[0].size(), 29u);
  // The address is cut to the six columns of @DDDDD.
  EXPECT_EQ(out[1], "2:5020");
  EXPECT_EQ(out[2], "");
}

TEST(Templates, Sections) {
  const EventList two = {Event({2, 1, 1, 0}, 5), Event({2, 1, 2, 0}, -6)};
  struct Case {
    const char* what;
    std::string text;
    EventList events;
    std::vector<std::string> out;
  };
  // Only the first line after the separator repeats. The line after it is taken as the second
  // separator whatever it holds, so "second" vanishes while "third" and the real separator come
  // out as footer text. A pause of -6 shows as 6.
  const Case cases[] = {
      {"event line without fields repeats", "H\n" + kSep + "\nplain\n" + kSep + "\nF", two, {"H", "plain", "plain", "F"}},
      {"empty event list", "H @B\n" + kSep + "\n@I\n" + kSep + "\nF @C", {}, {"H 3 ", "F 30"}},
      {"ends after the second separator", "H\n" + kSep + "\n@I\n" + kSep + "\n", two, {"H", "5 ", "6 ", ""}},
      {"ends after the second separator without line end", "H\n" + kSep + "\n@I\n" + kSep, two, {"H", "5 ", "6 ", ""}},
      {"more lines between the separators", "H\n" + kSep + "\n@I\nsecond\nthird\n" + kSep + "\nF", two,
       {"H", "5 ", "6 ", "third", kSep, "F"}},
      {"no separator at all", "one\ntwo @B", two, {"one", "two 3 "}},
      {"empty file", "", two, {""}},
      {"separator with a trailing blank is ordinary", "H\n" + kSep + " \nF", {}, {"H", kSep + " ", "F"}},
      {"letters outside their section are blank", "@D @A\n" + kSep + "\n@A @B @C @I\n" + kSep + "\n@E", two,
       {"   21", "         5 ", "         6 ", "  "}},
      {"lower-case and unknown letters", "@a @Z @@@ @ x\n" + kSep + "\n\n" + kSep + "\n", {}, {"            x", ""}},
      {"CR-only line ends", "H @B\r" + kSep + "\r@I\r" + kSep + "\rF\r", two, {"H 3 ", "5 ", "6 ", "F"}},
      {"Ctrl-Z ends the text", "H\n" + kSep + "\n@I\n" + kSep + "\nF\x1Agarbage", two, {"H", "5 ", "6 ", "F"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text, c.events), c.out) << c.what;
}

TEST(Templates, FieldEdges) {
  struct Case {
    const char* what;
    std::string line;
    std::string out;
  };
  HeaderValues v{"21/12/2001", 7, 300};
  const Case cases[] = {
      {"adjacent fields", "@A@B", "217 "},
      {"@ and blanks", "x@   y", "x    y"},
      {"8-column A field", "@AAAAAAA|", "21/12/20|"},
      {"@ in the last column", "ab@", "ab "},
      {"only fields", "@B@C", "7 30"},
      {"values shorter than the field", "@CCCCCC|", "300    |"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = Render(c.line, {}, v);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0], c.out) << c.what;
  }
  // Fields after the 19th are blanked and not filled.
  std::string twenty;
  // The blank after each field makes three columns a piece, "7  " when filled.
  for (int i = 0; i < 20; ++i) twenty += "@B ";
  std::vector<std::string> out = Render(twenty, {}, v);
  std::string want;
  for (int i = 0; i < 19; ++i) want += "7  ";
  want += "   ";
  EXPECT_EQ(out.at(0), want);
}

TEST(Templates, TheEventsShownAndTheirTexts) {
  const EventList list = {Event({2, 1, 1, 0}), Event({2, 9, 9, 9}, -7), Event({2, 1, 2, 0})};
  const std::string text = "@B\n" + kSep + "\n@DDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @I\n" + kSep + "\n";
  // @B stays 3 although one event is shown: the count comes from the header values, not from the
  // span. In the next check a pause of 100 is cut to "10" by the two columns of @I.
  EXPECT_EQ(Render(text, std::span(&list[1], 1)),
            (std::vector<std::string>{"3 ", "2:9/9.9   10:00:00 10:05:00 10:06:40 10:06:50 7 ", ""}));
  EXPECT_EQ(Render(text, std::span(list).first(2)),
            (std::vector<std::string>{"3 ", "2:1/1.0   10:00:00 10:05:00 10:06:40 10:06:50 10",
                                      "2:9/9.9   10:00:00 10:05:00 10:06:40 10:06:50 7 ", ""}));
}

TEST(Templates, HostileLinesNeverGrow) {
  std::string ats(10000, '@');
  // The explicit length keeps the text from ending at the NUL.
  std::string nul("a\0@B", 4);
  std::string text = ats + "\n" + nul + "\n" + std::string(1 << 20, 'x') + "\n" + kSep + "\n" + ats +
                     "\n\n" + std::string(300, '@') + "A";
  std::vector<std::string> out = Render(text, EventList{Event({2, 1, 1, 0})});
  // Three header lines, one event line and one footer line; the empty line stands where the second
  // separator is expected and gives no output.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], std::string(255, ' '));
  // The literal is split because "\03" would be read as a single octal escape.
  EXPECT_EQ(out[1], std::string("a\0" "3 ", 4));
  EXPECT_EQ(out[2], std::string(255, 'x'));
  EXPECT_EQ(out[3].size(), 255u);
  EXPECT_EQ(out[4].size(), 255u);
}

TEST(Templates, MissingTemplateGivesNoLine) {
  int lines = 0;
  const ReportFacts facts{Flavour::kW32, nullptr, 0, 0, 0};
  RunTemplate("no-such-template.tpl", facts, {}, [&](const ShortText&) { ++lines; });
  // A directory on POSIX, so the name exists but holds no template text.
  RunTemplate("/", facts, {}, [&](const ShortText&) { ++lines; });
  EXPECT_EQ(lines, 0);
}

}  // namespace
}  // namespace velt
