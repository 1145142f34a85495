// The report-day test as the reader makes it over whole files: the same
// result as IsInReportDayAt for every record, wherever the record stands in
// the file and however far from the report day it lies, and a clock that
// passes midnight while the file is read.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "histbuild/histfile.h"
#include "history/reader.h"
#include "history/report_day.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace velt {
namespace {

constexpr EpochSeconds kMidnight = 1797897600;  // 2026-12-22 00:00:00
constexpr std::int32_t kDay = 86400;

struct Taken {
  std::set<int> ids;  // node numbers of the taken records
  std::size_t sessions = 0;
};

Taken Read(const std::string& bytes, Flavour flavour, std::uint8_t day) {
  test::ScratchDir dir;
  dir.Write("hist.dat", bytes);
  HistoryReader reader;
  OpenHistory(reader, (dir.path() / "hist.dat").string());
  SessionStore store;
  ReadHistory(reader, flavour, day, store);
  CloseHistory(reader);
  Taken t;
  for (const NodeHistory& n : store.Nodes()) {
    t.ids.insert(n.address.net * 10000 + n.address.node);
    t.sessions += n.sessions.size();
  }
  return t;
}

histfile::Entry Record(int id, EpochSeconds start) {
  histfile::Entry e;
  e.address = {2, static_cast<std::int16_t>(id / 10000), static_cast<std::int16_t>(id % 10000), 0};
  e.start = start;
  e.duration = 60;
  return e;
}

TEST(HistoryReaderClock, EveryRecordOfALargeFileIsTestedAsOnItsOwn) {
  // Starts around every bound that a clock of the report day, the day
  // before or the day after could give, and far from all of them, relative
  // to the report day's midnight; and the extremes, where start + day x 86400
  // wraps.
  const std::vector<std::int64_t> offsets = {
      -4 * kDay, -3 * kDay - 1, -2 * kDay - 2, -2 * kDay - 1, -2 * kDay, -kDay - 2, -kDay - 1, -kDay,
      -kDay + 1, -2,  -1, 0, 1, 2, kDay - 1, kDay, kDay + 1, kDay + 2, 2 * kDay, 2 * kDay + 1,
      2 * kDay + 2, 3 * kDay, 3 * kDay + 1, 3 * kDay + 2, 4 * kDay, 400 * kDay};
  struct Clock {
    int second;  // an odd second moves the os2 midnight on by one
  };
  for (Flavour flavour : {Flavour::kW32, Flavour::kOs2}) {
    for (std::uint8_t day : {0, 1, 255}) {
      for (Clock c : {Clock{0}, Clock{1}}) {
        const EpochSeconds now = kMidnight + 10 * 3600 + c.second;
        std::vector<EpochSeconds> starts;
        for (std::int64_t o : offsets) {
          starts.push_back(static_cast<EpochSeconds>(kMidnight - std::int64_t{day} * kDay + o));
        }
        starts.push_back(std::numeric_limits<EpochSeconds>::min());
        starts.push_back(std::numeric_limits<EpochSeconds>::max());
        // Enough records for three blocks of the reader, so that records
        // stand first in a block, span two blocks and follow far ones; the
        // starts mixed record by record, and in runs of nine, so that the
        // groups the reader rules out at once hold one start or two.
        for (const int run : {1, 9})
        for (HistoryFormat format : {HistoryFormat::k100, HistoryFormat::k64}) {
          histfile::Description d{format, {}};
          std::set<int> expected;
          for (int id = 1; id <= 35000; ++id) {
            const EpochSeconds start = starts[static_cast<std::size_t>(id / run * 11) % starts.size()];  // 11: prime to the size, every start
            d.entries.push_back(Record(id, start));
            if (IsInReportDayAt(flavour, now, day, start)) expected.insert(id);
          }
          test::FixedClock clock(test::At(2026, 12, 22, 10, 0, c.second));
          Taken t = Read(histfile::Encode(d), flavour, day);
          EXPECT_EQ(t.ids, expected) << "flavour " << int(flavour) << " day " << int(day) << " second "
                                     << c.second << " format " << int(format) << " run " << run;
        }
      }
    }
  }
}

TEST(HistoryReaderClock, PassingMidnightWhileReadingTestsLaterRecordsAgainstTheNewDay) {
  // Sessions of today and then of tomorrow, a file of some megabytes, each
  // reading of the clock 100 ms after the one before, the first 150 ms
  // before midnight: today's are taken from the start of the file up to
  // where the reader met midnight, and none after it; tomorrow's from some
  // place on to the end, and none before it; midnight passes while today's
  // are read, so some of both are taken and some of today's are not.
  constexpr int kToday = 40000, kTomorrow = 20000;
  for (Flavour flavour : {Flavour::kW32, Flavour::kOs2}) {
    for (HistoryFormat format : {HistoryFormat::k100, HistoryFormat::k64}) {
      SCOPED_TRACE("flavour " + std::to_string(int(flavour)) + " format " + std::to_string(int(format)));
      histfile::Description d{format, {}};
      for (int id = 1; id <= kToday; ++id) d.entries.push_back(Record(id, kMidnight + 3600));
      for (int id = kToday + 1; id <= kToday + kTomorrow; ++id) d.entries.push_back(Record(id, kMidnight + kDay + 3600));
      test::FixedClock clock(test::At(2026, 12, 22, 23, 59, 59, 850), 100);
      Taken t = Read(histfile::Encode(d), flavour, 0);
      int todayUpTo = 0, tomorrowFrom = kToday + kTomorrow + 1;
      while (t.ids.count(todayUpTo + 1) && todayUpTo < kToday) ++todayUpTo;
      while (t.ids.count(tomorrowFrom - 1) && tomorrowFrom > kToday + 1) --tomorrowFrom;
      EXPECT_GT(todayUpTo, 0);
      EXPECT_LT(todayUpTo, kToday);
      EXPECT_LE(tomorrowFrom, kToday + kTomorrow);
      EXPECT_EQ(t.ids.size(), static_cast<std::size_t>(todayUpTo + (kToday + kTomorrow + 1 - tomorrowFrom)))
          << "a session of today after the first one not taken, or one of tomorrow before the last one not taken";
    }
  }
}

}  // namespace
}  // namespace velt
