// The day's analysis end to end: flag files and the text report.
#include <fstream>

#include "support/e2e.h"

namespace velt::test {
namespace {

const std::string kReportTemplate = TemplateText(
    "Report @AAAAAAAAA events @BB min @CCCC", "@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIII", "End @BB");

// Three events: two for 2:5020/1234 (three sessions too close), one for 2:5030/7.1.
const std::string kHistory =
    "2:5020/1234 T+08:00:00 300\n"
    "2:5030/7.1 T+08:00:00 60\n"
    "2:5020/1234 T+08:06:00 120\n"   // pause 60 after the first
    "2:5020/1234 T+08:09:00 10\n"    // pause 60 again
    "2:5030/7.1 T+08:02:00 60\n"     // pause 60
    "2:5040/1 T+08:00:00 10\n"
    "2:5040/1 T+09:00:00 10\n"       // far enough apart
    "2:5020/1234 T-00:10:00 10\n";   // yesterday: not in the report day

class Reports : public EndToEnd {
 protected:
  void Setup(const std::string& extra, const std::string& history = kHistory) {
    dir.Write("velt.cfg", MinimalConfig("REPORT_TIME: 77\r\n" + extra));
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("rep.tpl", kReportTemplate);
  }
};
VELT_E2E_SUITE(Reports);

TEST_P(Reports, FileReportWithThreeEvents) {
  Setup("REPORT: rep.tpl file report.txt\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.files.at("report.txt"),
            "Report 22/12/2026 events 3   min 77   \r\n"
            "2:5020/1234.0   08:00:00 08:05:00 08:06:00 08:08:00 60   \r\n"
            "2:5020/1234.0   08:06:00 08:08:00 08:09:00 08:09:10 60   \r\n"
            "2:5030/7.1      08:00:00 08:01:00 08:02:00 08:03:00 60   \r\n"
            "End 3  \r\n");
  EXPECT_EQ(r.files.size(), 4u);  // no flag files without CREATE_FLAGS:
}

TEST_P(Reports, FlagFilesForEveryOffendingNode) {
  Setup("CREATE_FLAGS: YES\r\n");
  dir.Write("024SS16I.00", "old content");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.files.at("024SS16I.00"), "");  // 2:5020/1234.0, emptied
  EXPECT_EQ(r.files.at("024T6007.01"), "");  // 2:5030/7.1
  EXPECT_EQ(r.files.size(), 5u);
}

TEST_P(Reports, NoEventsAndNoEmptyReportLeavesAnOldReportUntouched) {
  Setup("REPORT: rep.tpl file report.txt\r\n", "2:5020/1 T+08:00:00 10\n");
  dir.Write("report.txt", "yesterday's report");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.files.at("report.txt"), "yesterday's report");
}

TEST_P(Reports, EmptyReportReplacesTheOldOne) {
  Setup("REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n", "");
  dir.Write("report.txt", std::string(5000, 'x'));
  RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1);
  // No session at all: the date is the report day's.
  EXPECT_EQ(r.files.at("report.txt"), "Report 22/12/2026 events 0   min 77   \r\nEnd 0  \r\n");
}

TEST_P(Reports, ReportDayIsDayDaysBack) {
  Setup("REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\nDAY: 257\r\n",
        "2:5020/1 T-16:00:00 10\n2:5020/1 T-15:59:58 10\n2:5020/2 T+08:00:00 10\n2:5020/2 T+08:00:00 10\n");
  RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.files.at("report.txt"),
            "Report 21/12/2026 events 1   min 77   \r\n"
            "2:5020/1.0      08:00:00 08:00:10 08:00:02 08:00:12 8    \r\n"
            "End 1  \r\n");
}

TEST_P(Reports, ModesAreComparedByteForByte) {
  for (const char* mode : {"FILE", "PKT", "Pkt", "report"}) {
    Setup(std::string("REPORT: rep.tpl ") + mode + " report.txt\r\nEMPTY_REPORT: YES\r\n");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << mode;
    EXPECT_EQ(r.files.count("report.txt"), 0u) << mode;
  }
}

TEST_P(Reports, MissingTemplateGivesAnEmptyReport) {
  Setup("REPORT: none.tpl file report.txt\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.files.at("report.txt"), "");
}

TEST_P(Reports, OddSecondsShowAsTheFlavourShowsThem) {
  Setup("REPORT: rep.tpl file report.txt\r\n", "2:5020/1 T+08:00:01 10\n2:5020/1 T+08:00:03 10\n");
  RunResult r = Run();
  const std::string line = flavour() == Flavour::kOs2
                               ? "2:5020/1.0      08:00:00 08:00:10 08:00:02 08:00:12 8    \r\n"
                               : "2:5020/1.0      08:00:01 08:00:11 08:00:03 08:00:13 8    \r\n";
  EXPECT_EQ(r.files.at("report.txt"), "Report 22/12/2026 events 1   min 77   \r\n" + line + "End 1  \r\n");
}

TEST_P(Reports, NoTimeZoneAnywhere) {
  Setup("REPORT: rep.tpl file report.txt\r\n", "2:5020/1 =1797926401 10\n2:5020/1 =1797926403 10\n");
  std::string first;
  for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Adak", "Asia/Kathmandu"}) {
    RunOptions options;
    options.env["TZ"] = tz;
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1) << tz;
    const std::string& report = r.files["report.txt"];
    EXPECT_NE(report.find(flavour() == Flavour::kOs2 ? "08:00:00" : "08:00:01"), std::string::npos) << tz;
    if (first.empty()) first = report;
    EXPECT_EQ(report, first) << tz;
  }
}

TEST_P(Reports, TheClockIsReadAsLocalTimeInEveryZone) {
  Setup("REPORT: rep.tpl file report.txt\r\n", "2:5020/1 =999993600 10\n2:5020/1 =1000000000 10\n2:5020/1 =1000000000 1\n");
  for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Adak"}) {
    RunOptions options;
    options.clock = "2001-09-09 01:46:40";
    options.env["TZ"] = tz;
    RunResult r = Run(options);
    // The session of 00:00:00 is in the day (it gives the date), and
    // 01:46:40 is "now".
    EXPECT_EQ(r.files["report.txt"],
              std::string("Report 09/09/2001 events 1   min 77   \r\n"
                          "2:5020/1.0      01:46:40 01:46:50 01:46:40 ") +
                  (flavour() == Flavour::kOs2 ? "01:46:40" : "01:46:41") + " 10   \r\nEnd 1  \r\n")
        << tz;
  }
}

}  // namespace
}  // namespace velt::test

namespace velt::test {
namespace {

// A history file of more than 4 GiB (sparse: all but its ends are zero
// records of 1970, outside every report day) is read to its end, and the
// sessions behind the 32-bit offsets are found.
TEST_P(Reports, HistoryFileBeyondFourGigabytesIsReadToTheEnd) {
  Setup("REPORT: rep.tpl file report.txt\r\n", "");
  const std::string tail = HistoryFromDescription("2:5020/1 T+08:00:00 10\n2:5020/1 T+08:00:12 10\n").substr(2);
  const std::uint64_t records = (std::uint64_t{4} << 30) / 100 + 1000;
  {
    std::fstream f(dir.path() / "hist.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(2 + records * 100));
    f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  ASSERT_GT(std::filesystem::file_size(dir.path() / "hist.dat"), std::uint64_t{4} << 30);
  // The files are not collected: the history file alone would take 4 GiB of
  // memory, and twice that while it is read.
  RunResult r = Run({.timeoutSeconds = 300, .collectFiles = false});
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Read("report.txt"),
            "Report 22/12/2026 events 1   min 77   \r\n"
            "2:5020/1.0      08:00:00 08:00:10 08:00:12 08:00:22 2    \r\n"
            "End 1  \r\n");
}

}  // namespace
}  // namespace velt::test
