// How an event shows in a report or a warning: six texts, in the order of
// the template letters D to I.
#pragma once

#include <cstdint>

#include "fido/address.h"
#include "history/events.h"
#include "util/flavour.h"
#include "util/short_text.h"

namespace velt {

struct EventTexts {
  ShortText addressText;    // D: zone:net/node.point, the point always written
  ShortText startText;      // E: start of the earlier session, HH:MM:SS
  ShortText endText;        // F: its end (start plus duration)
  ShortText nextStartText;  // G: start of the later session
  ShortText nextEndText;    // H: its end
  ShortText pauseText;      // I: the pause in seconds, without sign
};

// The times of day as the flavour's calendar shows them.
EventTexts TextsOf(Flavour flavour, const ReconnectEvent& event);

// The magnitude of a pause, without sign or overflow.
ShortText PauseMagnitude(std::int32_t pause);

// zone:net/node.point, the point always written.
ShortText EventAddressText(const CompactAddress& a);

}  // namespace velt
