// A settable clock for unit tests: while a FixedClock lives, the platform
// clock reads its value (and optionally steps by a number of milliseconds
// at every reading).
#pragma once

#include "platform/platform.h"

namespace velt::test {

class FixedClock {
 public:
  explicit FixedClock(platform::ClockReading now, int stepMs = 0) {
    Current() = now;
    Step() = stepMs;
    platform::SetClockSource(&Read);
  }
  ~FixedClock() { platform::SetClockSource(nullptr); }
  void Set(platform::ClockReading now) { Current() = now; }
  static int& Readings() {
    static int n = 0;
    return n;
  }

 private:
  static platform::ClockReading& Current() {
    static platform::ClockReading c;
    return c;
  }
  static int& Step() {
    static int s = 0;
    return s;
  }
  static platform::ClockReading Read();
};

// A reading at the given local date and time.
platform::ClockReading At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0);

}  // namespace velt::test
