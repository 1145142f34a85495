#include "util/datetime.h"

#include <gtest/gtest.h>

#include <random>

#include "history/report_day.h"
#include "support/fixed_clock.h"
#include "util/failure.h"

namespace velt {
namespace {

struct Shown {
  int y, mo, d, h, mi, s;
};

Shown Show(LocalDateTime v) {
  DateTimeFields f = DecodeDateTime(v);
  return {f.year, f.month, f.day, f.hour, f.minute, f.second};
}

void ExpectShown(LocalDateTime v, Shown want, const std::string& what) {
  Shown got = Show(v);
  EXPECT_EQ(std::tie(got.y, got.mo, got.d, got.h, got.mi, got.s),
            std::tie(want.y, want.mo, want.d, want.h, want.mi, want.s))
      << what;
}

TEST(DateTime, W32Conversions) {
  EXPECT_EQ(kUnixEpoch, EncodeDate(1970, 1, 1));
  EXPECT_DOUBLE_EQ(EpochSecondsToDateTime(Flavour::kW32, 0), 25569.0);
  EXPECT_DOUBLE_EQ(EpochSecondsToDateTime(Flavour::kW32, 86400), 25570.0);
  EXPECT_NEAR(EpochSecondsToDateTime(Flavour::kW32, 1000000000), 37143.074, 0.001);
  ExpectShown(EpochSecondsToDateTime(Flavour::kW32, 1000000000), {2001, 9, 9, 1, 46, 40}, "1e9");
  ExpectShown(EpochSecondsToDateTime(Flavour::kW32, 1000000001), {2001, 9, 9, 1, 46, 41}, "1e9+1");
  ExpectShown(EpochSecondsToDateTime(Flavour::kW32, -1), {1969, 12, 31, 23, 59, 59}, "-1");
  ExpectShown(EpochSecondsToDateTime(Flavour::kW32, INT32_MIN), {1901, 12, 13, 20, 45, 52}, "min");
  ExpectShown(EpochSecondsToDateTime(Flavour::kW32, INT32_MAX), {2038, 1, 19, 3, 14, 7}, "max");
  EXPECT_EQ(DateTimeToEpochSeconds(kUnixEpoch + EncodeTime(0, 0, 0, 999)), 0);
  EXPECT_EQ(DateTimeToEpochSeconds(kUnixEpoch + EncodeTime(0, 0, 1, 0)), 1);
  EXPECT_EQ(DateTimeToEpochSeconds(EncodeDate(2001, 9, 9) + EncodeTime(1, 46, 40, 0)), 1000000000);
}

TEST(DateTime, ImpossibleDatesAndTimesAreConversionErrors) {
  auto message = [](auto f) -> std::string {
    try {
      f();
    } catch (const RunStop& stop) {
      return stop.text;
    }
    return "none";
  };
  EXPECT_EQ(message([] { EncodeDate(2001, 0, 1); }), "Invalid argument to date encode");
  EXPECT_EQ(message([] { EncodeDate(2001, 2, 29); }), "Invalid argument to date encode");
  EXPECT_EQ(message([] { EncodeDate(2001, 13, 1); }), "Invalid argument to date encode");
  EXPECT_EQ(message([] { EncodeDate(0, 1, 1); }), "Invalid argument to date encode");
  EXPECT_EQ(message([] { EncodeDate(2000, 2, 29); }), "none");
  EXPECT_EQ(message([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");
  EXPECT_EQ(message([] { EncodeTime(0, 60, 0, 0); }), "Invalid argument to time encode");
  EXPECT_EQ(message([] { EncodeTime(0, 0, 0, 1000); }), "Invalid argument to time encode");
}

TEST(DateTime, Os2Calendar) {
  struct Case {
    EpochSeconds s;
    DateTimeFields f;
  };
  const Case cases[] = {
      {315532800, {1980, 1, 1, 0, 0, 0}},     {320630400, {1980, 2, 29, 0, 0, 0}},
      {320716800, {1980, 3, 1, 0, 0, 0}},     {951782400, {2000, 2, 29, 0, 0, 0}},
      {2147483647, {2038, 1, 19, 3, 14, 7}},  {1000000001, {2001, 9, 9, 1, 46, 41}},
      {1009843199, {2001, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpochSecondsToFields(c.s), c.f) << c.s;
    EXPECT_EQ(FieldsToEpochSeconds(c.f), c.s) << c.s;
  }
  DosDateTime dos = PackDosDateTime({2001, 9, 9, 1, 46, 41});
  EXPECT_EQ(dos.date, 0x2B29);
  EXPECT_EQ(dos.time, 0x0DD4);
  ExpectShown(EpochSecondsToDateTime(Flavour::kOs2, 1000000000), {2001, 9, 9, 1, 46, 40}, "os2 1e9");
  ExpectShown(EpochSecondsToDateTime(Flavour::kOs2, 1000000001), {2001, 9, 9, 1, 46, 40}, "os2 1e9+1");
  // Before 1980 the os2 flavour converts exactly, as the w32 one does.
  for (EpochSeconds s : {0, 86400, -1, 315532799, INT32_MIN}) {
    EXPECT_EQ(EpochSecondsToDateTime(Flavour::kOs2, s), EpochSecondsToDateTime(Flavour::kW32, s)) << s;
  }
}

TEST(DateTime, Os2CalendarAgreesWithTheExactOneOverItsRange) {
  std::vector<EpochSeconds> samples;
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<EpochSeconds> any(315532800, INT32_MAX);
  for (int i = 0; i < 200000; ++i) samples.push_back(any(rng));
  // Every month boundary and leap day, and the seconds around them.
  for (int y = 1980; y <= 2037; ++y) {
    for (int m = 1; m <= 12; ++m) {
      LocalDateTime first = EncodeDate(y, m, 1);
      auto s = static_cast<EpochSeconds>((first - kUnixEpoch) * 86400.0 + 0.5);
      for (int d : {-1, 0, 1}) samples.push_back(s + d);
    }
    if (y % 4 == 0) {
      auto leap = static_cast<EpochSeconds>((EncodeDate(y, 2, 29) - kUnixEpoch) * 86400.0 + 0.5);
      samples.push_back(leap);
      samples.push_back(leap + 86399);
    }
  }
  for (EpochSeconds s : samples) {
    if (s < 315532800) continue;
    ASSERT_EQ(FieldsToEpochSeconds(EpochSecondsToFields(s)), s) << s;
    EpochSeconds even = s - (s % 2 != 0 ? 1 : 0);  // from 1980 on, even counts are even seconds
    ASSERT_EQ(Show(EpochSecondsToDateTime(Flavour::kOs2, s)).s, Show(EpochSecondsToDateTime(Flavour::kW32, even)).s) << s;
    ASSERT_NEAR(EpochSecondsToDateTime(Flavour::kOs2, s), EpochSecondsToDateTime(Flavour::kW32, even), 1e-9) << s;
  }
}

TEST(DateTime, ClockReadings) {
  test::FixedClock clock(test::At(2001, 9, 9, 1, 46, 40, 0));
  EXPECT_EQ(FidoDateText(), "09 Sep 01  01:46:40");
  EXPECT_EQ(NowEpochSeconds(Flavour::kW32), 1000000000);
  EXPECT_EQ(NowEpochSeconds(Flavour::kOs2), 1000000000);
  clock.Set(test::At(2000, 1, 5, 13, 7, 2, 0));
  EXPECT_EQ(FidoDateText(), "05 Jan 00  13:07:02");
  clock.Set(test::At(2026, 6, 15, 12, 34, 56, 789));
  EXPECT_EQ(Hundredths(platform::ReadLocalClock()), 78);
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(test::At(2026, 6, 15, 12, 34, 56, 789))),
            test::At(2026, 6, 15, 12, 34, 56, 789));
  // Whole seconds only, never a second off from floating point.
  clock.Set(test::At(2026, 12, 22, 10, 0, 0, 999));
  EXPECT_EQ(NowEpochSeconds(Flavour::kW32), 1797933600);
  EXPECT_EQ(NowEpochSeconds(Flavour::kOs2), 1797933600);
  clock.Set(test::At(2040, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(NowEpochSeconds(Flavour::kW32), INT32_MAX);
  EXPECT_EQ(NowEpochSeconds(Flavour::kOs2), INT32_MAX);
  clock.Set(test::At(1975, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(NowEpochSeconds(Flavour::kOs2), 157766400);
}

// The w32 count of a reading is its date-time value cut toward zero, to the
// millisecond: so the half second before 1970 is second 0, as is the last
// millisecond, while whole seconds before 1970 count back from -1. The report
// day of DAY: 0 follows the count: 01/01/1970 from second 0 on, with its first
// second taken and the last second of 1969 not.
TEST(DateTime, NowBefore1970IsCutTowardZero) {
  struct Case {
    DateTimeFields at;
    EpochSeconds w32;
    const char* reportDay;  // DAY: 0 (none where midnight wraps past the count's range)
  };
  const Case cases[] = {
      {test::At(1969, 12, 31, 23, 59, 59, 500), 0, "01/01/1970"},
      {test::At(1969, 12, 31, 23, 59, 59, 999), 0, "01/01/1970"},
      {test::At(1969, 12, 31, 23, 59, 59, 0), -1, "31/12/1969"},
      {test::At(1969, 12, 31, 23, 59, 58, 0), -2, "31/12/1969"},
      {test::At(1969, 12, 31, 23, 59, 58, 500), -1, "31/12/1969"},
      {test::At(1969, 12, 31, 0, 0, 0, 0), -86400, "31/12/1969"},
      {test::At(1970, 1, 1, 0, 0, 0, 500), 0, "01/01/1970"},
      {test::At(1901, 12, 13, 20, 45, 52, 0), INT32_MIN, nullptr},
  };
  test::FixedClock clock(cases[0].at);
  for (const Case& c : cases) {
    const std::string where = FidoDateText(c.at).str() + "." + std::to_string(c.at.millisecond);
    for (Flavour flavour : {Flavour::kW32, Flavour::kOs2}) {
      // Before 1980 the os2 flavour counts as the w32 one does.
      clock.Set(c.at);
      EXPECT_EQ(NowEpochSeconds(flavour), c.w32) << where;
      if (!c.reportDay) continue;
      clock.Set(c.at);
      EXPECT_EQ(DateText(flavour, ReportDayStart(flavour, NowEpochSeconds(flavour), 0)), c.reportDay) << where;
    }
    if (c.w32 != 0) continue;
    // The sessions of the report day, as velt tests them against the clock.
    clock.Set(c.at);
    EXPECT_TRUE(IsInReportDay(Flavour::kW32, 0, 0)) << where;
    clock.Set(c.at);
    EXPECT_FALSE(IsInReportDay(Flavour::kW32, 0, -1)) << where;
  }
}

// A clock that passes midnight between two readings: every value made of a
// date and a time takes both from one reading, never the date of one day
// and the time of the other.
TEST(DateTime, ValuesReadAcrossMidnightAreOfOneDay) {
  // Each reading moves the clock on by 10 ms, from 10 ms before midnight.
  test::FixedClock clock(test::At(2026, 12, 31, 23, 59, 59, 990), 10);
  EXPECT_EQ(FidoDateText(), "31 Dec 26  23:59:59");
  clock.Set(test::At(2026, 12, 31, 23, 59, 59, 990));
  EXPECT_EQ(NowEpochSeconds(Flavour::kW32), 1798761599);
  clock.Set(test::At(2026, 12, 31, 23, 59, 59, 990));
  EXPECT_EQ(NowEpochSeconds(Flavour::kOs2), 1798761599);
  // The same from a clock that reads midnight at once.
  clock.Set(test::At(2027, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(FidoDateText(), "01 Jan 27  00:00:00");
}

TEST(DateTime, ReportTexts) {
  EXPECT_EQ(TimeOfDayText(Flavour::kW32, 7 * 3600 + 5 * 60 + 9), "07:05:09");
  EXPECT_EQ(TimeOfDayText(Flavour::kW32, 1000000001), "01:46:41");
  EXPECT_EQ(TimeOfDayText(Flavour::kOs2, 1000000001), "01:46:40");
  EXPECT_EQ(DateText(Flavour::kW32, 1008892800), "21/12/2001");
  EXPECT_EQ(DateText(Flavour::kOs2, 1008892800), "21/12/2001");
  EXPECT_EQ(DateText(Flavour::kW32, INT32_MIN), "13/12/1901");
}

}  // namespace
}  // namespace velt
