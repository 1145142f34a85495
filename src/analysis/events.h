// One too-short pause between two neighbouring sessions of a node, as the
// six texts that reports and warnings show (template letters D to I).
#pragma once

#include <vector>

#include "util/short_text.h"

namespace velt {

struct ReconnectEvent {
  ShortText addressText;    // D: zone:net/node.point, the point always written
  ShortText startText;      // E: start of the earlier session, HH:MM:SS
  ShortText endText;        // F: its end
  ShortText nextStartText;  // G: start of the later session
  ShortText nextEndText;    // H: its end
  ShortText pauseText;      // I: the pause in seconds, without sign

  bool AllEmpty() const {
    return addressText.empty() && startText.empty() && endText.empty() && nextStartText.empty() &&
           nextEndText.empty() && pauseText.empty();
  }
};

// The run's events in order of detection.
using EventList = std::vector<ReconnectEvent>;

}  // namespace velt
