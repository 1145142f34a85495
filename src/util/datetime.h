// Dates, times and the clock. Every value is local time: a count of seconds
// since 1970 is read as counted from local midnight of 1970-01-01, and no
// time zone or daylight-saving shift is applied anywhere.
#pragma once

#include <cstdint>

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

// ---- the Gregorian calendar on LocalDateTime -------------------------------

// Impossible dates and times end the run with the conversion error.
LocalDateTime EncodeDate(int year, int month, int day);
LocalDateTime EncodeTime(int hour, int minute, int second, int millisecond);

struct DateParts {
  int year, month, day;
};
struct TimeParts {
  int hour, minute, second, millisecond;
};
// Both split the value rounded to the nearest millisecond, so that floating
// point error never shows as a second off.
DateParts DecodeDate(LocalDateTime value);
TimeParts DecodeTime(LocalDateTime value);

extern const char* const kMonthNames[12];

// ---- the os2 calendar --------------------------------------------------------

struct DateTimeFields {
  std::int32_t year, month, day, hour, minute, second;
  friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};
struct DosDateTime {
  std::uint16_t date, time;
};

extern const int kDaysInMonth[12];

DateTimeFields EpochSecondsToFields(EpochSeconds s);
DosDateTime PackDosDateTime(const DateTimeFields& f);
LocalDateTime FieldsToDateTime(const DateTimeFields& f);
EpochSeconds FieldsToEpochSeconds(const DateTimeFields& f);

// ---- seconds and date-times, by flavour ------------------------------------

LocalDateTime EpochSecondsToDateTime(Flavour flavour, EpochSeconds s);
// w32: (d - kUnixEpoch) x 86400, fractions of a second dropped.
EpochSeconds DateTimeToEpochSeconds(LocalDateTime d);
// The current local second; after 2038-01-19 03:14:07 it stays at 2147483647.
EpochSeconds NowEpochSeconds(Flavour flavour);

// ---- the clock -------------------------------------------------------------

struct ClockDate {
  std::int32_t year, month, day;
};
struct ClockTime {
  std::int32_t hour, minute, second, hundredths;
};
ClockDate ReadClockDate();
ClockTime ReadClockTime();

struct CurrentDateValue {
  std::uint16_t day, month, year;
};
struct CurrentTimeValue {
  std::uint16_t hour, minute, second;
};
CurrentDateValue CurrentDate();
CurrentTimeValue CurrentTime();

// "DD Mon YY  HH:MM:SS", the date of a FidoNet message.
ShortText FidoDateText();

// HH:MM:SS of a count of seconds, through the flavour's calendar.
ShortText TimeOfDayText(Flavour flavour, EpochSeconds s);
// DD/MM/YYYY of a count of seconds, through the flavour's calendar.
ShortText DateText(Flavour flavour, EpochSeconds s);

}  // namespace velt
