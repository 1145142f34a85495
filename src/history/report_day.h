// The report day: from 00:00:00 of the day that lies DAY: days before today
// up to and including 00:00:00 of the day after it, one day and one second.
// Every answer depends on the clock at the moment it is asked, so a run that
// passes midnight tests its later records against the new day.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/clock.h"
#include "util/datetime.h"
#include "util/flavour.h"

namespace velt {

// Midnight of the local day of `now`, as the flavour's calendar shows it
// (in the os2 calendar one second late on odd seconds).
EpochSeconds MidnightOf(Flavour flavour, EpochSeconds now);

// 00:00:00 of the report day as seen at `now` (wrapping at 32 bits).
EpochSeconds ReportDayStart(Flavour flavour, EpochSeconds now, std::uint8_t day);

// Whether a session start lies in the report day seen at `now`.
bool IsInReportDayAt(Flavour flavour, EpochSeconds now, std::uint8_t day, EpochSeconds start);

// The same against the clock, read for this test.
bool IsInReportDay(Flavour flavour, std::uint8_t day, EpochSeconds start);

// The report-day test of every record of a history file, with the clock read
// only where the reading can decide it.
//
// A file of years holds millions of records, nearly all of them far from the
// report day, and reading the clock costs more than all the other work on a
// record together (tens of nanoseconds, more under a clock interposer):
//
// - A record is taken when m <= X <= m + 86400, with X = start + day x 86400
//   and m the midnight of the clock reading; the clock counts only through m.
// - Let m0 be the midnight of a reading. While the clock stays within one day
//   of that reading, m stays within m0 - 86401 .. m0 + 86401 (one day either
//   way, and one second for the os2 calendar's odd seconds), so every taken X
//   lies within m0 - 86401 .. m0 + 172801. A record whose X lies further out
//   than kFarBefore / kFarAfter is then not taken whatever the clock shows,
//   and needs no reading.
// - Every other record (the report day and a day or two around it, where a
//   midnight or an odd second passing does change the result) is tested
//   against a clock reading of its own.
// - m0 always comes from a reading made after the record's block was read
//   from the file: the first record of a block that finds no such reading
//   makes one (so no record causes more readings than one). Between that
//   reading and a far record lies only work on the block in memory, no I/O;
//   for the clock to move by a day in that time it must be set by hand or
//   the machine suspended, and a reading per record would have given the
//   same results had that happened just after the block instead.
struct ReportDayTest {
  static constexpr std::int64_t kFarBefore = 2 * 86400;  // > 86401
  static constexpr std::int64_t kFarAfter = 3 * 86400;   // > 172801

  ReportDayTest(Flavour f, std::uint8_t d) : flavour(f), day(d), shift(static_cast<std::int32_t>(d) * 86400) {}

  Flavour flavour;
  std::uint8_t day;
  std::int32_t shift;  // day x 86400
  std::int64_t lastTick = -1;
  EpochSeconds lastNow = 0;
  std::int64_t midnight = 0;
  bool known = false;
  // The shifted starts that the reading of this block leaves open; every
  // start until a reading is made in the block.
  std::int64_t openFrom = INT64_MIN, openTo = INT64_MAX;

  // A new block of the file is about to be tested.
  void NewBlock() {
    openFrom = INT64_MIN;
    openTo = INT64_MAX;
  }

  // Whether a start can be in the report day at all, by the reading of this
  // block; false only where no reading of the clock could take it.
  bool MayContain(EpochSeconds start) const {
    const std::int64_t x = ShiftedStart(start);
    return x >= openFrom && x <= openTo;
  }

  // The same for a start known only to lie within `slack` seconds of
  // `around` (a UTC count before its conversion to local time): false only
  // where no start in that range could be taken, so that the conversion is
  // paid for the records near the report day alone. A range that reaches the
  // 32-bit limits, where the report-day sum wraps, is never ruled out here.
  bool MayContainAround(std::int64_t around, std::int64_t slack) const {
    const std::int64_t lo = around - slack + shift;
    const std::int64_t hi = around + slack + shift;
    if (lo < INT32_MIN || hi > INT32_MAX) return true;
    return hi >= openFrom && lo <= openTo;
  }

  bool Contains(EpochSeconds start) {
    if (!MayContain(start)) return false;
    ReadClock();
    const std::int64_t x = ShiftedStart(start);
    return midnight <= x && x <= midnight + 86400;
  }

 private:
  // start + day x 86400, wrapping at 32 bits.
  std::int64_t ShiftedStart(EpochSeconds start) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(shift));
  }
  void ReadClock();
};

}  // namespace velt
