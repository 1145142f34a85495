// The state of one run: owned by main, so that a test can make a fresh one;
// the frame hands each stage the parts it uses.
#pragma once

#include <cstdint>

#include "analysis/events.h"
#include "fido/packet.h"
#include "history/reader.h"
#include "history/store.h"
#include "config/config.h"
#include "util/flavour.h"

namespace velt {

struct RunState {
  explicit RunState(Flavour f) : flavour(f) {}

  Flavour flavour;
  Settings settings;
  HistoryReader history;
  SessionStore store;
  EventList eventList;
  std::int32_t eventCount = 0;
  OutgoingMessage outgoing;
  PacketClock packetClock;
  std::int32_t exitCode = 0;
};

}  // namespace velt
