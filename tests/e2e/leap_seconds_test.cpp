// binkd's histories of UTC counts in a zone that counts leap seconds
// (TZ=right/UTC): each start is shown as the zone's own calendar shows it,
// and the report day is cut at the midnight of that calendar, the same one
// the run's clock reads. Since 2017 that calendar runs 27 s behind count +
// offset, so a start taken as count + offset would show 27 s late and put
// the last and the first seconds of a day on the wrong side of midnight.
//
// The expected texts come from date(1) under the zone, not from velt.
// velt.exe is left out: Windows keeps no leap seconds in its zones.
#include "support/e2e.h"

namespace velt::test {
namespace {

const char* const kZone = "right/UTC";

// The count of a local date and time of the zone, and the local time of day
// of a count, as date(1) gives them.
std::int64_t CountOf(const std::string& local) {
  return std::stoll(ShellOutput(std::string("TZ=") + kZone + " date -d '" + local + "' +%s"));
}
std::string TimeOfDay(std::int64_t count) {
  return ShellOutput(std::string("TZ=") + kZone + " date -d @" + std::to_string(count) + " +%H:%M:%S");
}

struct Session {
  const char* node;
  const char* local;  // the zone's own date and time of the start
  int length;
};

// 2:5020/77 calls twice in the last minute of the report day (a pause of
// 20 s); 2:5020/88 twice in the last seconds of the day before, 27 s or less
// before midnight.
const Session kSessions[] = {
    {"2:5020/88", "2026-12-21 23:59:35", 5},
    {"2:5020/88", "2026-12-21 23:59:50", 5},
    {"2:5020/77", "2026-12-22 23:59:00", 20},
    {"2:5020/77", "2026-12-22 23:59:40", 10},
};

class LeapSeconds : public EndToEnd {};
VELT_E2E_SUITE(LeapSeconds);

TEST_P(LeapSeconds, UtcCountsShowTheZonesOwnCalendarAndItsReportDay) {
  if (program().name == "velt.exe") GTEST_SKIP() << "Windows keeps no leap seconds in its zones";
  std::int64_t count[4];
  std::string description = "format fdinhist local\n";  // the counts stored as they are
  for (int i = 0; i < 4; ++i) {
    count[i] = CountOf(kSessions[i].local);
    description += std::string(kSessions[i].node) + " =" + std::to_string(count[i]) + " " +
                   std::to_string(kSessions[i].length) + "\n";
  }
  // The zone counts leap seconds: its calendar is not the count + offset.
  ASSERT_EQ(TimeOfDay(count[2]), "23:59:00");
  ASSERT_NE(ShellOutput("TZ=UTC date -d @" + std::to_string(count[2]) + " +%H:%M:%S"), "23:59:00");

  dir.Write("velt.cfg", ConfigText({.path = "in.his",
                                    .extra = "HISTORY_FORMAT: FDINHIST UTC\r\n"
                                             "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n"}));
  dir.Write("rep.tpl", TemplateText("Report @AAAAAAAAA events @BB",
                                    "@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIII", "End"));
  dir.Write("in.his", HistoryFromDescription(description));
  RunOptions options;
  options.env["TZ"] = kZone;
  RunResult r = Run(options);

  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  // Only the report day's link: its two sessions both in the day, with the
  // zone's times; the day before's calls are not in it.
  EXPECT_EQ(r.files["report.txt"], "Report 22/12/2026 events 1  \r\n2:5020/77.0     " + TimeOfDay(count[2]) + " " +
                                       TimeOfDay(count[2] + 20) + " " + TimeOfDay(count[3]) + " " +
                                       TimeOfDay(count[3] + 10) + " 20    \r\nEnd\r\n");
}

}  // namespace
}  // namespace velt::test
