#include "history/report_day.h"

#include "platform/clock.h"
#include "util/wrap.h"

namespace velt {

EpochSeconds MidnightOf(Flavour flavour, EpochSeconds now) {
  DateTimeFields t = DecodeDateTime(EpochSecondsToDateTime(flavour, now));
  return WrapSub(now, t.hour * 3600 + t.minute * 60 + t.second);
}

EpochSeconds ReportDayStart(Flavour flavour, EpochSeconds now, std::uint8_t day) {
  return WrapSub(MidnightOf(flavour, now), static_cast<std::int32_t>(day) * 86400);
}

bool IsInReportDayAt(Flavour flavour, EpochSeconds now, std::uint8_t day, EpochSeconds start) {
  std::int64_t midnight = MidnightOf(flavour, now);
  std::int64_t x = WrapAdd(start, static_cast<std::int32_t>(day) * 86400);
  return midnight <= x && x <= midnight + 86400;  // the upper bound does not wrap
}

bool IsInReportDay(Flavour flavour, std::uint8_t day, EpochSeconds start) {
  return IsInReportDayAt(flavour, NowEpochSeconds(flavour), day, start);
}

// Midnight is only worked out anew when the clock shows another second.
ReportDayTest ReportDayTest::WithReading(ReportDayTest test) {
  const EpochSeconds now = EpochSecondsOfReading(test.flavour, platform::ReadLocalClock());
  if (!test.known || now != test.lastNow) {
    test.midnight = MidnightOf(test.flavour, now);
    test.lastNow = now;
    test.known = true;
  }
  test.openFrom = test.midnight;
  test.openTo = test.midnight + 86400;  // the upper bound does not wrap
  return test;
}

}  // namespace velt
