/*
 * Supplies a settable time in place of the platform clock; a reading returns the stored value
 * first and moves it on by the step afterwards, so the first one is the value as set.
 */
#include "support/fixed_clock.h"

#include <chrono>

namespace velt::test {

platform::ClockReading At(int year, int month, int day, int hour, int minute, int second,
                          int millisecond) {
  return {year, month, day, hour, minute, second, millisecond};
}

platform::ClockReading FixedClock::Read() {
  ++Readings();
  platform::ClockReading r = Current();
  if (Step() != 0) {
    // Move the reading on by the step, carrying into seconds and days.
    using namespace std::chrono;
    sys_days day = sys_days(year(r.year) / r.month / r.day);
    long long ms = ((r.hour * 60LL + r.minute) * 60 + r.second) * 1000 + r.millisecond + Step();
    // From 23:59:59.900 a step of 200 gives 86400100 ms: one day is carried and 100 ms remain.
    day += days(ms / 86400000);
    ms %= 86400000;
    year_month_day ymd(day);
    Current() = {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                 int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000)};
  }
  return r;
}

}  // namespace velt::test
