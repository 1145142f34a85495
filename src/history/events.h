// One too-short pause between two neighbouring sessions of a node, kept as
// the values it was found from. How it shows (the texts of template letters
// D to I) is the report's business.
#pragma once

#include <cstdint>
#include <vector>

#include "fido/address.h"
#include "history/store.h"

namespace velt {

struct ReconnectEvent {
  CompactAddress node;
  SessionRecord session;  // the earlier session
  SessionRecord next;     // the one that followed it too soon
  std::int32_t pause;     // from the earlier session's end to the next start; may be negative
  std::int32_t minPause;  // the node's minimum pause, which the pause fell short of
};

// The run's events in order of detection: nodes in store order, and within
// a node in session order, so that the events of one node stand together.
using EventList = std::vector<ReconnectEvent>;

}  // namespace velt
