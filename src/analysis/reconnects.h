// Reconnect analysis: for every node, every pair of neighbouring sessions
// whose pause is shorter than the node's minimum pause is an event. Each
// event goes, as it is found, to the caller's handler, which does what the
// run does for it (flag file, warnings) before the next one is looked for.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "config/config.h"
#include "fido/address.h"
#include "history/events.h"
#include "history/store.h"

namespace velt {

// 0, replaced by the minimum pause of every matching rule in table order:
// the last matching rule wins.
std::int32_t MinimumPauseFor(const std::vector<OffenderRule>& rules, const NodeAddress& node);

// One event as found, with its node and the node's minimum pause.
using EventHandler = std::function<void(const ReconnectEvent& event)>;

// The analysis over the whole session store, nodes and sessions in store order.
void FindReconnects(const SessionStore& store, const std::vector<OffenderRule>& rules,
                    const EventHandler& onEvent);

}  // namespace velt
