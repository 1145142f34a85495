// Reconnect analysis: for every node, every pair of neighbouring sessions
// whose pause is shorter than the node's minimum pause is an event. Each
// event goes, as it is found, to the caller's handler, which does what the
// run does for it (flag file, warnings) before the next one is looked for.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/events.h"
#include "config/config.h"
#include "fido/address.h"
#include "history/store.h"
#include "util/flavour.h"

namespace velt {

// 0, replaced by the minimum pause of every matching rule in table order:
// the last matching rule wins.
std::int32_t MinimumPauseFor(const std::vector<OffenderRule>& rules, const NodeAddress& node);

// The magnitude of a pause, without sign or overflow.
ShortText PauseMagnitude(std::int32_t pause);

// zone:net/node.point, the point always written.
ShortText EventAddressText(const CompactAddress& a);

// One event as found: the node, its minimum pause and the six texts.
using EventHandler = std::function<void(const CompactAddress& node, const ReconnectEvent& event,
                                        std::int32_t minPause)>;

// The analysis over the whole session store, nodes and sessions in store order.
void FindReconnects(Flavour flavour, const SessionStore& store,
                    const std::vector<OffenderRule>& rules, const EventHandler& onEvent);

}  // namespace velt
