// One too-short pause between two neighbouring sessions of a node, as the
// six texts that reports and warnings show (template letters D to I).
#pragma once

#include <vector>

#include "util/short_text.h"

namespace velt {

struct ReconnectEvent {
  ShortText AddressText;    // D: zone:net/node.point, the point always written
  ShortText StartText;      // E: start of the earlier session, HH:MM:SS
  ShortText EndText;        // F: its end
  ShortText NextStartText;  // G: start of the later session
  ShortText NextEndText;    // H: its end
  ShortText PauseText;      // I: the pause in seconds, without sign

  bool AllEmpty() const {
    return AddressText.empty() && StartText.empty() && EndText.empty() && NextStartText.empty() &&
           NextEndText.empty() && PauseText.empty();
  }
};

// The run's events in order of detection.
using EventList = std::vector<ReconnectEvent>;

}  // namespace velt
