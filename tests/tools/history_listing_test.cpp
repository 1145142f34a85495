/*
 * Checks the history lister end to end: a short text description is encoded into a binary hist.dat
 * in a scratch directory, ListHistory prints it, and the tests compare the returned Summary and
 * pieces of the printed text. The fixture's fixed clock decides what "today" is for the encoder
 * and the lister alike, so a test that moves the clock or the time zone does so before it writes
 * the history. Bad input is expected to surface as a ListError. The last two tests need no history
 * and check how a DAY: value and a velt.cfg become Options.
 */
#include "listing/history_listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "histbuild/histfile.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"
#include "support/time_zone.h"

namespace velt::histlist {
namespace {

// The clock of every listing here: 22/12/2026 10:00:00.
struct HistoryListing : ::testing::Test {
  test::FixedClock clock{test::At(2026, 12, 22, 10, 0, 0), 10};
  test::ScratchDir dir;

  // Times in the description count from the clock's midnight, so T+08:00:00 is 08:00 on
  // 22/12/2026. The tail goes behind the encoded records untouched, which is how a test gets an
  // incomplete last record. The file name is fixed: a second call in one test replaces the first
  // history, and a path returned earlier then names the new one.
  std::string WriteHistory(const std::string& description, const std::string& tail = "") {
    std::string bytes =
        histfile::Encode(histfile::Parse(description, histfile::TodayMidnight())) + tail;
    dir.Write("hist.dat", bytes);
    return (dir.path() / "hist.dat").string();
  }
  // An error from ListHistory passes straight through to the caller, and the caller's Summary then
  // stays as it was.
  std::string List(Options options, Summary* summary = nullptr) {
    std::ostringstream out;
    Summary s = ListHistory(options, out);
    if (summary) *summary = s;
    return out.str();
  }
};

TEST_F(HistoryListing, EveryRecordWithTimesDurationAndWhetherTheDayTakesIt) {
  Options o;
  // The starts are today 08:00:00, today 23:59:00, yesterday 23:59:59 and tomorrow 00:00:00, so
  // the last two lie one second before the lower bound and exactly on the upper one.
  o.path = WriteHistory(
      "2:5020/1234 T+08:00:00 300\n"
      "2:5020/1234.5 T+23:59:00 120 type=6\n"
      "2:5030/7 T-00:00:01 60\n"
      "-1:5030/7 T+1d 30 type=16\n");
  Summary s;
  std::string text = List(o, &s);
  EXPECT_EQ(s.format, HistoryFormat::k100);
  EXPECT_EQ(s.records, 4u);
  EXPECT_EQ(s.taken, 2u);  // 08:00 today, and 00:00:00 tomorrow (both bounds count)
  EXPECT_EQ(s.trailingBytes, 0u);
  // Searched without the start of the line, which is the path and changes with the scratch
  // directory.
  EXPECT_NE(text.find(": 100-byte records\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DAY: 0 takes sessions that start from 22/12/2026 00:00:00 to 23/12/2026 00:00:00"),
            std::string::npos)
      << text;
  // 300 s after 08:00:00 is 08:05:00. The description names no type, so type 1 is the builder's
  // default. The blanks are compared too and pin the column widths.
  EXPECT_NE(text.find("    1  2:5020/1234.0     22/12/2026 08:00:00  22/12/2026 08:05:00         300  "
                      "type 1      taken\n"),
            std::string::npos)
      << text;
  // A session that runs past midnight ends on the next day.
  EXPECT_NE(text.find("2:5020/1234.5     22/12/2026 23:59:00  23/12/2026 00:01:00         120  "
                      "type 6      not taken: type 6\n"),
            std::string::npos)
      << text;
  // This session ends inside the report day, at 00:00:59, and is still refused: the start decides,
  // not the end.
  EXPECT_NE(text.find("2:5030/7.0        21/12/2026 23:59:59  22/12/2026 00:00:59          60  "
                      "type 1      not taken: another day\n"),
            std::string::npos)
      << text;
  // Type 16 is the second record taken, while type 6 above is refused.
  EXPECT_NE(text.find("-1:5030/7.0       23/12/2026 00:00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("2 of 4 records taken for the report day."), std::string::npos) << text;
}

TEST_F(HistoryListing, DayValueMovesTheReportDay) {
  // The starts are 21/12 00:00:00, 21/12 12:00:00 and 22/12 01:00:00. DAY: 0 holds the last one
  // and DAY: 1 the first two. DAY: 2 runs from 20/12 to 21/12 00:00:00 and takes the first again,
  // because it lies on the upper bound.
  const std::string path = WriteHistory("2:1/1 T-1d 10\n2:1/1 T-12:00:00 10\n2:1/1 T+01:00:00 10\n");
  struct Case {
    std::uint8_t day;
    std::size_t taken;
    const char* from;
  } cases[] = {{0, 1, "22/12/2026 00:00:00"}, {1, 2, "21/12/2026 00:00:00"}, {2, 1, "20/12/2026"}};
  for (const Case& c : cases) {
    Options o;
    o.path = path;
    o.day = c.day;
    Summary s;
    std::string text = List(o, &s);
    // Converted to int because a std::uint8_t would print as a character.
    EXPECT_EQ(s.taken, c.taken) << "DAY: " << int(c.day);
    EXPECT_NE(text.find(std::string("start from ") + c.from), std::string::npos) << text;
  }
}

TEST_F(HistoryListing, SixtyFourByteRecordsShowTheirFlags) {
  Options o;
  o.path = WriteHistory(
      "format 64\n"
      "2:1/1 T+08:00:00 100 flags=1\n"
      "2:1/1 T+08:10:00 100 flags=3\n"
      "2:1/1 T+08:20:00 100 flags=2\n"
      "2:1/1 T+08:30:00 100 flags=0\n"
      "2:1/1 T+08:40:00 100 flags=-1\n"
      "2:1/1 T+08:50:00 -30 flags=1\n");
  Summary s;
  std::string text = List(o, &s);
  EXPECT_EQ(s.format, HistoryFormat::k64);
  EXPECT_EQ(s.records, 6u);
  // Records 1, 2 and 6, whose flags are 1, 3 and 1.
  EXPECT_EQ(s.taken, 3u);
  // The pause runs from the end of a taken record to the start of the same node's next taken one:
  // 08:01:40 to 08:10:00 is 500 s. Record 2 ends at 08:11:40; records 3 to 5 are not taken and are
  // passed over, so its pause reaches to 08:50:00, 2300 s later.
  EXPECT_NE(text.find("flags 1     taken, pause 500 s to #2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("flags 3     taken, pause 2300 s to #6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("flags 2     not taken: flags not odd and above 0\n"), std::string::npos) << text;
  // -1 is odd, so it is the sign that rules this record out.
  EXPECT_NE(text.find("flags -1    not taken"), std::string::npos) << text;
  // The end lies before the start: the duration is negative, as velt stores it.
  EXPECT_NE(text.find("22/12/2026 08:50:00  22/12/2026 08:49:30         -30"), std::string::npos) << text;
}

TEST_F(HistoryListing, TakenOnlyListsJustThoseRecords) {
  Options o;
  o.path = WriteHistory("2:1/1 T+08:00:00 10\n2:1/2 T+09:00:00 10 type=2\n");
  o.takenOnly = true;
  std::string text = List(o);
  EXPECT_NE(text.find("2:1/1.0"), std::string::npos);
  EXPECT_EQ(text.find("2:1/2.0"), std::string::npos);
  // The option thins out the printed lines but not the count, which still covers both records.
  EXPECT_NE(text.find("1 of 2 records taken"), std::string::npos);
}

TEST_F(HistoryListing, TrailingPieceIsNotARecord) {
  // For 100-byte records the tails are the shortest and the longest that do not make a whole
  // record; for 64-byte records 63 is the longest.
  struct Case {
    const char* format;
    std::size_t tail;
  } cases[] = {{"format 100\n", 1}, {"format 100\n", 99}, {"format 64\n", 37}, {"format 64\n", 63}};
  for (const Case& c : cases) {
    Options o;
    o.path = WriteHistory(std::string(c.format) + "2:1/1 T+08:00:00 10\n", std::string(c.tail, '\x01'));
    Summary s;
    std::string text = List(o, &s);
    EXPECT_EQ(s.records, 1u) << c.format << c.tail;
    EXPECT_EQ(s.trailingBytes, c.tail);
    EXPECT_NE(text.find("The last " + std::to_string(c.tail) + " bytes are not a whole record"),
              std::string::npos)
        << text;
  }
}

TEST_F(HistoryListing, HeaderOnlyAndOddHeaders) {
  struct Case {
    // Built with explicit lengths below, because the headers contain zero bytes, at which a plain
    // C string would end.
    std::string bytes;
    HistoryFormat format;
    std::size_t records;
  } cases[] = {
      {std::string("\xF1\x00", 2), HistoryFormat::k100, 0},
      {std::string("\xF1", 1), HistoryFormat::k100, 0},
      {std::string("\x04\xFF\x1A\xD5\x00\x00\x00\x00", 8), HistoryFormat::k64, 0},
      // 0xFF04 0x00F1: 100-byte records from offset 4.
      {std::string("\x04\xFF\xF1\x00", 4) + histfile::Record(HistoryFormat::k100, {{2, 1, 1, 0}, 0, 5}),
       HistoryFormat::k100, 1},
  };
  for (const Case& c : cases) {
    dir.Write("odd.dat", c.bytes);
    Options o;
    o.path = (dir.path() / "odd.dat").string();
    Summary s;
    List(o, &s);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.records, c.records);
    // A header is not a trailing piece, even one cut to a single byte. In the last case the file
    // is 4 + 100 bytes, so reading records from offset 2 would leave 2 bytes over and fail here.
    EXPECT_EQ(s.trailingBytes, 0u);
  }
}

TEST_F(HistoryListing, FilesVeltDoesNotRecogniseAreErrors) {
  // The third file starts with the word 0xFF04, like two accepted headers in the test above, but
  // the word 0x1234 after it fits neither of them.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty.dat", "", "not a history file"},
      {"text.dat", "hello", "not a history file"},
      {"ff04.dat", std::string("\x04\xFF\x34\x12", 4), "not a history file"},
  };
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    Options o;
    o.path = (dir.path() / c.name).string();
    try {
      List(o);
      // Needed because the other checks sit in the catch block: a file listed by mistake would
      // otherwise pass.
      ADD_FAILURE() << c.name << " was listed";
    } catch (const ListError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("exit code 4"), std::string::npos) << e.what();
    }
  }
  Options missing;
  missing.path = (dir.path() / "missing.dat").string();
  EXPECT_THROW(List(missing), ListError);
  // A case apart from the missing file: on Linux a directory can be opened for reading, and the
  // failure comes with the first read.
  Options directory;
  directory.path = dir.path().string();
  EXPECT_THROW(List(directory), ListError);
}

TEST_F(HistoryListing, BinkdHistoriesSayWhichRecordsAreTakenAndWhyNot) {
  // Kathmandu is 5 h 45 min ahead of UTC, so 08:00 local is stored as 02:15 and a listing that
  // skipped the conversion would show it. The zone must be in force before the builder turns the
  // described times into UTC counts.
  test::ScopedTimeZone zone("Asia/Kathmandu");
  Options o;
  o.path = WriteHistory(
      "format binlog\n"
      "2:5020/77 T+08:00:00 30\n"
      "2:5020/77 T+08:00:40 30 status=1\n"
      "2:5020/77 T+08:01:20 30 status=3\n"
      "2:5020/77 T+08:02:00 30 status=7\n"
      "2:5020/77 T-00:00:01 30\n",
      std::string(27, '\0'));
  o.historyFormat = {HistorySource::kBinlog, TimeBase::kUtc};
  Summary s;
  std::string text = List(o, &s);
  EXPECT_EQ(s.format, HistoryFormat::kBinlog);
  EXPECT_EQ(s.records, 5u);
  // Record 1 alone: the next three have a status other than 2, and the last has status 2 but
  // starts a second before the report day.
  EXPECT_EQ(s.taken, 1u);
  EXPECT_EQ(s.trailingBytes, 27u);
  EXPECT_NE(text.find(": binkd binlog, 28-byte records (UTC counts, shown in local time)"), std::string::npos)
      << text;
  // The UTC counts that the builder stored show as the local times described.
  for (const char* line : {"    1  2:5020/77.0       22/12/2026 08:00:00  22/12/2026 08:00:30          30  "
                           "status 2    taken\n",
                           "status 1    not taken: status 1, our own call\n",
                           "status 3    not taken: status 3, a failed session\n",
                           "status 7    not taken: status 7\n",
                           "21/12/2026 23:59:59  22/12/2026 00:00:29          30  status 2    not taken: another day\n",
                           "The last 27 bytes are not a whole record of 28 bytes"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  // The same times as local counts; fdinhist takes every record.
  o.path = WriteHistory("format fdinhist local\n2:463/68.5 T+10:00:00 end=T+10:01:00\n");
  o.historyFormat = {HistorySource::kFdInHist, TimeBase::kLocal};
  text = List(o, &s);
  EXPECT_EQ(s.taken, 1u);
  // The 60 s follow from the two described times, as the description gives an end in place of a
  // duration.
  EXPECT_NE(text.find("2:463/68.5        22/12/2026 10:00:00  22/12/2026 10:01:00          60  incoming    taken"),
            std::string::npos)
      << text;
  // Without the format named, binkd's file is not recognised.
  o.historyFormat = {};
  EXPECT_THROW(List(o), ListError);
}

TEST_F(HistoryListing, TakenSessionsShowThePauseToTheNodesNextOneAsVeltTakesIt) {
  // Berlin, the night daylight saving ends: 00:50-00:55 and 01:05-01:06 UTC,
  // 02:50-02:55 CEST and 02:05-02:06 CET. From UTC counts the pause is the
  // true 600 s; from local counts (a stock binkd) it is the local clock's.
  test::ScopedTimeZone zone("Europe/Berlin");
  // Moves the report day to 25/10/2026, on which the sessions below lie. The fixture's own date
  // would put them on another day, and no pause would be shown.
  clock.Set(test::At(2026, 10, 25, 10));
  struct Case {
    // How the lister is told to read the counts. In UTC the first session ends at 00:50 + 300 s =
    // 00:55 and the next starts at 01:05, 600 s later. The local counts say 02:55 and 02:05, which
    // gives -3000.
    TimeBase base;
    const char* sessions;
    const char* pause;
  };
  const Case cases[] = {
      {TimeBase::kUtc, "2:5020/77 =1792889400 300\n2:5020/1 =1792889520 60\n2:5020/77 =1792890300 60\n", "600"},
      {TimeBase::kLocal, "2:5020/77 =1792896600 300\n2:5020/1 =1792896720 60\n2:5020/77 =1792893900 60\n",
       "-3000"},
  };
  for (const Case& c : cases) {
    Options o;
    o.path = WriteHistory(std::string("format binlog local\n") + c.sessions);  // the counts as they are
    // The builder header says "local" in both cases so that the counts are stored unshifted; this
    // setting alone tells the lister what they mean.
    o.historyFormat = {HistorySource::kBinlog, c.base};
    const std::string text = List(o);
    // Another node's session in between does not end the pause, which goes from #1 to #3. Records
    // 2 and 3 have no later session of their node and so show none. The explicit std::string gives
    // the list one element type.
    for (const std::string& line :
         {"    1  2:5020/77.0       25/10/2026 02:50:00  25/10/2026 02:55:00         300  status 2    taken, pause " +
              std::string(c.pause) + " s to #3\n",
          std::string("    2  2:5020/1.0        25/10/2026 02:52:00  25/10/2026 02:53:00          60  status 2    taken\n"),
          std::string("    3  2:5020/77.0       25/10/2026 02:05:00  25/10/2026 02:06:00          60  status 2    taken\n")}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
  }
}

// The value wraps to one byte, so 257 becomes 1 and -1 becomes 255, and a leading $ marks
// hexadecimal, so $10 is 16. A blank after the number makes it invalid.
TEST(HistoryListingDay, ParsedLikeTheDayKeyword) {
  struct Case {
    const char* text;
    bool ok;
    int day;
  } cases[] = {{"0", true, 0},   {"1", true, 1},    {"257", true, 1}, {"-1", true, 255},
               {"$10", true, 16}, {"x", false, 0}, {"", false, 0},   {"1 ", false, 0}};
  for (const Case& c : cases) {
    std::uint8_t day = 77;
    EXPECT_EQ(ParseDay(c.text, day), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(day, c.day) << c.text;
    }
  }
}

TEST(HistoryListingConfig, PathAndDayByTheConfigurationRules) {
  test::ScratchDir dir;
  // Covers a keyword in lower case, a comment cut off together with the blank before it, and a
  // DAY: that wraps from 257 to 1. The last line, with no blank after its colon, must leave the
  // path as it was.
  dir.Write("a.cfg", "path: C:\\FIDO\\HIST.DAT ; the history\r\nDAY: 257\r\nPATH:ignored\r\n");
  Options o = OptionsFromConfig((dir.path() / "a.cfg").string());
  EXPECT_EQ(o.path, "C:\\FIDO\\HIST.DAT");
  EXPECT_EQ(o.day, 1);

  dir.Write("nopath.cfg", "DAY: 1\n");
  EXPECT_THROW(OptionsFromConfig((dir.path() / "nopath.cfg").string()), ListError);
  dir.Write("badday.cfg", "PATH: h.dat\nDAY: one\n");
  try {
    OptionsFromConfig((dir.path() / "badday.cfg").string());
    ADD_FAILURE() << "a bad DAY: was accepted";
  } catch (const ListError& e) {
    // The message has to quote the value, so that a sysop can find it in the configuration.
    EXPECT_NE(std::string(e.what()).find("'one' is not a valid integer value"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(OptionsFromConfig((dir.path() / "none.cfg").string()), ListError);

  dir.Write("binkd.cfg", "PATH: in.his\nhistory_format: binlog LOCAL\n");
  // The expected value stands in parentheses because the macro would otherwise split it at the
  // comma between the braces.
  EXPECT_EQ(OptionsFromConfig((dir.path() / "binkd.cfg").string()).historyFormat,
            (HistoryFormatSetting{HistorySource::kBinlog, TimeBase::kLocal}));
  // a.cfg has no HISTORY_FORMAT: line, which leaves the default setting.
  EXPECT_EQ(OptionsFromConfig((dir.path() / "a.cfg").string()).historyFormat, HistoryFormatSetting{});
  // The format name is a good one here; GMT is what must be refused, as the accepted time bases
  // are LOCAL and UTC.
  dir.Write("badformat.cfg", "PATH: in.his\nHISTORY_FORMAT: FDINHIST GMT\n");
  try {
    OptionsFromConfig((dir.path() / "badformat.cfg").string());
    ADD_FAILURE() << "a bad HISTORY_FORMAT: was accepted";
  } catch (const ListError& e) {
    EXPECT_NE(std::string(e.what()).find("Fail: HISTORY_FORMAT:"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velt::histlist
