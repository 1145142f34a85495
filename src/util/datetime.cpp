/*
 * Converts between counts of seconds, day-and-fraction values and calendar fields, and writes them
 * as text. Two calendars do the work: the Gregorian one of std::chrono, and for the os2 flavour
 * integer arithmetic in four-year cycles from 1980. The functions that go from counts or readings
 * by flavour choose between them, and before 1980 os2 takes the Gregorian path too. The texts of a
 * count pass through a LocalDateTime and are then split into fields, so they show whatever
 * precision the flavour's path keeps.
 */
#include "util/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/clock.h"
#include "util/failure.h"

namespace velt {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMsPerDay = 86400000;
constexpr EpochSeconds kOs2CalendarStart = 315532800;  // 1980-01-01 00:00:00

// Must agree with kUnixEpoch: 1970-01-01 lies 25569 days after this day.
const chr::sys_days kDayZero = chr::sys_days(chr::year(1899) / 12 / 30);

std::int64_t RoundedMilliseconds(LocalDateTime value) {
  return static_cast<std::int64_t>(std::llround(value * static_cast<double>(kMsPerDay)));
}

EpochSeconds ClampToEpoch(std::int64_t v) {
  if (v > std::numeric_limits<EpochSeconds>::max()) return std::numeric_limits<EpochSeconds>::max();
  if (v < std::numeric_limits<EpochSeconds>::min()) return std::numeric_limits<EpochSeconds>::min();
  return static_cast<EpochSeconds>(v);
}

// Counts in cycles of 1461 days (126230400 seconds), each beginning with its leap year. That
// matches the Gregorian calendar from 1980 until February 2100, which the cycle takes for a leap
// year. The fields are not checked.
std::int64_t Os2EpochSeconds(const DateTimeFields& f) {
  std::int64_t y = f.year - 1980;
  std::int64_t days = f.day - 1;
  for (int m = 1; m < f.month && m <= 12; ++m) days += kDaysInMonth[m - 1];
  if (f.month > 2 && f.year % 4 == 0) days += 1;
  // The extra 86400 is the leap day of the cycle's first year, already past in the other three:
  // 1981-01-01 has y = 1 and days = 0 and gives 347155200.
  return 315532800 + (y / 4) * 126230400 + (y % 4) * 31536000 + (y % 4 != 0 ? 86400 : 0) +
         days * 86400 + std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
}

}  // namespace

// Unlike EncodeDate this refuses no day: one past the end of its month runs on into the next, so
// 31 April counts as 1 May.
std::int64_t CivilSeconds(int year, int month, int day, int hour, int minute, int second) {
  auto days = chr::sys_days(chr::year(year) / month / day).time_since_epoch().count();
  return days * std::int64_t{86400} + hour * 3600 + minute * 60 + second;
}

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

LocalDateTime EncodeDate(int year, int month, int day) {
  // The ranges are tested before chrono sees the numbers, because its month and day types hold
  // only small unsigned values. The ok() test below then catches days the month lacks, such as 31
  // April.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    ThrowConvertError("Invalid argument to date encode");
  }
  chr::year_month_day ymd{chr::year(year), chr::month(static_cast<unsigned>(month)),
                          chr::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) ThrowConvertError("Invalid argument to date encode");
  return static_cast<double>((chr::sys_days(ymd) - kDayZero).count());
}

LocalDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    ThrowConvertError("Invalid argument to time encode");
  }
  // Summed as whole milliseconds and divided once, so noon is exactly 0.5 and the result stays
  // below 1.
  std::int64_t ms = ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + millisecond;
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

DateTimeFields DecodeDateTime(LocalDateTime value) {
  const std::int64_t rounded = RoundedMilliseconds(value);
  // Rounding down keeps the time of day from going negative before day zero: -0.25 is -21600000
  // ms, which becomes day -1 with 64800000 ms left, 18:00 on 1899-12-29.
  const std::int64_t days = FloorDiv(rounded, kMsPerDay);
  const std::int64_t ms = rounded - days * kMsPerDay;
  chr::year_month_day ymd{kDayZero + chr::days(days)};
  DateTimeFields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.hour = static_cast<int>(ms / 3600000);
  f.minute = static_cast<int>(ms / 60000 % 60);
  f.second = static_cast<int>(ms / 1000 % 60);
  f.millisecond = static_cast<int>(ms % 1000);
  return f;
}

LocalDateTime EncodeDateTime(const DateTimeFields& f) {
  return EncodeDate(f.year, f.month, f.day) + EncodeTime(f.hour, f.minute, f.second, f.millisecond);
}

// ---- the os2 calendar: 1980 on, four-year cycles, DOS packed words ----------

DateTimeFields EpochSecondsToFields(EpochSeconds s) {
  // Needs s at or after the start of 1980; a negative r would give negative remainders in the
  // fields below.
  std::int64_t r = std::int64_t{s} - kOs2CalendarStart;
  DateTimeFields f{};
  f.second = static_cast<std::int32_t>(r % 60);
  r /= 60;
  f.minute = static_cast<std::int32_t>(r % 60);
  r /= 60;
  // From here r counts hours. A cycle has 35064 of them, 8784 in its leap year and 8760 in each
  // other year: r = 8784 leaves h = 0 in 1981.
  std::int64_t year = (r / 35064) * 4 + 1980;
  std::int64_t h = r % 35064;
  if (h >= 8784) {
    h -= 8784;
    year += 1 + h / 8760;
    h %= 8760;
  }
  f.year = static_cast<std::int32_t>(year);
  f.hour = static_cast<std::int32_t>(h % 24);
  std::int64_t d = h / 24 + 1;
  // kDaysInMonth gives February 28 days, so day 60 of a leap year is answered directly and later
  // days move back by one: day 61 becomes 60, which the loop turns into 1 March.
  if (year % 4 == 0) {
    if (d == 60) {
      f.month = 2;
      f.day = 29;
      return f;
    }
    if (d > 60) d -= 1;
  }
  int month = 1;
  while (month <= 12 && kDaysInMonth[month - 1] < d) {
    d -= kDaysInMonth[month - 1];
    ++month;
  }
  f.month = month;
  f.day = static_cast<std::int32_t>(d);
  return f;
}

DosDateTime PackDosDateTime(const DateTimeFields& f) {
  auto date = static_cast<std::uint32_t>((f.year - 1980) * 512 + f.month * 32 + f.day);
  auto time = static_cast<std::uint32_t>(f.hour * 2048 + f.minute * 32 + f.second / 2);
  return {static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time)};
}

// The trip through the packed words halves the seconds, so the value has two-second steps:
// 13:45:37 comes back as 13:45:36.
LocalDateTime FieldsToDateTime(const DateTimeFields& f) {
  DosDateTime dos = PackDosDateTime(f);
  int year = dos.date / 512 + 1980, month = (dos.date / 32) % 16, day = dos.date % 32;
  int hour = dos.time / 2048, minute = (dos.time / 32) % 64, second = (dos.time % 32) * 2;
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// Keeps the low 32 bits, so a count past the range wraps round, where EpochSecondsOfReading clamps
// it.
EpochSeconds FieldsToEpochSeconds(const DateTimeFields& f) {
  return static_cast<EpochSeconds>(static_cast<std::uint32_t>(Os2EpochSeconds(f)));
}

// ---- seconds and date-times --------------------------------------------------

LocalDateTime EpochSecondsToDateTime(Flavour flavour, EpochSeconds s) {
  // Before 1980 the os2 calendar has no fields; such counts convert exactly.
  if (flavour == Flavour::kOs2 && s >= kOs2CalendarStart) {
    return FieldsToDateTime(EpochSecondsToFields(s));
  }
  return kUnixEpoch + static_cast<double>(s) / 86400.0;
}

EpochSeconds DateTimeToEpochSeconds(LocalDateTime d) {
  // Rounded to the millisecond before the cut, or a whole second held as slightly less in floating
  // point would lose a full second.
  std::int64_t ms = RoundedMilliseconds(d - kUnixEpoch);
  return ClampToEpoch(ms / 1000);  // cut toward zero
}

EpochSeconds EpochSecondsOfReading(Flavour flavour, const DateTimeFields& c) {
  if (flavour == Flavour::kOs2 && c.year >= 1980) {
    return ClampToEpoch(Os2EpochSeconds(c));  // the millisecond dropped
  }
  // The reading as a date-time value to the millisecond, cut toward zero:
  // half a second before 1970 is second 0, not -1.
  return DateTimeToEpochSeconds(EncodeDateTime(c));
}

EpochSeconds NowEpochSeconds(Flavour flavour) {
  return EpochSecondsOfReading(flavour, platform::ReadLocalClock());
}

// ---- the clock -----------------------------------------------------------------

namespace {
ShortText TwoDigits(int v) { return PadLeft(IntToText(v), '0', 2); }
}  // namespace

ShortText FidoDateText(const DateTimeFields& c) {
  ShortText text = TwoDigits(c.day);
  text += ' ';
  // A month outside 1 to 12 takes the first name, which keeps the index inside the table.
  text += kMonthNames[(c.month >= 1 && c.month <= 12) ? c.month - 1 : 0];
  text += ' ';
  text += Substring(IntToText(c.year), 3, 2);
  text += "  ";
  text += TwoDigits(c.hour) + ":" + TwoDigits(c.minute) + ":" + TwoDigits(c.second);
  return text;
}

ShortText FidoDateText() { return FidoDateText(platform::ReadLocalClock()); }

ShortText TimeOfDayText(Flavour flavour, EpochSeconds s) {
  DateTimeFields t = DecodeDateTime(EpochSecondsToDateTime(flavour, s));
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

ShortText DateText(Flavour flavour, EpochSeconds s) {
  DateTimeFields d = DecodeDateTime(EpochSecondsToDateTime(flavour, s));
  return TwoDigits(d.day) + "/" + TwoDigits(d.month) + "/" + PadLeft(IntToText(d.year), '0', 4);
}

}  // namespace velt
