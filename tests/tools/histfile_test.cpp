// The history description that velt-histbuild reads: start forms relative to
// today's midnight, and addresses that must be whole.
#include <gtest/gtest.h>

#include "histbuild/histfile.h"

namespace velt::histfile {
namespace {

// Rounds down to a whole multiple of 86400, giving 1799971200, so each expected value below is a
// plain offset from 00:00:00 UTC.
constexpr std::int32_t kMidnight = 1800000000 - 1800000000 % 86400;

TEST(HistoryDescription, RelativeStartsCountFromTodaysMidnight) {
  // Without a day count the sign applies to the time itself, so T-12:00:00 goes back 43200
  // seconds. With one, it applies to the days alone and the time counts forward: T-2d23:59:59 is
  // -172800 + 86399 = -86401.
  const struct {
    const char* start;
    std::int32_t expected;
  } cases[] = {
      {"T+08:00:00", kMidnight + 8 * 3600},
      {"T-00:00:01", kMidnight - 1},            // one second before today
      {"T-12:00:00", kMidnight - 12 * 3600},    // noon yesterday
      {"T+1d", kMidnight + 86400},
      {"T-1d", kMidnight - 86400},
      {"T-1d08:00:00", kMidnight - 86400 + 8 * 3600},  // 08:00 yesterday
      {"T-1d02:00:00", kMidnight - 86400 + 2 * 3600},
      {"T+1d02:00:00", kMidnight + 86400 + 2 * 3600},
      {"T-2d23:59:59", kMidnight - 2 * 86400 + 86399},
  };
  for (const auto& c : cases) {
    Description d = Parse(std::string("2:5020/1 ") + c.start + " 60\n", kMidnight);
    // Must be fatal, as the next line indexes the first entry.
    ASSERT_EQ(d.entries.size(), 1u) << c.start;
    EXPECT_EQ(d.entries[0].start, c.expected) << c.start;
  }
}

TEST(HistoryDescription, AddressesAreWholeOrAnError) {
  // An address with no point part gets point 0, and a zone may be negative.
  Description d = Parse("2:5020/10 T+1d 1\n2:5020/10.5 T+1d 1\n-1:5030/7 T+1d 1\n", kMidnight);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].address, (CompactAddress{2, 5020, 10, 0}));
  EXPECT_EQ(d.entries[1].address, (CompactAddress{2, 5020, 10, 5}));
  EXPECT_EQ(d.entries[2].address.zone, -1);
  for (const char* bad : {"2:5020/10x", "2:5020/10.", "2:5020/10.5x", "2:5020", "2:5020/70000", "x:1/1"}) {
    try {
      Parse(std::string("# a comment\n") + bad + " T+08:00:00 60\n", kMidnight);
      ADD_FAILURE() << bad << " was taken";
    } catch (const DescriptionError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("line 2: bad address: ") + bad);
    }
  }
}

TEST(HistoryDescription, BadTimesOfDayAreErrors) {
  for (const char* bad : {"T-1d08:00", "T-1d25:00:00", "T+08:61:00", "T+08:00:00x", "T+xd", "T-d08:00:00"}) {
    // The address and last field are valid in the other tests, so the start form is what must
    // throw.
    EXPECT_THROW(Parse(std::string("2:5020/1 ") + bad + " 60\n", kMidnight), DescriptionError) << bad;
  }
}

}  // namespace
}  // namespace velt::histfile
