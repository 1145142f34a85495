// The clock as the history is read: every record is tested against a reading
// of the one wall clock, and readings never go back in file order.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "support/e2e.h"

namespace velt::test {
namespace {

const std::string kNodeTemplate = TemplateText("Report @AAAAAAAAA", "@DDDDDDDDDDDDDD", "End @BB");

class Clock : public EndToEnd {
 protected:
  void Setup(const std::string& history) {
    dir.Write("velt.cfg", MinimalConfig("REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n"));
    dir.Write("hist.dat", history);
    dir.Write("rep.tpl", kNodeTemplate);
  }
  // The nodes of the report's events, "2:5020/1.0" and so on.
  static std::set<std::string> EventNodes(const std::string& report) {
    std::set<std::string> nodes;
    for (std::size_t at = 0; (at = report.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (report.compare(at, 2, "2:") == 0) nodes.insert(report.substr(at, report.find(' ', at) - at));
    }
    return nodes;
  }
};
VELT_E2E_SUITE(Clock);

// The report day's first and last second, and the seconds beside them, under
// a clock on an even and on an odd second: the os2 calendar shows even
// seconds only, so on an odd second its midnight is 00:00:01 and its report
// day runs to 00:00:01 of the next day. Each node has two sessions at its
// second, one event.
TEST_P(Clock, TheReportDaysFirstAndLastSecondUnderAnEvenAndAnOddSecond) {
  const std::string history =
      "2:5020/1 T+00:00:00 1\n2:5020/1 T+00:00:00 1\n"
      "2:5020/2 T+00:00:01 1\n2:5020/2 T+00:00:01 1\n"
      "2:5020/3 T+23:59:59 1\n2:5020/3 T+23:59:59 1\n"
      "2:5020/4 2026-12-23T00:00:00 1\n2:5020/4 2026-12-23T00:00:00 1\n"
      "2:5020/5 2026-12-23T00:00:01 1\n2:5020/5 2026-12-23T00:00:01 1\n";
  const std::set<std::string> fromMidnight = {"2:5020/1.0", "2:5020/2.0", "2:5020/3.0", "2:5020/4.0"};
  const std::set<std::string> fromOneSecondOn = {"2:5020/2.0", "2:5020/3.0", "2:5020/4.0", "2:5020/5.0"};
  struct Case {
    const char* clock;
    bool odd;
  };
  for (const Case c : {Case{"2026-12-22 10:00:00", false}, Case{"2026-12-22 10:00:01", true},
                       Case{"2026-12-22 00:00:01", true}, Case{"2026-12-22 23:59:59", true}}) {
    SCOPED_TRACE(c.clock);
    Setup(HistoryFromDescription(history));
    RunOptions options;
    options.clock = c.clock;
    RunResult r = Run(options);
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    const std::string& report = r.files["report.txt"];
    EXPECT_EQ(report.substr(0, 19), "Report 22/12/2026\r\n");
    EXPECT_EQ(EventNodes(report), c.odd && flavour() == Flavour::kOs2 ? fromOneSecondOn : fromMidnight);
  }
}

// A run that passes midnight while it reads a large history (the clock sped
// up a thousand times) tests a first part of the file against the old day
// and the rest against the new. Along the file, at each hundredth, a node
// of the old day and a node of the new one come back too soon: the events
// show the old day's nodes up to some place in the file and the new day's
// from there on (a pair the midnight falls within gives no event). A
// thousandth of a second of the run is a second of its clock; the start is
// moved until a run passes midnight while it reads.
TEST_P(Clock, ARunThatPassesMidnightTakesTheOldDayThenTheNewInFileOrder) {
  constexpr int kMarks = 100;
  constexpr int kFillerPerMark = 10000;  // 100-byte records: a file of 100 MB
  const std::string head = HistoryFromDescription("").substr(0, 2);
  const std::string filler = HistoryFromDescription("2:5030/9 2025-11-01T08:00:00 10\n").substr(2);
  std::string bytes = head;
  bytes.reserve(2 + 100u * (kMarks * (kFillerPerMark + 4)));
  for (int m = 0; m < kMarks; ++m) {
    for (int i = 0; i < kFillerPerMark; ++i) bytes += filler;
    const std::string node = std::to_string(m + 1);
    bytes += HistoryFromDescription("2:5020/" + node + " T+12:00:00 1\n2:5020/" + node + " T+12:00:01 1\n" +
                                    "2:5021/" + node + " 2026-12-23T00:10:00 1\n2:5021/" + node + " 2026-12-23T00:10:01 1\n")
                 .substr(2);
  }
  Setup(bytes);
  // Seconds before midnight at the start: too few and midnight passes before
  // the first mark is read (the program's start takes longer under Wine),
  // too many and it passes after the last. Doubled until a run starts too
  // early, then drawn between the bounds seen: a busy machine moves a run's
  // start by about as much as its reading takes, so one start can fall on
  // either side from one run to the next.
  bool passed = false;
  int early = 0, late = 0;  // the most seconds seen too few, the fewest seen too many (0: none yet)
  std::mt19937 draw(86400);
  for (int before = 1, tries = 0; !passed && tries < 40; ++tries) {
    const int at = 86400 - before;
    char start[16];
    std::snprintf(start, sizeof start, "%02d:%02d:%02d", at / 3600, at / 60 % 60, at % 60);
    SCOPED_TRACE(std::string("the clock started at ") + start + " x1000");
    RunOptions options;
    options.clock = std::string("2026-12-22 ") + start + " x1000";
    options.timeoutSeconds = 120;
    RunResult r = Run(options);
    ASSERT_EQ(r.exitCode, 1);
    const std::set<std::string> nodes = EventNodes(r.files["report.txt"]);
    // The old day's marks up to `oldUpTo`, the new day's from `newFrom`.
    int oldUpTo = 0, newFrom = kMarks + 1;
    for (int m = 1; m <= kMarks && nodes.count("2:5020/" + std::to_string(m) + ".0"); ++m) oldUpTo = m;
    for (int m = kMarks; m >= 1 && nodes.count("2:5021/" + std::to_string(m) + ".0"); --m) newFrom = m;
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(oldUpTo + (kMarks + 1 - newFrom)))
        << "an old day's node after the new day's first, or a new day's before the old day's last";
    ASSERT_GE(newFrom, oldUpTo);
    ASSERT_LE(newFrom, oldUpTo + 1);
    passed = oldUpTo > 0 && newFrom <= kMarks;
    if (oldUpTo == 0) early = std::max(early, before);
    if (newFrom > kMarks) late = late == 0 ? before : std::min(late, before);
    if (late == 0) {
      before *= 2;
    } else {
      const int low = std::min(early, late), high = std::max(early, late);
      before = std::uniform_int_distribution<int>(std::max(1, low - 2), high + 2)(draw);
    }
  }
  EXPECT_TRUE(passed) << "no run passed midnight while it read the history";
}

}  // namespace
}  // namespace velt::test
