// Dates, times and the clock. Every value is local time: a count of seconds
// since 1970 is read as counted from local midnight of 1970-01-01, and no
// time zone or daylight-saving shift is applied anywhere.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "util/flavour.h"
#include "util/short_text.h"

namespace velt {

// Seconds since 1970-01-01 00:00:00 local time.
using EpochSeconds = std::int32_t;
// Days since 1899-12-30 00:00; the fraction is the time of day.
using LocalDateTime = double;

inline constexpr LocalDateTime kUnixEpoch = 25569.0;

// The exact count of seconds from 1970-01-01 00:00:00 to calendar fields of
// the (proleptic) Gregorian calendar, without the 32-bit limit.
std::int64_t CivilSeconds(int year, int month, int day, int hour, int minute, int second);

// a / b rounded toward minus infinity (b != 0): the day of a second, the
// second of a millisecond, before 1970 as after it.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ---- the Gregorian calendar on LocalDateTime -------------------------------

// Impossible dates and times end the run with the conversion error.
LocalDateTime EncodeDate(int year, int month, int day);
LocalDateTime EncodeTime(int hour, int minute, int second, int millisecond);

// The fields of a value, rounded to the nearest millisecond, so that
// floating point error never shows as a second off.
DateTimeFields DecodeDateTime(LocalDateTime value);
// The value of fields (its millisecond included).
LocalDateTime EncodeDateTime(const DateTimeFields& f);

extern const char* const kMonthNames[12];

// ---- the os2 calendar --------------------------------------------------------

struct DosDateTime {
  std::uint16_t date, time;
};

extern const int kDaysInMonth[12];

// The os2 calendar's fields are those of DateTimeFields without the
// millisecond: it gives 0 there and takes no notice of it.
DateTimeFields EpochSecondsToFields(EpochSeconds s);
DosDateTime PackDosDateTime(const DateTimeFields& f);
LocalDateTime FieldsToDateTime(const DateTimeFields& f);
EpochSeconds FieldsToEpochSeconds(const DateTimeFields& f);

// ---- seconds and date-times, by flavour ------------------------------------

LocalDateTime EpochSecondsToDateTime(Flavour flavour, EpochSeconds s);
// w32: (d - kUnixEpoch) x 86400, fractions of a second dropped (cut toward
// zero, so 1969-12-31 23:59:59.5 gives 0).
EpochSeconds DateTimeToEpochSeconds(LocalDateTime d);
// The count of seconds of a clock reading, through the flavour's calendar;
// after 2038-01-19 03:14:07 it stays at 2147483647.
EpochSeconds EpochSecondsOfReading(Flavour flavour, const DateTimeFields& reading);
// The current local second: EpochSecondsOfReading of one reading of the clock.
EpochSeconds NowEpochSeconds(Flavour flavour);

// ---- the clock -------------------------------------------------------------
// A value made of a date and a time takes both from one reading of the clock
// (platform::ReadLocalClock); separate values read the clock anew each.

// The hundredths of a second of a reading (0 to 99).
inline int Hundredths(const DateTimeFields& reading) { return reading.millisecond / 10; }

// "DD Mon YY  HH:MM:SS", the date of a FidoNet message, of one reading.
ShortText FidoDateText(const DateTimeFields& reading);
// The same of a fresh reading of the clock.
ShortText FidoDateText();

// HH:MM:SS of a count of seconds, through the flavour's calendar.
ShortText TimeOfDayText(Flavour flavour, EpochSeconds s);
// DD/MM/YYYY of a count of seconds, through the flavour's calendar.
ShortText DateText(Flavour flavour, EpochSeconds s);

}  // namespace velt
