#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.h"
#include "support/time_zone.h"

namespace velt {
namespace {

// Seconds since 1970 of a calendar date and time, counted without any zone.
std::int64_t Count(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count() * std::int64_t{86400} +
         h * 3600 + mi * 60 + s;
}

struct Case {
  const char* zone;
  std::int64_t utc;
  std::int64_t local;
};

TEST(UtcToLocalSeconds, FollowsTheRulesInForceAtTheInstant) {
  const Case cases[] = {
      {"UTC", Count(2026, 12, 24, 8, 24, 33), Count(2026, 12, 24, 8, 24, 33)},
      // Not a whole hour, and not today's offset for an instant of 1985.
      {"Asia/Kathmandu", Count(2026, 12, 24, 8, 39, 33), Count(2026, 12, 24, 14, 24, 33)},
      {"Asia/Kathmandu", Count(1985, 6, 1, 0, 0, 0), Count(1985, 6, 1, 5, 30, 0)},
      // Berlin: summer time from 2026-03-29 01:00 UTC (02:00 CET -> 03:00
      // CEST), back on 2026-10-25 01:00 UTC (03:00 CEST -> 02:00 CET).
      {"Europe/Berlin", Count(2026, 3, 29, 0, 59, 59), Count(2026, 3, 29, 1, 59, 59)},
      {"Europe/Berlin", Count(2026, 3, 29, 1, 0, 0), Count(2026, 3, 29, 3, 0, 0)},
      {"Europe/Berlin", Count(2026, 10, 25, 0, 59, 59), Count(2026, 10, 25, 2, 59, 59)},
      {"Europe/Berlin", Count(2026, 10, 25, 1, 0, 0), Count(2026, 10, 25, 2, 0, 0)},
      {"Europe/Berlin", Count(2026, 12, 22, 9, 0, 0), Count(2026, 12, 22, 10, 0, 0)},
      // New York: 2026-03-08 07:00 UTC (02:00 EST -> 03:00 EDT), 2026-11-01
      // 06:00 UTC (02:00 EDT -> 01:00 EST): west of UTC, the count goes down.
      {"America/New_York", Count(2026, 3, 8, 6, 59, 59), Count(2026, 3, 8, 1, 59, 59)},
      {"America/New_York", Count(2026, 3, 8, 7, 0, 0), Count(2026, 3, 8, 3, 0, 0)},
      {"America/New_York", Count(2026, 11, 1, 5, 59, 59), Count(2026, 11, 1, 1, 59, 59)},
      {"America/New_York", Count(2026, 11, 1, 6, 0, 0), Count(2026, 11, 1, 1, 0, 0)},
      // Zones that count leap seconds: the local seconds are those of the
      // zone's own calendar (27 leap seconds by 2017), not count + offset.
      {"right/UTC", Count(2026, 12, 22, 8, 0, 0), Count(2026, 12, 22, 7, 59, 33)},
      {"right/UTC", Count(1972, 6, 30, 23, 59, 59), Count(1972, 6, 30, 23, 59, 59)},
      // The first leap second, 23:59:60, shows as :59, as on the clock.
      {"right/UTC", Count(1972, 7, 1, 0, 0, 0), Count(1972, 6, 30, 23, 59, 59)},
      {"right/UTC", Count(1972, 7, 1, 0, 0, 1), Count(1972, 7, 1, 0, 0, 0)},
      // Beyond a 32-bit count: the conversion itself is not limited.
      {"Europe/Berlin", Count(2040, 7, 1, 12, 0, 0), Count(2040, 7, 1, 14, 0, 0)},
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(platform::UtcToLocalSeconds(c.utc), c.local) << c.zone << " " << c.utc;
  }
}

}  // namespace
}  // namespace velt
