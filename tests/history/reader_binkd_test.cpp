// binkd's histories through the one history reader: the records that real
// binkd wrote, a trailing piece, empty and missing files, and the report day
// of UTC counts at its edges, across both directions of a daylight-saving
// change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "histbuild/histfile.h"
#include "history/reader.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"
#include "support/time_zone.h"

namespace velt {
namespace {

using histfile::Entry;

const HistoryFormatSetting kFdInHistUtc{HistorySource::kFdInHist, TimeBase::kUtc};
const HistoryFormatSetting kFdInHistLocal{HistorySource::kFdInHist, TimeBase::kLocal};
const HistoryFormatSetting kBinlogUtc{HistorySource::kBinlog, TimeBase::kUtc};
const HistoryFormatSetting kBinlogLocal{HistorySource::kBinlog, TimeBase::kLocal};

std::string Fixture(const char* name) {
  return test::ReadFileBytes(std::string(VELT_FIXTURES_DIR) + "/" + name);
}

// Seconds since 1970 of a calendar date and time, counted without any zone.
std::int64_t Count(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count() * std::int64_t{86400} +
         h * 3600 + mi * 60 + s;
}

struct Read {
  HistoryFormat format = HistoryFormat::kNone;
  SessionStore store;
  std::size_t trailingBytes = 0;
};

// Reads the bytes as the file named by PATH: with the clock at `now`.
Read ReadFile(const std::string& bytes, const HistoryFormatSetting& setting, platform::ClockReading now,
              std::uint8_t day = 0, Flavour flavour = Flavour::kW32) {
  test::ScratchDir dir;
  dir.Write("history.his", bytes);
  test::FixedClock clock(now);
  HistoryReader reader;
  Read r;
  r.format = OpenHistory(reader, (dir.path() / "history.his").string(), setting);
  ReadHistory(reader, flavour, day, r.store);
  r.trailingBytes = reader.TrailingBytes();
  CloseHistory(reader);
  return r;
}

struct Stored {
  CompactAddress address;
  EpochSeconds start;
  std::int32_t duration;
  friend bool operator==(const Stored&, const Stored&) = default;
};

std::vector<Stored> Sessions(const SessionStore& store) {
  std::vector<Stored> out;
  for (const NodeHistory& n : store.Nodes()) {
    for (const SessionRecord s : n.sessions) out.push_back({n.address, s.start, s.duration});
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << s.address.zone << ":" << s.address.net << "/" << s.address.node << "." << s.address.point
            << " @" << s.start << " +" << s.duration;
}

constexpr EpochSeconds kKathmandu = 5 * 3600 + 45 * 60;
const CompactAddress kA{2, 5020, 77, 0};
const CompactAddress kB{2, 463, 68, 5};

TEST(ReaderBinkd, TheSessionsBinkdWroteOnTheLocalClock) {
  test::ScopedTimeZone zone("Asia/Kathmandu");
  const auto today = test::At(2026, 12, 24, 15, 0, 0);
  const std::string fd = Fixture("binkd-fdinhist.bin");
  const std::string bl = Fixture("binkd-binlog.bin");
  // The fixture's counts are UTC; binkd logged the sessions at 14:24:33-35.
  const EpochSeconds t0 = 1798101573 + kKathmandu;
  ASSERT_EQ(t0 % 86400, 14 * 3600 + 24 * 60 + 33);

  struct Case {
    const char* what;
    const std::string& bytes;
    HistoryFormatSetting setting;
    HistoryFormat format;
    std::vector<Stored> sessions;  // in store order: by node, then file order
  };
  const Case cases[] = {
      // Every fdinhist record is a session, the failed call too.
      {"fdinhist utc", fd, kFdInHistUtc, HistoryFormat::kFdInHist,
       {{kA, t0, 0}, {kA, t0 + 2, 0}, {kB, t0 + 1, 0}}},
      // binlog: the incoming sessions that succeeded, not the failed call
      // (status 3) nor our own call (status 1).
      {"binlog utc", bl, kBinlogUtc, HistoryFormat::kBinlog, {{kA, t0, 0}, {kB, t0 + 1, 0}}},
      // Read as local counts, the same bytes are 08:39 of the same day.
      {"fdinhist local", fd, kFdInHistLocal, HistoryFormat::kFdInHist,
       {{kA, t0 - kKathmandu, 0}, {kA, t0 - kKathmandu + 2, 0}, {kB, t0 - kKathmandu + 1, 0}}},
      {"binlog local", bl, kBinlogLocal, HistoryFormat::kBinlog,
       {{kA, t0 - kKathmandu, 0}, {kB, t0 - kKathmandu + 1, 0}}},
  };
  for (const Case& c : cases) {
    const Read r = ReadFile(c.bytes, c.setting, today);
    EXPECT_EQ(r.format, c.format) << c.what;
    EXPECT_EQ(Sessions(r.store), c.sessions) << c.what;
    EXPECT_EQ(r.trailingBytes, 0u) << c.what;
    // A piece of the next record that binkd is still writing is no session.
    for (std::size_t piece : {std::size_t{1}, RecordSize(c.format) - 1}) {
      const Read t = ReadFile(c.bytes + c.bytes.substr(0, piece), c.setting, today);
      EXPECT_EQ(Sessions(t.store), c.sessions) << c.what << " + " << piece;
      EXPECT_EQ(t.trailingBytes, piece) << c.what;
    }
    // Another day: nothing.
    EXPECT_TRUE(ReadFile(c.bytes, c.setting, test::At(2026, 12, 26, 15)).store.Empty()) << c.what;
  }
  // Without HISTORY_FORMAT: binkd's files have no leading word velt knows.
  EXPECT_EQ(ReadFile(fd, {}, today).format, HistoryFormat::kNone);
  EXPECT_EQ(ReadFile(bl, {}, today).format, HistoryFormat::kNone);
}

TEST(ReaderBinkd, EmptyMissingAndUnreadableFiles) {
  for (HistoryFormatSetting setting : {kFdInHistUtc, kBinlogLocal}) {
    const Read empty = ReadFile("", setting, test::At(2026, 12, 22, 10));
    EXPECT_NE(empty.format, HistoryFormat::kNone);  // an ordinary run with an empty day
    EXPECT_TRUE(empty.store.Empty());
    const Read piece = ReadFile(std::string(5, '\x02'), setting, test::At(2026, 12, 22, 10));
    EXPECT_NE(piece.format, HistoryFormat::kNone);
    EXPECT_TRUE(piece.store.Empty());
    EXPECT_EQ(piece.trailingBytes, 5u);

    test::ScratchDir dir;
    HistoryReader reader;
    EXPECT_EQ(OpenHistory(reader, (dir.path() / "missing.his").string(), setting), HistoryFormat::kNone);
    CloseHistory(reader);
    EXPECT_EQ(OpenHistory(reader, dir.path().string(), setting), HistoryFormat::kNone);  // a directory
    CloseHistory(reader);
  }
}

// A binlog file of incoming sessions at the given UTC counts, behind a
// thousand older ones (so that the reader rules out records by the block's
// clock reading, before any conversion).
std::string UtcBinlog(const std::vector<std::int64_t>& utcStarts) {
  std::string bytes;
  Entry old;
  old.address = {2, 5020, 9, 0};
  for (int i = 0; i < 1000; ++i) {
    old.start = static_cast<std::int32_t>(Count(2026, 1, 1) + i * 3600);
    bytes += histfile::Record(HistoryFormat::kBinlog, old);
  }
  Entry e;
  e.address = {2, 5020, 1, 0};
  e.duration = 10;
  for (std::int64_t s : utcStarts) {
    e.start = static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
    bytes += histfile::Record(HistoryFormat::kBinlog, e);
  }
  return bytes;
}

TEST(ReaderBinkd, TheReportDayOfUtcCountsAtItsEdges) {
  struct Case {
    const char* zone;
    platform::ClockReading now;  // local
    std::uint8_t day;
    std::int64_t firstUtc, lastUtc;  // local 00:00:00 of the report day and of the day after
  };
  const Case cases[] = {
      {"Asia/Kathmandu", test::At(2026, 12, 22, 10), 0, Count(2026, 12, 21, 18, 15), Count(2026, 12, 22, 18, 15)},
      {"Asia/Kathmandu", test::At(2026, 12, 23, 0, 5), 1, Count(2026, 12, 21, 18, 15), Count(2026, 12, 22, 18, 15)},
      {"America/New_York", test::At(2026, 12, 22, 23, 59), 0, Count(2026, 12, 22, 5), Count(2026, 12, 23, 5)},
      // Autumn, Berlin: a day of 25 hours (CEST until 03:00, then CET).
      {"Europe/Berlin", test::At(2026, 10, 25, 10), 0, Count(2026, 10, 24, 22), Count(2026, 10, 25, 23)},
      // Spring, Berlin: a day of 23 hours (CET until 02:00, then CEST).
      {"Europe/Berlin", test::At(2026, 3, 29, 10), 0, Count(2026, 3, 28, 23), Count(2026, 3, 29, 22)},
      // New York, the nights of both changes.
      {"America/New_York", test::At(2026, 3, 8, 12), 0, Count(2026, 3, 8, 5), Count(2026, 3, 9, 4)},
      {"America/New_York", test::At(2026, 11, 1, 12), 0, Count(2026, 11, 1, 4), Count(2026, 11, 2, 5)},
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.zone);
    const std::vector<std::int64_t> starts = {c.firstUtc - 1, c.firstUtc, c.firstUtc + 1, c.lastUtc - 1,
                                              c.lastUtc, c.lastUtc + 1};
    const Read r = ReadFile(UtcBinlog(starts), kBinlogUtc, c.now, c.day);
    std::vector<EpochSeconds> taken;
    for (const Stored& s : Sessions(r.store)) taken.push_back(s.start);
    const auto local = [&](std::int64_t utc) { return static_cast<EpochSeconds>(platform::UtcToLocalSeconds(utc)); };
    // Both bounds are inclusive; the local starts are 00:00:00 of both days.
    const std::vector<EpochSeconds> expected = {local(c.firstUtc), local(c.firstUtc + 1), local(c.lastUtc - 1),
                                                local(c.lastUtc)};
    EXPECT_EQ(taken, expected) << c.zone << " day " << int(c.day) << " " << c.now.year << "-" << c.now.month
                               << "-" << c.now.day;
    EXPECT_EQ(local(c.firstUtc) % 86400, 0) << c.zone;
    EXPECT_EQ(local(c.lastUtc) % 86400, 0) << c.zone;
  }
}

// Counts on both sides of the report day, a zone's offset and a day from
// its bounds and at the 32-bit limits, in runs of nine, so that the groups
// of records that the reader rules out at once hold one count or two: each
// record is taken exactly when its own local start lies in the report day.
TEST(ReaderBinkd, EveryCountNearTheDayIsTestedAsOnItsOwn) {
  test::ScopedTimeZone zone("Asia/Kathmandu");
  const platform::ClockReading now = test::At(2026, 12, 22, 10);
  const std::int64_t first = Count(2026, 12, 21, 18, 15), last = Count(2026, 12, 22, 18, 15);
  std::vector<std::int64_t> counts = {0, 1, INT32_MAX - 1, INT32_MAX, std::int64_t{INT32_MAX} + 1, UINT32_MAX};
  for (const std::int64_t bound : {first, last}) {
    for (const std::int64_t d : {-86401, -86400, -20700, -3600, -2, -1, 0, 1, 2, 3600, 20700, 86400, 86401}) {
      counts.push_back(bound + d);
    }
  }
  for (const HistoryFormatSetting& setting : {kBinlogUtc, kBinlogLocal}) {
    std::string bytes;
    std::vector<int> expected;
    for (int id = 1; id <= 20000; ++id) {
      Entry e;
      e.address = {2, static_cast<std::int16_t>(id / 10000), static_cast<std::int16_t>(id % 10000), 0};
      const auto count = static_cast<std::uint32_t>(counts[static_cast<std::size_t>(id / 9 * 7) % counts.size()]);
      e.start = static_cast<std::int32_t>(count);
      e.duration = 10;
      bytes += histfile::Record(HistoryFormat::kBinlog, e);
      const std::optional<EpochSeconds> local = binkd::LocalStart(count, setting.timeBase);
      if (local && IsInReportDayAt(Flavour::kW32, static_cast<EpochSeconds>(Count(2026, 12, 22, 10)), 0, *local)) {
        expected.push_back(id);
      }
    }
    const Read r = ReadFile(bytes, setting, now);
    std::vector<int> taken;
    for (const Stored& st : Sessions(r.store)) taken.push_back(st.address.net * 10000 + st.address.node);
    std::sort(taken.begin(), taken.end());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(taken, expected) << (setting.timeBase == TimeBase::kUtc ? "UTC" : "LOCAL");
  }
}

// A session taken, by the number of its record and as the store holds it.
struct Taken {
  int id;
  EpochSeconds start;
  std::int32_t zoneOffset;
  friend bool operator==(const Taken&, const Taken&) = default;
};
std::ostream& operator<<(std::ostream& os, const Taken& t) {
  return os << "#" << t.id << " @" << t.start << " zone " << t.zoneOffset;
}

// Counts second by second around the report day's bounds and the change of
// a zone's offset, each in a run of 1 to 9 records, so that the groups the
// reader takes at once start and end anywhere: each record gets the local
// start and zone offset that its own count gives, and is taken exactly when
// that start lies in the report day.
TEST(ReaderBinkd, GroupsAcrossTheDaysBoundsAndAChangeOfOffsetTakeWhatEachRecordWould) {
  struct Case {
    const char* zone;
    platform::ClockReading now;  // local
    std::int64_t firstUtc, lastUtc, changeUtc;
  };
  const Case cases[] = {
      {"Europe/Berlin", test::At(2026, 10, 25, 10), Count(2026, 10, 24, 22), Count(2026, 10, 25, 23),
       Count(2026, 10, 25, 1)},
      {"Europe/Berlin", test::At(2026, 3, 29, 10), Count(2026, 3, 28, 23), Count(2026, 3, 29, 22),
       Count(2026, 3, 29, 1)},
      {"America/New_York", test::At(2026, 3, 8, 12), Count(2026, 3, 8, 5), Count(2026, 3, 9, 4), Count(2026, 3, 8, 7)},
      {"America/New_York", test::At(2026, 11, 1, 12), Count(2026, 11, 1, 4), Count(2026, 11, 2, 5),
       Count(2026, 11, 1, 6)},
      // Lord Howe moves its clock by half an hour, in the middle of an hour of UTC.
      {"Australia/Lord_Howe", test::At(2026, 10, 4, 10), Count(2026, 10, 3, 13, 30), Count(2026, 10, 4, 13),
       Count(2026, 10, 3, 15, 30)},
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.zone);
    const auto now = static_cast<EpochSeconds>(Count(c.now.year, c.now.month, c.now.day, c.now.hour, c.now.minute));
    // Each file again after 1 to 7 records of no day, so that every count
    // meets every place in a group.
    for (const HistoryFormatSetting& setting : {kBinlogUtc, kFdInHistUtc, kBinlogLocal})
      for (int pad = 0; pad < 8; ++pad) {
        const HistoryFormat format =
            setting.source == HistorySource::kBinlog ? HistoryFormat::kBinlog : HistoryFormat::kFdInHist;
        std::string bytes;
        std::vector<Taken> expected;
        int id = 0, run = 0;
        for (int k = 0; k < pad; ++k) {
          Entry e;
          e.address = {1, 1, static_cast<std::int16_t>(k + 1), 0};
          e.start = static_cast<std::int32_t>(c.firstUtc - 10 * 86400);
          bytes += histfile::Record(format, e);
        }
        for (const std::int64_t around : {c.firstUtc, c.changeUtc, c.lastUtc}) {
          for (std::int64_t count = around - 40; count <= around + 40; ++count) {
            for (int k = 0; k <= run % 9; ++k) {
              ++id;
              Entry e;
              e.address = {2, static_cast<std::int16_t>(id / 10000), static_cast<std::int16_t>(id % 10000), 0};
              e.start = static_cast<std::int32_t>(count);
              e.duration = 10;
              bytes += histfile::Record(format, e);
              const std::optional<EpochSeconds> local =
                  binkd::LocalStart(static_cast<std::uint32_t>(count), setting.timeBase);
              if (local && IsInReportDayAt(Flavour::kW32, now, 0, *local)) {
                expected.push_back({id, *local, static_cast<std::int32_t>(*local - count)});
              }
            }
            ++run;
          }
        }
        const Read r = ReadFile(bytes, setting, c.now);
        std::vector<Taken> taken;
        for (const NodeHistory& n : r.store.Nodes()) {
          for (const SessionRecord st : n.sessions) {
            taken.push_back({n.address.net * 10000 + n.address.node, st.start, st.zoneOffset});
          }
        }
        ASSERT_GT(expected.size(), 100u);
        const std::string where = std::string(c.zone) + " " + std::to_string(c.now.month) +
                                  (setting.timeBase == TimeBase::kUtc ? " UTC" : " LOCAL") +
                                  (format == HistoryFormat::kBinlog ? " binlog" : " fdinhist") + " after " +
                                  std::to_string(pad);
        ASSERT_EQ(taken.size(), expected.size()) << where;
        for (std::size_t i = 0; i < taken.size(); ++i) {
          ASSERT_EQ(taken[i], expected[i]) << where;
        }
      }
  }
}

// A link pauses 600 s across the night daylight saving ends in Berlin
// (00:50-00:55 and 01:05-01:06 UTC: 02:50-02:55 CEST, then 02:05-02:06 CET)
// and 60 s across the night it begins (00:58-00:59 UTC, 01:58-01:59 CET, and
// 01:00-01:01 UTC, 03:00-03:01 CEST). UTC counts keep the zone's offset of
// each start in the store, so that the pause is the true one while the starts
// are local; local counts (a stock binkd writes the wall clock) give the
// pause of the local clock.
TEST(ReaderBinkd, ThePauseAcrossADaylightSavingChange) {
  test::ScopedTimeZone zone("Europe/Berlin");
  struct Night {
    const char* name;
    platform::ClockReading now;
    std::int64_t firstUtc, secondUtc;
    std::int32_t firstLength;
    std::int64_t firstOffset, secondOffset;  // east of UTC
    std::int32_t truePause, localPause;
  };
  const Night nights[] = {
      {"autumn", test::At(2026, 10, 25, 10), Count(2026, 10, 25, 0, 50), Count(2026, 10, 25, 1, 5), 300, 7200, 3600,
       600, -3000},
      {"spring", test::At(2026, 3, 29, 10), Count(2026, 3, 29, 0, 58), Count(2026, 3, 29, 1, 0), 60, 3600, 7200, 60,
       3660},
  };
  for (const Night& n : nights) {
    for (HistoryFormat f : {HistoryFormat::kFdInHist, HistoryFormat::kBinlog}) {
      for (TimeBase base : {TimeBase::kUtc, TimeBase::kLocal}) {
        const bool utc = base == TimeBase::kUtc;
        const std::string where = std::string(n.name) + (f == HistoryFormat::kBinlog ? " binlog" : " fdinhist") +
                                  (utc ? " utc" : " local");
        const std::int64_t counts[] = {utc ? n.firstUtc : n.firstUtc + n.firstOffset,
                                       utc ? n.secondUtc : n.secondUtc + n.secondOffset};
        std::string bytes;
        Entry e;
        e.address = kA;
        for (int i = 0; i < 2; ++i) {
          e.start = static_cast<std::int32_t>(counts[i]);
          e.duration = i == 0 ? n.firstLength : 60;
          bytes += histfile::Record(f, e);
        }
        const HistoryFormatSetting setting{
            f == HistoryFormat::kBinlog ? HistorySource::kBinlog : HistorySource::kFdInHist, base};
        const Read r = ReadFile(bytes, setting, n.now);
        ASSERT_EQ(r.store.Nodes().size(), 1u) << where;
        const NodeSessions s = r.store.Nodes()[0].sessions;
        ASSERT_EQ(s.size(), 2u) << where;
        // The same local starts either way: the report day and every text.
        EXPECT_EQ(s[0].start, n.firstUtc + n.firstOffset) << where;
        EXPECT_EQ(s[1].start, n.secondUtc + n.secondOffset) << where;
        EXPECT_EQ(s[0].zoneOffset, utc ? n.firstOffset : 0) << where;
        EXPECT_EQ(s[1].zoneOffset, utc ? n.secondOffset : 0) << where;
        EXPECT_EQ(SessionPause(s[0], s[1]), utc ? n.truePause : n.localPause) << where;
      }
    }
  }
}

TEST(ReaderBinkd, CountsBeyondALocalCountOfSecondsAreNoSession) {
  test::ScopedTimeZone zone("Asia/Kathmandu");
  // The clock stops at 2038-01-19 03:14:07; records of that day beyond the
  // last local count (UTC counts that the zone's offset pushes past it, and
  // unsigned counts beyond 2^31) lie in no report day.
  const auto now = test::At(2038, 1, 19, 3, 0, 0);
  const Read r = ReadFile(UtcBinlog({0x7FFFFFFF - kKathmandu, 0x7FFFFFFF - kKathmandu + 1, 0x80000000LL,
                                     0xFFFFFFFFLL}),
                          kBinlogUtc, now);
  EXPECT_EQ(Sessions(r.store), (std::vector<Stored>{{{2, 5020, 1, 0}, 0x7FFFFFFF, 10}}));
}

}  // namespace
}  // namespace velt
