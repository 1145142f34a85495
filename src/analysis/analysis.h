// Reconnect analysis: for every node, every pair of neighbouring sessions
// whose pause is shorter than the node's minimum pause is an event. For each
// event a flag file may be created and warning netmails sent.
#pragma once

#include <cstdint>
#include <string>

#include "fido/address.h"
#include "run/config.h"

namespace velt {

struct RunState;
struct ReconnectEvent;

// 0, replaced by the minimum pause of every matching rule in table order:
// the last matching rule wins.
std::int32_t MinimumPauseFor(const Settings& settings, const NodeAddress& node);

// The analysis phase over the whole session store.
void FindReconnects(RunState& state);

// The magnitude of a pause, without sign or overflow.
ShortText PauseMagnitude(std::int32_t pause);

// ---- flag files ----------------------------------------------------------

// w base-32 digits ("0".."9", "A".."V") of the lowest 5*w bits of the field.
ShortText Base32Digits(int width, std::int16_t value);
// 2 digits zone, 3 net, 3 node, ".", 2 point: 11 characters.
ShortText FlagFileName(const CompactAddress& a);
// Creates the empty flag file in the working directory (or empties it).
void CreateFlagFile(const CompactAddress& a);

// ---- warnings --------------------------------------------------------------

// One warning netmail to the node for one event, in a packet of its own.
void SendWarning(RunState& state, const CompactAddress& node, const ReconnectEvent& event,
                 std::int32_t minPause);

}  // namespace velt
