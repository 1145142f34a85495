#include "history/binkd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include <string>
#include <vector>

#include "history/formats.h"
#include "support/test_support.h"
#include "support/time_zone.h"

namespace velt {
namespace {

// Records that real binkd wrote (tests/history/fixtures/binkd-fixture.md).
std::string Fixture(const char* name) {
  return test::ReadFileBytes(std::string(VELT_FIXTURES_DIR) + "/" + name);
}

const std::uint8_t* Bytes(const std::string& s, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + offset;
}

// The text of a zero-padded field: up to its first zero byte.
std::string Text(const std::uint8_t* field, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(field), std::find(field, field + size, 0) - field);
}

// The fields that the system does not read are checked at their offsets in
// the layout, against what binkd wrote.

TEST(BinkdFdInHist, DecodesTheRecordsBinkdWrote) {
  using F = FdInHist;
  constexpr std::size_t kRecordSize = F::kRecordSize;
  const std::string file = Fixture("binkd-fdinhist.bin");
  ASSERT_EQ(file.size(), 3 * kRecordSize);
  struct Expected {
    CompactAddress address;
    std::uint32_t start, end;
    const char* name;
    const char* location;
    std::uint32_t received, sent;
  };
  const Expected expected[] = {
      {{2, 5020, 77, 0}, 1798101573, 1798101573, "Caller A", "Kathmandu", 1234, 300},
      {{2, 463, 68, 5}, 1798101574, 1798101574, "Point B", "Kyiv", 0, 0},
      {{2, 5020, 77, 0}, 1798101575, 1798101575, "Caller A", "Kathmandu", 0, 0},  // wrong password
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::uint8_t* p = Bytes(file, i * kRecordSize);
    const HistoryRecord r = F::Decode(p);
    const Expected& e = expected[i];
    EXPECT_EQ(r.address, e.address) << i;
    EXPECT_EQ(Text(p + F::kDomain, F::kDomainSize), "fidonet") << i;
    EXPECT_EQ(static_cast<std::uint32_t>(r.start), e.start) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kEnd), e.end) << i;
    EXPECT_EQ(r.duration, static_cast<std::int32_t>(e.end - e.start)) << i;
    EXPECT_TRUE(F::Test(p)) << i;
    EXPECT_EQ(Text(p + F::kRemoteName, F::kRemoteNameSize), e.name) << i;
    EXPECT_EQ(Text(p + F::kLocation, F::kLocationSize), e.location) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kReceived), e.received) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kSent), e.sent) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kCost), 0u) << i;
  }
}

TEST(BinkdBinlog, DecodesTheRecordsBinkdWroteAndTakesOnlyIncomingSuccesses) {
  using F = Binlog;
  constexpr std::size_t kRecordSize = F::kRecordSize;
  constexpr std::uint16_t kIncomingDone = F::kIncomingDone, kFailed = F::kFailed, kOutgoingDone = F::kOutgoingDone;
  const std::string file = Fixture("binkd-binlog.bin");
  ASSERT_EQ(file.size(), 4 * kRecordSize);
  struct Expected {
    CompactAddress address;
    std::uint32_t start;
    std::uint32_t received, sent;
    int filesReceived, filesSent;
    std::uint16_t status;
    bool taken;
  };
  const Expected expected[] = {
      {{2, 5020, 77, 0}, 1798101573, 1234, 300, 1, 1, kIncomingDone, true},
      {{2, 463, 68, 5}, 1798101574, 0, 0, 0, 0, kIncomingDone, true},
      {{2, 5020, 77, 0}, 1798101575, 0, 0, 0, 0, kFailed, false},
      {{2, 5020, 77, 0}, 1798101576, 0, 0, 0, 0, kOutgoingDone, false},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::uint8_t* p = Bytes(file, i * kRecordSize);
    const HistoryRecord r = F::Decode(p);
    const Expected& e = expected[i];
    EXPECT_EQ(r.address, e.address) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(r.start), e.start) << i;
    EXPECT_EQ(r.duration, 0) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kReceived), e.received) << i;
    EXPECT_EQ(DecodeFixed32(p + F::kSent), e.sent) << i;
    EXPECT_EQ(p[F::kFilesReceived], e.filesReceived) << i;
    EXPECT_EQ(p[F::kFilesSent], e.filesSent) << i;
    EXPECT_EQ(r.status, e.status) << i;
    EXPECT_EQ(F::Test(p), e.taken) << i;
  }
}

TEST(BinkdRecords, FieldsAtTheirOffsetsWithFullRanges) {
  // Every byte distinct where it matters: a field read from the wrong offset
  // or with the wrong width shows.
  std::uint8_t fd[FdInHist::kRecordSize] = {};
  const std::uint8_t head[] = {0xFF, 0xFF, 0x34, 0x12, 0x01, 0x80, 0x05, 0x00};
  std::copy(std::begin(head), std::end(head), fd);
  const std::uint8_t times[] = {0x10, 0x00, 0x00, 0x80, 0x0F, 0x00, 0x00, 0x00};  // start 2^31+16, end 15
  std::copy(std::begin(times), std::end(times), fd + FdInHist::kStart);
  fd[FdInHist::kRemoteName + 31] = 'x';
  fd[FdInHist::kCost + 3] = 0xAB;
  const HistoryRecord r = FdInHist::Decode(fd);
  EXPECT_EQ(r.address, (CompactAddress{-1, 0x1234, -32767, 5}));
  EXPECT_EQ(static_cast<std::uint32_t>(r.start), 0x80000010u);
  EXPECT_EQ(r.duration, static_cast<std::int32_t>(0x7FFFFFFF));  // 15 - (2^31 + 16), wrapped

  std::uint8_t bl[Binlog::kRecordSize] = {};
  const std::uint8_t dur[] = {0xFE, 0xFF, 0xFF, 0xFF};  // -2
  std::copy(std::begin(dur), std::end(dur), bl + Binlog::kDuration);
  bl[Binlog::kFilesReceived] = 0xFF;
  bl[Binlog::kFilesSent] = 7;
  bl[Binlog::kStatus] = 2;
  bl[Binlog::kStatus + 1] = 1;  // 0x0102: not the status 2
  const HistoryRecord b = Binlog::Decode(bl);
  EXPECT_EQ(b.duration, -2);
  EXPECT_EQ(b.status, 0x0102);
  EXPECT_FALSE(Binlog::Test(bl));
}

TEST(BinkdLocalStart, UtcCountsTurnedIntoLocalTimeLocalCountsKept) {
  test::ScopedTimeZone zone("Asia/Kathmandu");
  // The first fixture session: binkd logged it at 14:24:33 local time.
  const auto utc = binkd::LocalStart(1798101573, TimeBase::kUtc);
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(*utc, 1798101573 + 5 * 3600 + 45 * 60);
  EXPECT_EQ(*utc % 86400, 14 * 3600 + 24 * 60 + 33);
  EXPECT_EQ(binkd::LocalStart(1798101573, TimeBase::kLocal), EpochSeconds{1798101573});

  // Counts beyond the last local second of a 32-bit count lie in no report day.
  EXPECT_EQ(binkd::LocalStart(0x7FFFFFFFu, TimeBase::kLocal), EpochSeconds{0x7FFFFFFF});
  EXPECT_FALSE(binkd::LocalStart(0x80000000u, TimeBase::kLocal).has_value());
  EXPECT_FALSE(binkd::LocalStart(0x7FFFFFFFu, TimeBase::kUtc).has_value());  // east of UTC
  EXPECT_FALSE(binkd::LocalStart(0xFFFFFFFFu, TimeBase::kUtc).has_value());
  {
    test::ScopedTimeZone west("America/New_York");
    EXPECT_EQ(binkd::LocalStart(0x7FFFFFFFu, TimeBase::kUtc), EpochSeconds{0x7FFFFFFF - 5 * 3600});
  }
}

}  // namespace
}  // namespace velt

namespace velt {
namespace {

// Counts turned by the hour give what a conversion of each count gives:
// every second around each change of offset in 2026 (on the hour, at half
// past, the half-hour shift of Lord Howe Island), and counts taken at
// random over the years, in turn and back and forth.
TEST(BinkdUtcHours, GiveTheLocalStartOfEachCount) {
  for (const char* name : {"Europe/Berlin", "America/New_York", "America/St_Johns", "Australia/Lord_Howe",
                           "Asia/Kolkata", "UTC"}) {
    SCOPED_TRACE(name);
    test::ScopedTimeZone zone(name);
    const std::uint32_t from = 1767225600;  // 2026-01-01 00:00:00 UTC
    std::vector<std::uint32_t> changes;
    std::optional<EpochSeconds> last = binkd::LocalStart(from, TimeBase::kUtc);
    for (std::uint32_t t = from + 1800; t < from + 366u * 86400; t += 1800) {
      const std::optional<EpochSeconds> now = binkd::LocalStart(t, TimeBase::kUtc);
      if (*now - *last != 1800) changes.push_back(t);
      last = now;
    }
    EXPECT_EQ(changes.size(), std::string(name).find('/') == std::string::npos || std::string(name) == "Asia/Kolkata"
                                  ? 0u
                                  : 2u);
    binkd::UtcHours hours;
    for (const std::uint32_t change : changes) {
      for (std::uint32_t t = change - 3 * 3600; t < change + 2 * 3600; ++t) {
        ASSERT_EQ(hours.LocalStart(t), binkd::LocalStart(t, TimeBase::kUtc)) << t;
      }
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
      const std::uint32_t t = static_cast<std::uint32_t>(rng());
      ASSERT_EQ(hours.LocalStart(t), binkd::LocalStart(t, TimeBase::kUtc)) << t;
    }
  }
}

}  // namespace
}  // namespace velt
