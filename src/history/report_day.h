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
// once for each block of the file that holds a record near the report day.
//
// A file of years holds millions of records, and a busy day millions of its
// own; reading the clock costs more than all the other work on a record
// together (tens of nanoseconds, far more under a clock interposer or on
// Windows). A block is a few thousand records read from the file at once:
// its records are tested against one reading made after the block was read,
// as a reader that read them and then looked at the clock would. The
// readings never go back (the clock's own promise) and the blocks are tested
// in file order, so a run that passes midnight while it reads tests a first
// part of the file against the old day and the rest against the new. A block
// whose records all lie far from the report day needs no reading at all.
struct ReportDayTest {
  ReportDayTest(Flavour f, std::uint8_t d) : flavour(f), day(d), shift(static_cast<std::int32_t>(d) * 86400) {}

  Flavour flavour;
  std::uint8_t day;
  std::int32_t shift;  // day x 86400
  EpochSeconds lastNow = 0;
  std::int64_t midnight = 0;
  bool known = false;
  // The shifted starts taken by the reading of this block (midnight up to
  // and including the next one); every start until a reading is made in
  // the block.
  std::int64_t openFrom = INT64_MIN, openTo = INT64_MAX;

  // A new block of the file is about to be tested.
  void NewBlock() {
    openFrom = INT64_MIN;
    openTo = INT64_MAX;
  }

  // Whether a start can be in the report day, by the reading of this block
  // where there is one; false only where no reading could take it.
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

  // Whether a start lies in the report day, by the reading of this block
  // (made now if the block has none yet).
  bool Contains(EpochSeconds start) {
    if (openFrom == INT64_MIN) ReadClock();
    return MayContain(start);
  }

 private:
  // start + day x 86400, wrapping at 32 bits.
  std::int64_t ShiftedStart(EpochSeconds start) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(shift));
  }
  // By value, so that a reading loop that keeps its test as a local of its
  // own keeps it in registers: no call sees where it lies.
  void ReadClock() { *this = WithReading(*this); }
  static ReportDayTest WithReading(ReportDayTest test);
};

}  // namespace velt
