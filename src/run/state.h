// The state of one run: owned by main, so that a test can make a fresh one;
// the frame hands each stage the parts it uses.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "fido/packet.h"
#include "history/events.h"
#include "history/reader.h"
#include "analysis/reconnects.h"
#include "util/failure.h"
#include "util/flavour.h"

namespace velt {

// What the run has made and lost so far; the exit code follows from it.
struct RunOutcome {
  bool badHistory = false;  // not recognised: no analysis, no report
  bool bodyMade = false;    // a report or a netmail body was made
  bool outputLost = false;  // a file was given up, or the history not read to its end
};

// 4 for a history file not recognised; else 3 when output was lost, 1 when
// a report or netmail body was made, 0 otherwise.
ExitCode ExitCodeOf(const RunOutcome& outcome);

struct RunState {
  explicit RunState(Flavour f) : flavour(f) {}

  Flavour flavour;
  Settings settings;
  HistoryReader history;
  ReconnectFinder finder;  // the day's sessions as they are read
  EventList eventList;
  std::int32_t eventCount = 0;
  PacketClock packetClock;
  RunOutcome outcome;
};

}  // namespace velt
