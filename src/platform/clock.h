// The local clock and the time-zone rules of the system: the platform's part
// of dates and times (the calendar itself lives in util/datetime.h).
#pragma once

#include <cstdint>

namespace velt {

// A local date and time as calendar fields: year (four digits), month (1 to
// 12), day (1 to 31), hour (0 to 23), minute, second (0 to 59), millisecond
// (0 to 999). The clock's readings and the calendar functions of
// util/datetime.h share it.
struct DateTimeFields {
  std::int32_t year = 0, month = 0, day = 0;
  std::int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

}  // namespace velt

namespace velt::platform {

// One reading of the local wall clock: its date and its time of day
// together, to the millisecond. Everything made of a date and a time takes
// both from one reading, so that a value read at midnight never joins the
// date of one day to the time of another.
using ClockReading = DateTimeFields;

// The local wall clock, the one clock of every reading in a run; no time
// zone is applied by callers. A reading never shows an earlier instant than
// one made before it: a clock set back holds until it has caught up.
ClockReading ReadLocalClock();

// Tests replace the clock with their own reading function (nullptr restores).
using ClockSource = ClockReading (*)();
void SetClockSource(ClockSource source);

// The count of seconds on the local clock (since 1970-01-01 00:00:00 local
// time) of the instant `utc` seconds after 1970-01-01 00:00:00 UTC, by the
// system's time-zone rules for that instant, daylight saving included
// (POSIX: the TZ rules, as localtime_r applies them; Windows: the rules of
// that year). An instant the rules cannot place is returned unchanged.
std::int64_t UtcToLocalSeconds(std::int64_t utc);

}  // namespace velt::platform
