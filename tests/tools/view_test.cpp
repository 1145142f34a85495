// velt-view: its numbers for a table of days and nodes, the report day's
// events against velt's own in every kind of scenario, and the program as a
// sysop runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/reconnects.h"
#include "config/config.h"
#include "histbuild/histfile.h"
#include "history/reader.h"
#include "report/event_texts.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"
#include "support/time_zone.h"
#include "view/page.h"
#include "view/statistics.h"
#include "view/table.h"

namespace velt::test {
namespace {

// Checks velt-view's numbers against hand-written rows and against velt itself. The text made here
// either goes straight to ReadConfigurationText, for views gathered inside the test, or is written
// to a scratch directory for the built programs to read. Inside the test, EventLine turns the
// view's events and those of velt's own analysis into the same six-part lines, which are then
// compared in order. End to end, ReportEvents and PageEvents bring velt's report and the HTML page
// into that same form. Zone and clock must be fixed before a history is built, since its times are
// relative to the clock's day.
std::string Config(const std::string& rules, const std::string& extra = "") {
  return ConfigText({.rules = rules, .extra = extra});
}

// What one node's row must show.
struct Row {
  std::string node;
  std::int32_t minPause;
  // The place of the deciding rule in velt.cfg, counted from 1; 0 means that none matches, and the
  // minimum is then 0 as well.
  int rule;
  std::vector<int> sessions;  // per day, oldest first
  // The first counts the report day alone, the second all the days of the view. With a pause of
  // 110 s today and one of 50 s yesterday under a minimum of 300, they are 1 and 2.
  int dayEvents, events;
  // Both are taken over all pauses, not only those that are events. For an even number the median
  // is the lower of the middle two: -50, 40, 120 and 120 give 40.
  std::string shortest, median;  // "-" without a pause
  // How many events there would be with half and with twice the minimum. Pauses of 50, 110 and 470
  // s under a minimum of 300 give 2 at 150 and 3 at 600.
  int atHalf, atTwice;
};

// One parameter set of ViewNumbers. The name becomes part of the test's name, so it must be unique
// and made of letters and digits.
struct Case {
  const char* name;
  const char* zone;
  const char* clock;  // the moment of the view, local
  std::string rules;
  std::string extra;  // more velt.cfg lines (DAY:, HISTORY_FORMAT:)
  std::string history;  // for the history builder, T relative to the clock's day
  int days;
  std::vector<Row> rows;  // in the view's order
};

// The table is built once, on the first call, and handed out by reference.
const std::vector<Case>& Cases() {
  // Pauses are measured inside one day's sessions. In the first case node 2:5020/2 has a session
  // from yesterday that ends at 00:01:30, after today's first one began at 00:01:00, yet the
  // shortest pause is 60 and not -30. Node 2:5020/1 gets its 60 s yesterday, from 23:59:00 to the
  // session at midnight that both days hold, so it has an event in the view but none on the report
  // day.
  static const std::vector<Case> cases = {
      {"AcrossMidnight", "UTC", "2026-12-22 10:00:00", "ASSHOLE: 2:*/*.* 120\r\n", "",
       // 23:58 and a session at 00:00:00, which yesterday's day and today's
       // both hold; 23:59:30 runs past midnight into today's first session.
       "2:5020/1 T-1d23:58:00 60\n"
       "2:5020/1 T+00:00:00 30\n"
       "2:5020/2 T-1d23:59:30 120\n"
       "2:5020/2 T+00:01:00 60\n"
       "2:5020/2 T+00:03:00 60\n",
       3,
       {{"2:5020/2.0", 120, 1, {0, 1, 2}, 1, 1, "60", "60", 0, 1},
        {"2:5020/1.0", 120, 1, {0, 2, 1}, 0, 1, "60", "60", 0, 1}}},
      {"TwoRulesLastWins", "UTC", "2026-12-22 10:00:00",
       "ASSHOLE: 2:*/*.* 300\r\nASSHOLE: 2:5020/*.* 60\r\n", "",
       "2:5020/7 T+08:00:00 100\n"
       "2:5020/7 T+08:03:20 100\n"   // 100 s: no event at 60, one at 120
       "2:5030/1 T+08:00:00 10\n"
       "2:5030/1 T+08:02:00 10\n"    // 110 s
       "2:5030/1 T+08:10:00 10\n"    // 470 s
       "2:5030/1 T-1d08:00:00 10\n"
       "2:5030/1 T-1d08:01:00 10\n",  // yesterday: 50 s
       2,
       {{"2:5030/1.0", 300, 1, {2, 3}, 1, 2, "50", "110", 2, 3},
        {"2:5020/7.0", 60, 2, {0, 2}, 0, 0, "100", "100", 0, 1}}},
      {"PointsAreNodesOfTheirOwn", "UTC", "2026-12-22 10:00:00",
       "ASSHOLE: 2:5020/1234.* 600\r\n", "",
       "2:5020/1234 T+08:00:00 60\n"
       "2:5020/1234.5 T+08:00:30 60\n"
       "2:5020/1234 T+08:05:00 60\n"     // 240 s
       "2:5020/1234.5 T+08:02:00 60\n"   // 30 s
       "2:5020/1234.5 T+09:02:00 60\n"   // 3540 s
       "2:5030/9 T+09:00:00 60\n",
       1,
       {{"2:5020/1234.0", 600, 1, {2}, 1, 1, "240", "240", 1, 1},
        {"2:5020/1234.5", 600, 1, {3}, 1, 1, "30", "30", 1, 1},
        {"2:5030/9.0", 0, 0, {1}, 0, 0, "-", "-", 0, 0}}},
      {"MedianAndOverlap", "UTC", "2026-12-22 10:00:00", "ASSHOLE: *:*/*.* 100\r\n", "",
       "1:1/1 T+01:00:00 100\n"
       "1:1/1 T+01:00:50 10\n"    // -50 s: it starts before the first ends
       "1:1/1 T+01:03:00 10\n"    // 120 s
       "1:1/1 T+01:05:10 10\n"    // 120 s
       "1:1/1 T+01:06:00 10\n",   // 40 s
       1,
       {{"1:1/1.0", 100, 1, {5}, 2, 2, "-50", "40", 2, 4}}},
      {"DaylightSavingStartsInLocalCounts", "Europe/Berlin", "2026-03-29 10:00:00",
       "ASSHOLE: 2:*/*.* 3700\r\n", "",
       // The clocks jump from 02:00 to 03:00: the mailer's local counts have
       // no such hour, and the pause from 01:59:00 + 60 to 03:00:30 counts
       // 3630 seconds on the local clock.
       "2:5020/5 T+01:59:00 60\n"
       "2:5020/5 T+03:00:30 60\n",
       2,
       {{"2:5020/5.0", 3700, 1, {0, 2}, 1, 1, "3630", "3630", 0, 1}}},
      {"DaylightSavingEndsInBinlogLocalCounts", "Europe/Berlin", "2026-10-25 10:00:00",
       "ASSHOLE: 2:*/*.* 600\r\n", "HISTORY_FORMAT: BINLOG LOCAL\r\n",
       "format binlog local\n"
       "2:5020/6 T+02:50:00 60\n"
       "2:5020/6 T+02:55:00 60 status=1\n"  // our own call: not a session
       "2:5020/6 T+02:59:30 60\n"           // 510 s
       "2:5020/6 T-1d23:00:00 60\n",
       2,
       {{"2:5020/6.0", 600, 1, {1, 2}, 1, 1, "510", "510", 0, 1}}},
      {"FdInHistUtcCounts", "Asia/Kathmandu", "2026-12-22 10:00:00", "ASSHOLE: 2:5020/77.0 86400\r\n",
       "HISTORY_FORMAT: FDINHIST UTC\r\n",
       "format fdinhist utc\n"
       "2:5020/77 T-00:00:01 30\n"
       "2:5020/77 T+08:00:00 60\n"
       "2:5020/77 T+08:02:00 60\n"
       "2:5020/77 T+1d 30\n",  // tomorrow's 00:00:00 is still in the report day
       2,
       {{"2:5020/77.0", 86400, 1, {1, 3}, 2, 2, "60", "60", 1, 2}}},
  };
  return cases;
}

// The result is the wall clock's reading counted as if it were UTC, with no zone applied. The view
// takes its "now" in this form.
EpochSeconds ClockSeconds(const std::string& clock) {
  int y, mo, d, h, mi, s;
  // The number of fields read is not checked, so a clock must be written in full as "2026-12-22
  // 10:00:00".
  std::sscanf(clock.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  return static_cast<EpochSeconds>(CivilSeconds(y, mo, d, h, mi, s));
}

// The same clock text in the form that FixedClock takes, so that the view and velt's own analysis
// stand at the same moment.
platform::ClockReading Reading(const std::string& clock) {
  int y, mo, d, h, mi, s;
  std::sscanf(clock.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  return At(y, mo, d, h, mi, s);
}

// The parts are address, start and end of the first session, start and end of the next, and the
// pause. They come from velt's own texts for the flavour, so two equal lines mean that the events
// would also print alike.
std::string EventLine(Flavour flavour, const ReconnectEvent& event) {
  const EventTexts e = TextsOf(flavour, event);
  return std::string(e.addressText.view()) + " " + std::string(e.startText.view()) + " " +
         std::string(e.endText.view()) + " " + std::string(e.nextStartText.view()) + " " +
         std::string(e.nextEndText.view()) + " " + std::string(e.pauseText.view());
}

// velt's own events of the report day: its reader and analysis under the
// same clock.
std::vector<std::string> VeltEvents(Flavour flavour, const std::string& bytes, const Settings& settings,
                                    const std::string& clock) {
  // The clock must stand before the history is read, because settings.day counts back from the
  // clock's day.
  FixedClock fixed(Reading(clock));
  HistoryReader reader;
  OpenHistoryBytes(reader, bytes, settings.historyFormat);
  SessionStore store;
  ReadHistory(reader, flavour, settings.day, store);
  std::vector<std::string> events;
  // The events are kept in the order in which the analysis hands them over; the comparisons depend
  // on that order too.
  FindReconnects(store, settings.offenderRules,
                 [&](const ReconnectEvent& e) { events.push_back(EventLine(flavour, e)); });
  return events;
}

// The fixture adds nothing of its own; it only carries the parameter. The plain TEST(ViewNumbers,
// ...) cases further down share the name but do not use this class.
class ViewNumbers : public ::testing::TestWithParam<Case> {};

TEST_P(ViewNumbers, EveryNodeGivesItsNumbersAndTheReportDayIsVelts) {
  const Case& c = GetParam();
  // The zone is set before the history is built, because turning a local time into a stored count
  // needs the zone's offset for that day.
  ScopedTimeZone zone(c.zone);
  const Settings settings = ReadConfigurationText(Config(c.rules, c.extra));
  const std::string bytes = HistoryFromDescription(c.history, c.clock);
  // Both flavours must give the same numbers for a row; only the text of the events is compared
  // flavour by flavour.
  for (Flavour flavour : {Flavour::kW32, Flavour::kOs2}) {
    SCOPED_TRACE(flavour == Flavour::kW32 ? "w32" : "os2");
    const view::ViewData v = view::GatherViewOfBytes(flavour, bytes, settings, c.days, ClockSeconds(c.clock));
    // A different number of nodes ends the test here, before the loop uses one index for the
    // wanted rows, the nodes and the table.
    ASSERT_EQ(v.nodes.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const Row& want = c.rows[i];
      const view::NodeStatistics& n = v.nodes[i];
      // The table's rows stand in the order of v.nodes, so index i is the same node in both. The
      // shortest and median pause are compared as text because a node without pauses shows "-".
      const std::vector<view::TableRow> rows = view::TableRows(v);
      SCOPED_TRACE(want.node);
      EXPECT_EQ(rows[i].node, want.node);
      EXPECT_EQ(n.minPause, want.minPause);
      EXPECT_EQ(n.rule, want.rule);
      EXPECT_EQ(n.sessionsPerDay, want.sessions);
      EXPECT_EQ(n.ReportDayEventCount(), want.dayEvents);
      EXPECT_EQ(n.events, want.events);
      EXPECT_EQ(rows[i].shortest, want.shortest);
      EXPECT_EQ(rows[i].median, want.median);
      EXPECT_EQ(n.eventsAtHalf, want.atHalf);
      EXPECT_EQ(n.eventsAtTwice, want.atTwice);
    }
    std::vector<std::string> shown;
    for (const ReconnectEvent& e : v.reportDayEvents) shown.push_back(EventLine(flavour, e));
    // The view gathers several days and must still pick out exactly what velt finds for its one
    // day, in velt's order.
    EXPECT_EQ(shown, VeltEvents(flavour, bytes, settings, c.clock));
    // The timeline's red pauses are the same events, in the same order.
    std::vector<std::string> marked;
    // Walking the nodes in the view's order and joining their pauses must give the list of events
    // again. This holds only while the nodes with events stand in the order in which velt reports
    // them.
    for (const view::NodeStatistics& n : v.nodes) {
      for (const view::TimelinePause& p : n.reportDayEvents) marked.push_back(EventLine(flavour, p.event));
    }
    EXPECT_EQ(marked, shown);
  }
}

// The third argument names each instance after its case, so a failure shows, for example,
// AcrossMidnight and not a bare index.
INSTANTIATE_TEST_SUITE_P(Days, ViewNumbers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Across the night the clocks change, binkd's UTC counts give the same
// events as velt's own reading of them, however velt takes that pause.
TEST(ViewNumbers, UtcCountsAcrossADaylightSavingChangeGiveVeltsEvents) {
  // The first pause is 3630 s on the wall clock in both nights, but 30 s of real time in spring
  // and 7230 s in autumn. No number is written down for it; the test only asks that the view and
  // velt agree.
  for (const char* clock : {"2026-03-29 10:00:00", "2026-10-25 10:00:00"}) {
    ScopedTimeZone zone("Europe/Berlin");
    const Settings settings =
        ReadConfigurationText(Config("ASSHOLE: 2:*/*.* 600\r\n", "HISTORY_FORMAT: FDINHIST UTC\r\n"));
    const std::string bytes = HistoryFromDescription(
        "format fdinhist utc\n"
        "2:5020/8 T+01:59:00 60\n"
        "2:5020/8 T+03:00:30 60\n"
        "2:5020/8 T+03:05:30 60\n",
        clock);
    const view::ViewData v = view::GatherViewOfBytes(Flavour::kW32, bytes, settings, 2, ClockSeconds(clock));
    ASSERT_EQ(v.nodes.size(), 1u);
    // The sessions are counted in their local day, so all three belong to the report day although
    // the first lies before the change.
    EXPECT_EQ(v.nodes[0].sessionsPerDay, (std::vector<int>{0, 3}));
    std::vector<std::string> shown;
    for (const ReconnectEvent& e : v.reportDayEvents) shown.push_back(EventLine(Flavour::kW32, e));
    EXPECT_EQ(shown, VeltEvents(Flavour::kW32, bytes, settings, clock)) << clock;
    // The node's count comes from its own statistics and the list from the view as a whole, so the
    // two are checked against each other.
    EXPECT_EQ(v.nodes[0].ReportDayEventCount(), static_cast<int>(shown.size()));
  }
}

// Records around the view's midnights and a change of the zone's offset, in
// runs of 1 to 9, give the view that the same records give one by one: with
// seven records of 1970 after each, no group of records lies inside a day.
// The file again after 1 to 7 records of 1970, so that every record meets
// every place in a group.
TEST(ViewNumbers, GroupsOfRecordsGiveTheViewOfTheRecordsOneByOne) {
  struct Zone {
    const char* name;
    const char* clock;
    // For Berlin this is 01:00:00 UTC, when 03:00 turns back to 02:00. For Lord Howe it is
    // 15:30:00 UTC of the day before, which is already the report day there.
    std::int64_t changeUtc;  // the change of the zone's offset, on the report day
  };
  const Zone zones[] = {{"Europe/Berlin", "2026-10-25 10:00:00", CivilSeconds(2026, 10, 25, 1, 0, 0)},
                        // Half an hour, in the middle of an hour of UTC.
                        {"Australia/Lord_Howe", "2026-10-04 10:00:00", CivilSeconds(2026, 10, 3, 15, 30, 0)}};
  struct Format {
    HistoryFormat format;
    const char* setting;
  };
  // The two binlog entries have the same record layout; only the setting says whether the counts
  // in it are UTC or local. An empty setting leaves the 100-byte records that are recognised
  // without one.
  const Format formats[] = {{HistoryFormat::k100, ""},
                            {HistoryFormat::kBinlog, "HISTORY_FORMAT: BINLOG UTC\r\n"},
                            {HistoryFormat::kBinlog, "HISTORY_FORMAT: BINLOG LOCAL\r\n"}};
  for (const Zone& z : zones) {
    ScopedTimeZone zone(z.name);
    const EpochSeconds now = ClockSeconds(z.clock);
    // The clock is a local count, so cutting off the rest of the division by 86400 gives local
    // midnight: 10:00:00 loses 36000 seconds.
    const std::int64_t midnight = now - now % 86400;  // local, of the report day
    for (const Format& f : formats)
      for (int pad = 0; pad < 8; ++pad) {
        const Settings settings = ReadConfigurationText(Config("ASSHOLE: 2:*/*.* 120\r\n", f.setting));
        // Each local midnight of the three days, and as a UTC count.
        std::vector<std::int64_t> around = {z.changeUtc};
        // Four midnights bound three days, from the start of the oldest to the end of the report
        // day.
        for (int d = -2; d <= 1; ++d) {
          const std::int64_t local = midnight + d * 86400;
          around.push_back(local);
          around.push_back(local - (platform::UtcToLocalSeconds(local) - local));
        }
        // Both files start with the same header. From here on they get the same real records in
        // the same order and differ only in the 1970 records around them.
        std::string grouped = histfile::Header(f.format), alone = grouped;
        histfile::Entry filler;
        filler.address = {1, 1, 1, 0};
        // Only the grouped file is shifted. Over the eight values of pad each real record takes
        // each place in a group of eight.
        for (int k = 0; k < pad; ++k) grouped += histfile::Record(f.format, filler);
        // Neither counter starts again at the next midnight, so the lengths of the runs and the
        // nodes do not repeat in step with the times.
        int run = 0, id = 0;
        for (const std::int64_t a : around) {
          // The window is 81 seconds wide, so it holds the last seconds before the boundary, the
          // boundary itself and the first seconds after it.
          for (std::int64_t count = a - 40; count <= a + 40; ++count, ++run) {
            // A run repeats one count between 1 and 9 times, so some runs lie within a group of
            // eight and others reach into the next.
            for (int k = 0; k <= run % 9; ++k, ++id) {
              histfile::Entry e;
              // Seven nodes and three durations give 21 combinations before they repeat. The
              // durations of 0 to 2 s let some sessions end exactly on a boundary and others just
              // past it.
              e.address = {2, 5020, static_cast<std::int16_t>(id % 7 + 1), 0};
              e.start = static_cast<std::int32_t>(count);
              e.duration = id % 3;
              const std::string record = histfile::Record(f.format, e);
              grouped += record;
              alone += record;
              // Any eight neighbouring records of this file hold at most one real record, so its
              // counts are never handled as a group that lies within one day.
              for (int j = 0; j < 7; ++j) alone += histfile::Record(f.format, filler);
            }
          }
        }
        const view::ViewData a = view::GatherViewOfBytes(Flavour::kW32, grouped, settings, 3, now);
        const view::ViewData b = view::GatherViewOfBytes(Flavour::kW32, alone, settings, 3, now);
        const std::string where =
            std::string(z.name) + " " + (f.setting[0] ? f.setting : "100-byte") + " after " + std::to_string(pad);
        // The seven nodes are those made from id. The records of 1970 lie outside the three days,
        // so their address 1:1/1 must not appear.
        ASSERT_EQ(a.nodes.size(), 7u) << where;
        // The same title is passed for both, so the whole text can be compared, with each node's
        // row and the totals.
        EXPECT_EQ(view::TableText(a, "h"), view::TableText(b, "h")) << where;
        EXPECT_EQ(a.midnightSessions, b.midnightSessions) << where;
        std::vector<std::string> eventsA, eventsB;
        for (const ReconnectEvent& e : a.reportDayEvents) eventsA.push_back(EventLine(Flavour::kW32, e));
        for (const ReconnectEvent& e : b.reportDayEvents) eventsB.push_back(EventLine(Flavour::kW32, e));
        EXPECT_EQ(eventsA, eventsB) << where;
        for (std::size_t i = 0; i < a.nodes.size(); ++i) {
          // The sessions themselves are compared as well: a wrong zone offset on one of them need
          // not change any count in the table.
          const auto& sa = a.nodes[i].reportDaySessions;
          const auto& sb = b.nodes[i].reportDaySessions;
          ASSERT_EQ(sa.size(), sb.size()) << where;
          for (std::size_t j = 0; j < sa.size(); ++j) {
            EXPECT_EQ(sa[j].start, sb[j].start) << where;
            EXPECT_EQ(sa[j].zoneOffset, sb[j].zoneOffset) << where;
          }
        }
      }
  }
}

// The table of many nodes: every node's row in its place, each as the table of that node alone
// shows it (the columns as wide), then the totals.
TEST(ViewTable, ManyNodesEachHaveTheirRowInOrder) {
  view::ViewData v;
  v.days = 2;
  v.sessionsPerDay = {0, 0};
  v.eventsPerDay = {0, 0};
  for (int i = 0; i < 20000; ++i) {
    view::NodeStatistics n;
    // The quotient and the rest of i give each of the 20000 nodes an address of its own, from
    // 2:5000/0 to 2:5019/999, within the 16-bit fields.
    n.address = {2, static_cast<std::int16_t>(5000 + i / 1000), static_cast<std::int16_t>(i % 1000), 0};
    n.minPause = 300;
    n.sessionsPerDay = {i % 7, 100 + i % 3};
    n.eventsPerDay = {0, 0};
    n.events = i % 5;
    // Every eleventh node has no pause, so rows with "-" stand among rows with numbers and the
    // columns must keep their width.
    n.shortestPause = i % 11 == 0 ? std::nullopt : std::optional<std::int32_t>(i % 300);
    n.medianPause = n.shortestPause;
    v.nodes.push_back(n);
    // The view is filled by hand here and not gathered from a history, so the totals have to be
    // kept in step with the rows.
    v.sessionsPerDay[0] += i % 7;
    v.sessionsPerDay[1] += 100 + i % 3;
  }
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> all = lines(view::TableText(v, "hist.dat"));
  // The largest index used below is head plus the number of nodes, the totals' row, so the text
  // needs more lines than that.
  ASSERT_GT(all.size(), v.nodes.size() + 4);
  const std::size_t head = 4;  // the title, the count, a blank line, the head of the columns
  // The step samples 21 rows spread over the table; building a small table for each of the 20000
  // nodes would be slow.
  for (std::size_t i = 0; i < v.nodes.size(); i += 997) {
    view::ViewData one = v;
    one.nodes = {v.nodes[i], v.nodes.back()};  // the last node holds the widest numbers too
    const std::vector<std::string> alone = lines(view::TableText(one, "hist.dat"));
    // The row of node i must be the same whether it stands at place i among 20000 or first of two.
    EXPECT_EQ(all[head + i], alone[head]) << i;
  }
  // The last node is 2:5019/999, directly above the totals, so no row is lost or added at the end.
  EXPECT_EQ(all[head + v.nodes.size() - 1].substr(0, 9), "2:5019/99");
  EXPECT_EQ(all[head + v.nodes.size()].substr(0, 9), "all nodes");
}

TEST(ViewNumbers, ScaledMinimumsStayWithin32Bits) {
  EXPECT_EQ(view::ScaledMinimum(300, 1, 2), 150);
  // Halving drops the fraction towards zero on both sides: 150.5 becomes 150 and -150.5 becomes
  // -150.
  EXPECT_EQ(view::ScaledMinimum(301, 1, 2), 150);
  EXPECT_EQ(view::ScaledMinimum(-301, 1, 2), -150);
  // Twice 2000000000 does not fit 32 bits, so the result stops at the largest value and does not
  // wrap to a negative minimum. The other side stops at the smallest value in the same way.
  EXPECT_EQ(view::ScaledMinimum(2000000000, 2, 1), 2147483647);
  EXPECT_EQ(view::ScaledMinimum(-2000000000, 2, 1), -2147483647 - 1);
}

TEST(ViewPage, TextIsEscapedAndCp866BecomesUtf8) {
  // The control character at the end has no place in HTML and is dropped, while the five special
  // characters become entities.
  EXPECT_EQ(view::HtmlText("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&#39;");
  EXPECT_EQ(view::Cp866ToUtf8("\x8F\xE0\xA8\xA2\xA5\xE2"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  const Settings settings = ReadConfigurationText(Config("ASSHOLE: 2:*/*.* 300\r\n"));
  const view::ViewData v = view::GatherViewOfBytes(Flavour::kW32, HistoryFromDescription(kThreeEventsHistory),
                                                   settings, 7, ClockSeconds("2026-12-22 10:00:00"));
  // The node's name goes through both steps: its bytes become UTF-8 and its angle brackets are
  // escaped.
  const std::string page = view::PageHtml(v, {"\x8F\xE0\xA8\xA2\xA5\xE2 <node>", "2:5020/1", "hist.dat", ""});
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 &lt;node&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The page has to stand on its own, with no script and no address to load anything from.
  EXPECT_EQ(page.find("http"), std::string::npos);
  std::size_t sessions = 0, pauses = 0;
  // Moving on by one character after each match keeps the search from finding the same mark again.
  for (std::size_t at = 0; (at = page.find("<rect class=\"session\"", at)) != std::string::npos; ++at) ++sessions;
  for (std::size_t at = 0; (at = page.find("<rect class=\"pause\"", at)) != std::string::npos; ++at) ++pauses;
  EXPECT_EQ(sessions, 5u);
  EXPECT_EQ(pauses, 3u);
}

// A session at 00:00:00 is in both days that meet there: the day before
// holds it as one starting at its end, and the page says so under the table.
TEST(ViewPage, ASessionAtMidnightIsNotedForTheDayThatEndsThere) {
  const Settings settings = ReadConfigurationText(Config("ASSHOLE: 2:*/*.* 120\r\n"));
  const view::ViewData v = view::GatherViewOfBytes(
      Flavour::kW32, HistoryFromDescription("2:5020/1 T-1d23:58:00 60\n2:5020/1 T+00:00:00 30\n"
                                            "2:5020/2 T-2d00:00:00 30\n2:5020/2 T+08:00:00 30\n"),
      settings, 4, ClockSeconds("2026-12-22 10:00:00"));
  // The days are 19/12 to 22/12. The session at 00:00:00 of 20/12 counts for 19/12 and the one of
  // 22/12 for 21/12, so the entries belong to the day that ends at that midnight.
  EXPECT_EQ(v.midnightSessions, (std::vector<int>{1, 0, 1, 0}));  // 19/12 ends where 20/12 starts
  const std::string page = view::PageHtml(v, {"Node", "2:5020/1", "hist.dat", ""});
  EXPECT_NE(page.find("<p class=\"midnight-note\" data-day=\"21/12\">* 21/12: 1 session starts at 00:00:00 of "
                      "22/12, which counts it too"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("data-day=\"19/12\">* 19/12: 1 session starts at 00:00:00 of 20/12"), std::string::npos);
  // No session starts at 00:00:00 of 21/12, so 20/12 must have no note.
  EXPECT_EQ(page.find("data-day=\"20/12\">*"), std::string::npos);
  EXPECT_NE(page.find("<tfoot><tr class=\"all-nodes\"><td class=\"node\">all nodes</td>"), std::string::npos);
}

// ---- the report day's events against velt's, end to end ------------------------

// A scenario of the end-to-end suites: its velt.cfg lines, its history and
// the zone and clock it runs under.
struct Scenario {
  // Named in the trace of a failure together with the program, since all scenarios run inside one
  // test.
  const char* name;
  std::string config;
  std::string history;  // for the history builder
  const char* zone = "UTC";
  const char* clock = kFixedClock;
};

// The report that velt writes by this line is the source of the expected events.
const std::string kReportLines = "REPORT: rep.tpl file report.txt\r\n";

std::vector<Scenario> Scenarios() {
  // Each scenario must give at least one event, or the test fails. In DayTakenModulo256 the
  // setting 257 is read as 1, so the report day is yesterday, with its pause of 50 s from 08:00:10
  // to 08:01:00.
  return {
      {"ThreeEvents", Config("ASSHOLE: 2:*/*.* 300\r\n", kReportLines), kThreeEventsHistory},
      {"TwoRulesAndWarnings",
       Config("ASSHOLE: 2:*/*.* 300 YES out\r\nASSHOLE: 2:5020/*.* 100 YES out2\r\n", kReportLines),
       kThreeEventsHistory},
      {"Points", Config("ASSHOLE: 2:5020/1234.* 600\r\n", kReportLines),
       "2:5020/1234 T+08:00:00 60\n2:5020/1234.5 T+08:00:30 60\n2:5020/1234 T+08:05:00 60\n"
       "2:5020/1234.5 T+08:02:00 60\n"},
      {"DayOneBack", Config("ASSHOLE: *:*/*.* 300\r\n", "DAY: 1\r\n" + kReportLines),
       "2:5020/1 T-1d08:00:00 10\n2:5020/1 T-1d08:01:00 10\n2:5020/1 T+08:00:00 10\n2:5020/1 T+08:01:00 10\n"},
      {"FdInHistUtc",
       Config("ASSHOLE: 2:5020/77.0 86400\r\n", "HISTORY_FORMAT: FDINHIST UTC\r\n" + kReportLines),
       "format fdinhist utc\n2:5020/77 T-00:00:01 30\n2:5020/77 T+08:00:00 60\n2:5020/77 T+08:02:00 60\n"
       "2:5020/77 T+1d 30\n",
       "Asia/Kathmandu"},
      {"BinlogLocal", Config("ASSHOLE: 2:5020/77.0 86400\r\n", "HISTORY_FORMAT: BINLOG LOCAL\r\n" + kReportLines),
       "format binlog local\n2:5020/77 T+08:00:00 60\n2:5020/77 T+08:02:00 60 status=3\n"
       "2:5020/77 T+08:02:00 60\n2:5020/77 T+08:04:00 60 status=1\n2:5020/77 T+08:04:00 60\n",
       "Asia/Kathmandu"},
      {"UtcCountsWhenTheClocksGoBack",
       Config("ASSHOLE: 2:*/*.* 900\r\n", "HISTORY_FORMAT: FDINHIST UTC\r\n" + kReportLines),
       "format fdinhist utc\n2:5020/8 T+01:50:00 60\n2:5020/8 T+02:10:00 60\n2:5020/8 T+03:05:30 60\n"
       "2:5020/8 T+08:00:00 60\n2:5020/8 T+08:02:00 60\n",
       "Europe/Berlin", "2026-10-25 10:00:00"},
      {"UtcCountsWhenTheClocksGoForward",
       Config("ASSHOLE: 2:*/*.* 300\r\n", "HISTORY_FORMAT: FDINHIST UTC\r\n" + kReportLines),
       "format fdinhist utc\n2:5020/8 T+01:58:00 60\n2:5020/8 T+03:00:00 60\n",  // 60 s across the skipped hour
       "Europe/Berlin", "2026-03-29 10:00:00"},
      {"SixtyFourByteRecords", Config("ASSHOLE: 2:*/*.* 300\r\n", kReportLines),
       std::string("format 64\n") + kThreeEventsHistory},
      {"OverlapAndNoPauseAllowed", Config("ASSHOLE: 2:5020/9.0 0\r\nASSHOLE: 2:5030/*.* 100\r\n", kReportLines),
       "2:5020/9 T+01:00:00 100\n2:5020/9 T+01:00:50 10\n"  // starts before the first ends: below 0
       "2:5030/1 T+01:00:00 10\n2:5030/1 T+01:01:00 10\n"},
      {"DayTakenModulo256", Config("ASSHOLE: *:*/*.* 300\r\n", "DAY: 257\r\n" + kReportLines),
       "2:5020/1 T-1d08:00:00 10\n2:5020/1 T-1d08:01:00 10\n2:5020/1 T+08:00:00 10\n"},
      {"NewYorkSpringUtcCounts",
       Config("ASSHOLE: 1:*/*.* 300\r\n", "HISTORY_FORMAT: BINLOG UTC\r\n" + kReportLines),
       "format binlog utc\n1:2/3 T+01:58:00 60\n1:2/3 T+03:00:00 60\n", "America/New_York",
       "2026-03-08 10:00:00"},
      {"ZoneWithLeapSeconds",
       Config("ASSHOLE: 2:*/*.* 300\r\n", "HISTORY_FORMAT: FDINHIST UTC\r\n" + kReportLines),
       "format fdinhist utc\n2:5020/77 T+08:00:00 60\n2:5020/77 T+08:02:00 60\n2:5020/77 T+23:59:00 20\n"
       "2:5020/77 T+23:59:40 10\n",
       "right/UTC"},
  };
}

// The middle line is printed once for each event, with its fields in the order that EventLine
// uses. The first and last lines are the words that ReportEvents leaves out.
const std::string kReportTemplate =
    TemplateText("Report", "@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIIIIIIII", "End");

// velt's events from its report: "D E F G H I", blanks squeezed.
std::vector<std::string> ReportEvents(const std::string& report) {
  std::vector<std::string> events;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find("\r\n", at);
    // A last line without a line end is still taken. Moving on by two characters then goes past
    // the end of the text, which stops the loop.
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    at = end + 2;
    if (line == "Report" || line == "End" || line.empty()) continue;
    std::string squeezed;
    for (char ch : line) {
      // A blank is kept only after another character, so the padding of the template's fields
      // shrinks to one blank: "2:5020/1.0   08:00:00" becomes "2:5020/1.0 08:00:00".
      if (ch == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
      squeezed += ch;
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    events.push_back(squeezed);
  }
  return events;
}

// The page's red pauses, in the page's order, as "D E F G H I".
std::vector<std::string> PageEvents(const std::string& page) {
  // The expression is compiled once and kept, as building a std::regex costs far more than using
  // it. It reads both the attributes and the title, so the wording of the title is checked along
  // with the numbers.
  static const std::regex mark(
      "<rect class=\"pause\" data-node=\"([^\"]*)\" data-pause=\"([0-9]+)\"[^>]*><title>[^<]*: pause of [0-9]+ s "
      "\\(minimum -?[0-9]+ s\\) from ([0-9:]+) to ([0-9:]+); sessions ([0-9:]+)-[0-9:]+ and [0-9:]+-([0-9:]+)</title>");
  std::vector<std::string> events;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), mark); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    // The title names the pause before the sessions, so the groups are put back in the report's
    // order: node, start and end of the first session, start and end of the next, pause. The pause
    // starts where the first session ends, hence group 3 in third place.
    events.push_back(m[1].str() + " " + m[5].str() + " " + m[3].str() + " " + m[4].str() + " " + m[6].str() + " " +
                     m[2].str());
  }
  return events;
}

TEST(ViewEndToEnd, TheReportDaysEventsAreVeltsInEveryScenario) {
  for (const Scenario& s : Scenarios()) {
    for (const char* program : {"velt", "velt-os2"}) {
      SCOPED_TRACE(std::string(s.name) + " " + program);
      ScratchDir dir;
      dir.Write("velt.cfg", s.config);
      dir.Write("rep.tpl", kReportTemplate);
      // The outbounds of the warnings, so that velt loses no packet.
      std::filesystem::create_directories(dir.path() / "out");
      std::filesystem::create_directories(dir.path() / "out2");
      {
        // The zone is set in this process only while the history is built. The programs get the
        // same zone through TZ in their environment.
        ScopedTimeZone zone(s.zone);
        dir.Write("hist.dat", HistoryFromDescription(s.history, s.clock));
      }
      RunOptions options{.clock = s.clock, .env = {{"TZ", s.zone}}, .captureStderr = true};
      // The program's name is compared as a std::string, because comparing the two pointers would
      // not compare the text.
      const std::vector<std::string> viewCommand = program == std::string("velt")
                                                       ? std::vector<std::string>{VELT_VIEW_PATH, "--html", "page.html"}
                                                       : std::vector<std::string>{VELT_VIEW_PATH, "--os2", "--html",
                                                                                  "page.html"};
      // velt-view runs before velt, so the list of files afterwards shows what it alone has added:
      // the page and nothing else.
      const RunResult view = RunIn(viewCommand, dir, options);
      ASSERT_EQ(view.exitCode, 0) << view.err;
      EXPECT_EQ(view.err, "");
      EXPECT_EQ(view.files.size(), 3u + 1u);  // velt.cfg, rep.tpl, hist.dat and the page only
      const RunResult run = RunIn(ProgramNamed(program), dir, options);
      ASSERT_EQ(run.exitCode, 1) << run.out;
      const std::vector<std::string> velts = ReportEvents(run.files.at("report.txt"));
      // Two empty lists would be equal too, so a scenario that stopped giving events must fail
      // here.
      EXPECT_FALSE(velts.empty());
      EXPECT_EQ(PageEvents(view.files.at("page.html")), velts);
      // The line end belongs to the text looked for; without it a count of 3 would also be found
      // in 30.
      std::string dayCount = "events on the report day: " + std::to_string(velts.size()) + "\n";
      EXPECT_NE(view.out.find(dayCount), std::string::npos) << view.out;
    }
  }
}

TEST(ViewProgram, UsageErrorsAndNodesItCannotRead) {
  ScratchDir dir;
  dir.Write("velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  dir.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
  std::filesystem::create_directories(dir.path() / "nocfg");
  std::filesystem::create_directories(dir.path() / "badhist");
  dir.Write("badhist/velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  // These four bytes are no history in any format, so the failure must name the history and not
  // velt.cfg.
  dir.Write("badhist/hist.dat", "junk");
  std::filesystem::create_directories(dir.path() / "nopath");
  dir.Write("nopath/velt.cfg", "FROM_ADDRESS: 2:5020/1\r\n");
  std::filesystem::create_directories(dir.path() / "badrule");
  dir.Write("badrule/velt.cfg", Config("ASSHOLE: 2:x/*.* 300\r\n"));
  // A directory already holds the name the page is to get.
  std::filesystem::create_directories(dir.path() / "page-is-a-dir");
  struct Case {
    std::vector<std::string> args;
    // Status 2 is for the command line, a directory that cannot be entered included. Status 1 is
    // for a node on which velt itself would stop, and for a page that cannot be written. In that
    // last case the table has already been printed, so the node's address is still expected.
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "Usage: velt-view [--os2] [--days N] [--html FILE] [DIRECTORY]", ""},
      {{}, 0, "2:5020/1234.0", ""},
      {{"--days", "1"}, 0, "events on the report day: 3", ""},
      {{"--days"}, 2, "", "velt-view: --days needs a number (see --help)"},
      {{"--days", "0"}, 2, "", "not a number of days from 1 to 366: 0"},
      {{"--days", "367"}, 2, "", "not a number of days from 1 to 366: 367"},
      {{"--html"}, 2, "", "--html needs a file name"},
      {{"--bogus"}, 2, "", "unknown option --bogus"},
      {{"a", "b"}, 2, "", "one node directory at a time"},
      {{"missing"}, 2, "", "velt-view: cannot enter missing"},
      {{"nocfg"}, 1, "", "velt-view: velt.cfg: velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20"},
      {{"nopath"}, 1, "", "velt-view: velt.cfg: velt stops with 'Fail: PATH:', exit code 11"},
      {{"badrule"}, 1, "", "velt stops with the failure report, exit code 2"},
      {{"badhist"}, 1, "", "velt-view: hist.dat: velt stops with 'Result: FAIL - bad history file', exit code 4"},
      // The page's name as it stands from where velt-view started, the step
      // and the system's reason.
      {{"--html", "page-is-a-dir"}, 1, "2:5020/1234.0", "/page-is-a-dir (/"},
      {{"--html", "page-is-a-dir"}, 1, "2:5020/1234.0", "/page-is-a-dir is a directory, not written)"},
      {{"--html", "no-such-dir/page.html"}, 1, "2:5020/1234.0", "/no-such-dir/page.html (cannot create "},
      {{"--html", "no-such-dir/page.html"}, 1, "2:5020/1234.0", ".part: No such file or directory)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {VELT_VIEW_PATH};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = RunIn(command, dir, {.captureStderr = true});
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    // An empty expected text is found in any output, so for the rows with errors only the message
    // is checked.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Nothing is written: no temporary page is left behind either.
    for (const auto& [name, bytes] : r.files) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
  }
}

TEST(ViewProgram, ThePageReplacesTheOldOneWholeAndNamesTheNodeDirectoryAsGiven) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "node");
  dir.Write("node/velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  dir.Write("node/hist.dat", HistoryFromDescription(kThreeEventsHistory));
  dir.Write("page.html", "the old page");
  // The program starts one level above the node, so the relative page name must lead there and not
  // into the node directory.
  const RunResult r = RunIn({VELT_VIEW_PATH, "--html", "page.html", "node"}, dir, {.captureStderr = true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.files.at("page.html").rfind("<!DOCTYPE html>", 0), 0u);
  // The old page must not survive under another name, and no temporary file may remain.
  EXPECT_EQ(r.files.size(), 3u);  // the node's two files and the page
}

// The page's name taken by what velt never writes through either: each is
// left as it was, and velt-view says why and fails.
TEST(ViewProgram, ThePageIsNeverWrittenThroughADeviceAFifoOrALink) {
  ScratchDir dir;
  dir.Write("velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  dir.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
  // Both links lead to this file, so a page written through either of them would change its text.
  dir.Write("outside.txt", "not a page");
  const std::filesystem::path base = dir.path();
  struct Case {
    const char* name;
    const char* what;
    // Each name is created only when its turn comes, and the result says whether the system
    // allowed it.
    std::function<bool()> make;
  } cases[] = {
      {"fifo.html", "a FIFO", [&] { return ::mkfifo((base / "fifo.html").c_str(), 0666) == 0; }},
      {"link.html", "a symbolic link",
       [&] {
         std::filesystem::create_symlink(base / "outside.txt", base / "link.html");
         return true;
       }},
      {"hard.html", "a file with 2 hard links",
       [&] {
         std::filesystem::create_hard_link(base / "outside.txt", base / "hard.html");
         return true;
       }},
      // A device like /dev/null, made here (only root may).
      {"null.html", "a device", [&] { return ::mknod((base / "null.html").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make()) continue;  // no device without root
    // symlink_status looks at the link itself; status would follow it and report the regular file
    // behind it.
    const std::filesystem::file_type type = std::filesystem::symlink_status(base / c.name).type();
    // Opening a FIFO for writing waits until someone reads from it, so a program that tried would
    // hang. The limit of 30 s turns that into a failure.
    const RunResult r = RunIn({VELT_VIEW_PATH, "--html", c.name}, dir, {.timeoutSeconds = 30, .captureStderr = true});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string(c.name) + " is " + c.what + ", not written"), std::string::npos) << r.err;
    // The name must still be what it was: replacing the FIFO or the link with a regular page is as
    // wrong as writing through it.
    EXPECT_EQ(std::filesystem::symlink_status(base / c.name).type(), type);
    EXPECT_EQ(ReadFileBytes(base / "outside.txt"), "not a page");
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
  }
}

// A read of the history that fails (EIO from a preloaded library) is told
// as velt tells it, and velt-view fails; the view holds the sessions before it.
TEST(ViewProgram, AHistoryReadErrorIsNotReadToTheEnd) {
  if (std::string(VELT_WRITE_FAULTS_PATH).empty()) GTEST_SKIP() << "the library that fails a read is not built";
  ScratchDir dir;
  dir.Write("velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  // 2.5 MB: past the first 64 KiB block that velt.cfg is read in, and past
  // the part of the file that its format is recognised by.
  std::string history = HistoryFromDescription(kThreeEventsHistory);
  // The two bytes of the header are cut off, so that the record can follow others in the same
  // file.
  const std::string one = HistoryFromDescription("2:5040/9 T+09:00:00 60\n").substr(2);
  for (int i = 0; i < 25000; ++i) history += one;
  dir.Write("hist.dat", history);
  // The first position lies inside the last record, so the format is recognised and only the end
  // is missing. The second lies behind the first 65536 bytes but still within the part used to
  // recognise the format, so the failure reads as a bad history file.
  const struct {
    std::size_t at;
    const char* err;
  } cases[] = {{history.size() - 50, "velt-view: hist.dat: a read failed before the end of the file"},
               {70000, "velt-view: hist.dat: velt stops with 'Result: FAIL - bad history file', exit code 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    // The shell is already running when it sets LD_PRELOAD, so the library is loaded only by the
    // program that exec puts in its place. A library that is already listed is kept. The argument
    // after the script becomes $0, which is the path of velt-view.
    const RunResult r = RunIn({"bash", "-c",
                               "export LD_PRELOAD=\"$LD_PRELOAD:" + std::string(VELT_WRITE_FAULTS_PATH) +
                                   "\" VELT_FAIL_UNDER='" + std::filesystem::canonical(dir.path()).string() +
                                   "' VELT_FAIL_READ_AT=" + std::to_string(c.at) + "; exec \"$0\"",
                               VELT_VIEW_PATH},
                              dir, {.captureStderr = true});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The table is still printed in both cases, with this line to say that it is not complete.
    EXPECT_NE(r.out.find("Not read to the end: hist.dat\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// velt-gate's journal in the node directory: its refusals per node and day,
// beside the sessions, under the table and on the page.
TEST(ViewProgram, TheGatesRefusalsShowPerNodeAndDay) {
  ScratchDir dir;
  dir.Write("velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  dir.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
  // On 22/12 the node 2:5020/2.0 has three refusals, the last without a line end, and on 21/12
  // one. The line without an address and the one that is no journal line are passed over. The one
  // of 22 November shares only the day of the month and must not count for 22/12.
  dir.Write("velt-gate.log",
            "2026-12-21 23:59:59 refused 2:5020/2.0 from 192.0.2.7: pause 6 s, minimum 30 s\n"
            "2026-12-22 08:00:10 refused 2:5020/2.0 from 192.0.2.7: pause 8 s, minimum 30 s\n"
            "2026-12-22 08:00:40 refused 2:5020/2.0 from 192.0.2.7: pause 9 s, minimum 30 s\n"
            "2026-12-22 08:01:00 would refuse 1:1/1.2 from 192.0.2.8: pause 1 s, minimum 60 s\n"
            "2026-12-22 08:02:00 refused nonsense\n"
            "2026-11-22 08:00:00 refused 2:5020/3.0 from 192.0.2.9: pause 1 s, minimum 30 s\n"
            "not a journal line at all\n"
            "2026-12-22 09:00:00 refused 2:5020/2.0 from 192.0.2.7: pause 2 s, minimum 30 s");  // no line end yet
  const RunResult r = RunIn({VELT_VIEW_PATH, "--days", "2", "--html", "page.html"}, dir, {.captureStderr = true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // What the gate would only have refused gets a row of its own, so a trial run does not mix with
  // real refusals.
  EXPECT_NE(r.out.find("\nCalls refused at binkd's handshake (velt-gate.log), per day:\n"
                       "node                    21/12  22/12\n"
                       "2:5020/2.0                  1      3\n"
                       "1:1/1.2 (would refuse)      0      1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("2:5020/3.0"), std::string::npos) << r.out;
  const std::string& page = r.files.at("page.html");
  EXPECT_NE(page.find("<h2>Calls refused at binkd's handshake</h2>\n<table class=\"refusals\">\n<tr><th>node</th>"
                      "<th>21/12</th><th>22/12</th></tr>\n<tr><td class=\"address\">2:5020/2.0</td><td>1</td>"
                      "<td>3</td></tr>\n"),
            std::string::npos)
      << page;

  // Without a journal nothing is said.
  ScratchDir bare;
  bare.Write("velt.cfg", Config("ASSHOLE: 2:*/*.* 300\r\n"));
  bare.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
  const RunResult b = RunIn({VELT_VIEW_PATH, "--days", "2"}, bare, {.captureStderr = true});
  // The word must not occur anywhere in the output, so the heading is left out too and not only
  // the rows.
  EXPECT_EQ(b.out.find("refused"), std::string::npos) << b.out;
}

}  // namespace
}  // namespace velt::test
