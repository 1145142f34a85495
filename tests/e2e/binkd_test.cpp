// A node whose mailer is binkd, end to end: HISTORY_FORMAT: names binkd's
// fdinhist or binlog file, whose UTC counts every program turns into local
// time (here Asia/Kathmandu, UTC+05:45: neither a whole hour nor near UTC),
// or takes as local counts; and the tenth check of the configuration.
#include "support/e2e.h"
#include "support/time_zone.h"

namespace velt::test {
namespace {

const char* const kZone = "Asia/Kathmandu";
const std::string kSep = "<---------------------------------------------------------------------------->";
const std::string kReportTemplate = "Report @AAAAAAAAA events @BB\r\n" + kSep +
                                    "\r\n@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIII\r\n" + kSep +
                                    "\r\nEnd\r\n";

// The sessions of 2:5020/77 in local time: two pauses of 60 s today; one
// session a second before today's midnight, one at tomorrow's midnight.
const std::string kSessions =
    "2:5020/77 T-00:00:01 30\n"
    "2:5020/77 T+08:00:00 60\n"
    "2:5020/77 T+08:02:00 60 status=3\n"  // binlog: a failed session
    "2:5020/77 T+08:02:00 60\n"
    "2:5020/77 T+08:04:00 60 status=1\n"  // binlog: our own call
    "2:5020/77 T+08:04:00 60\n"
    "2:5020/77 T+1d 30\n";

const std::string kReport =
    "Report 22/12/2026 events 3  \r\n"
    "2:5020/77.0     08:00:00 08:01:00 08:02:00 08:03:00 60   \r\n"
    "2:5020/77.0     08:02:00 08:03:00 08:04:00 08:05:00 60   \r\n"
    "2:5020/77.0     08:04:00 08:05:00 00:00:00 00:00:30 57300\r\n"
    "End\r\n";

std::string ConfigWith(const std::string& path, const std::string& rule, const std::string& extra = "") {
  return ConfigText({path, "secret", "ASSHOLE: " + rule + "\r\n", extra});
}

class BinkdNode : public EndToEnd {
 protected:
  // velt.cfg with the HISTORY_FORMAT: line, and binkd's file written in the
  // given format line of the history builder under the zone's rules.
  RunResult RunWith(const std::string& keywordLine, const std::string& formatLine, const std::string& sessions) {
    dir.Write("velt.cfg", ConfigWith("in.his", "2:5020/77.0 86400", keywordLine + "REPORT: rep.tpl file report.txt\r\n"));
    dir.Write("rep.tpl", kReportTemplate);
    {
      ScopedTimeZone zone(kZone);
      dir.Write("in.his", HistoryFromDescription(formatLine + "\n" + sessions));
    }
    RunOptions options;
    options.env["TZ"] = kZone;
    return Run(options);
  }
};
VELT_E2E_SUITE(BinkdNode);

TEST_P(BinkdNode, BinkdHistoriesOfUtcAndLocalCountsGiveTheLocalDay) {
  struct Case {
    const char* keyword;
    const char* format;  // of the history builder
    const char* sessions;
  };
  // fdinhist takes every record: leave the binlog-only refusals out of it.
  const std::string fdSessions = "2:5020/77 T-00:00:01 30\n2:5020/77 T+08:00:00 60\n2:5020/77 T+08:02:00 60\n"
                                 "2:5020/77 T+08:04:00 60\n2:5020/77 T+1d 30\n";
  const Case cases[] = {
      {"HISTORY_FORMAT: FDINHIST UTC\r\n", "format fdinhist utc", fdSessions.c_str()},
      {"history_format: fdinhist\r\n", "format fdinhist local", fdSessions.c_str()},  // LOCAL, the default
      {"HISTORY_FORMAT: BINLOG UTC\r\n", "format binlog utc", kSessions.c_str()},
      {"HISTORY_FORMAT: binlog  Local ; binkd with its zone's tzoff\r\n", "format binlog local", kSessions.c_str()},
  };
  for (const Case& c : cases) {
    RunResult r = RunWith(c.keyword, c.format, c.sessions);
    EXPECT_EQ(r.out, Banner()) << c.keyword;
    EXPECT_EQ(r.exitCode, 1) << c.keyword;
    EXPECT_EQ(r.files["report.txt"], kReport) << c.keyword;
  }
}

TEST_P(BinkdNode, UtcCountsReadAsLocalOnesAreOffByTheZone) {
  // The sysop's word decides: the same UTC file read with LOCAL shows the
  // times 5:45 earlier, so a missing or a doubled conversion cannot pass.
  RunResult r = RunWith("HISTORY_FORMAT: FDINHIST LOCAL\r\n", "format fdinhist utc",
                        "2:5020/77 T+08:00:00 60\n2:5020/77 T+08:02:00 60\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.files["report.txt"],
            "Report 22/12/2026 events 1  \r\n"
            "2:5020/77.0     02:15:00 02:16:00 02:17:00 02:18:00 60   \r\n"
            "End\r\n");
}

TEST_P(BinkdNode, EmptyMissingAndForeignFiles) {
  // An existing empty file: an ordinary run with an empty day.
  RunResult empty = RunWith("HISTORY_FORMAT: BINLOG\r\n", "format binlog", "");
  EXPECT_EQ(empty.out, Banner());
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.files.count("report.txt"), 0u);

  // binkd's file without the keyword: not recognised, as ever.
  RunResult foreign = RunWith("", "format fdinhist", "2:5020/77 T+08:00:00 60\n");
  EXPECT_EQ(foreign.out, Banner() + "Result: FAIL - bad history file\r\n");
  EXPECT_EQ(foreign.exitCode, 4);

  // A file that cannot be opened, or a directory.
  for (bool directory : {false, true}) {
    dir.Write("velt.cfg", ConfigWith("gone.his", "2:*/*.* 60", "HISTORY_FORMAT: FDINHIST\r\n"));
    if (directory) std::filesystem::create_directory(dir.path() / "gone.his");
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + "Result: FAIL - bad history file\r\n") << directory;
    EXPECT_EQ(r.exitCode, 4) << directory;
  }
}

TEST_P(BinkdNode, TheTenthCheckComesAfterTheNine) {
  struct Case {
    std::string config;
    std::string line;
  };
  const Case cases[] = {
      {MinimalConfig("HISTORY_FORMAT: FDINHIST UTC LOCAL\r\n"), "Fail: HISTORY_FORMAT:"},
      {MinimalConfig("HISTORY_FORMAT: AUTO LOCAL\r\n"), "Fail: HISTORY_FORMAT:"},
      {MinimalConfig("HISTORY_FORMAT: T-MAIL\r\n"), "Fail: HISTORY_FORMAT:"},
      {"HISTORY_FORMAT: T-MAIL\r\n" + ConfigWith("hist.dat", "0:*/*.* 60"), "Fail: No ASSHOLE:"},
      // A later line replaces an earlier one.
      {MinimalConfig("HISTORY_FORMAT: BINLOG\r\nHISTORY_FORMAT: NONE\r\n"), "Fail: HISTORY_FORMAT:"},
  };
  for (const Case& c : cases) {
    dir.Write("velt.cfg", c.config);
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + c.line + "\r\n") << c.config;
    EXPECT_EQ(r.exitCode, 11) << c.config;
  }
  dir.Write("velt.cfg", MinimalConfig("HISTORY_FORMAT: NONE\r\nHISTORY_FORMAT: auto\r\n"));
  dir.Write("hist.dat", HistoryFromDescription(""));
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace velt::test
