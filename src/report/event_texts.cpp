/*
 * Turns one reconnect event into display strings, working out each session's end from its start
 * and duration on the way.
 */
#include "report/event_texts.h"

#include <string>

#include "util/datetime.h"
#include "util/wrap.h"

namespace velt {

ShortText PauseMagnitude(std::int32_t pause) {
  // Widened before the sign is dropped: -2147483648 has no positive counterpart in 32 bits, but
  // comes out here as 2147483648.
  std::int64_t v = pause;
  return ShortText(std::to_string(v < 0 ? -v : v));
}

ShortText EventAddressText(const CompactAddress& a) {
  return IntToText(a.zone) + ":" + IntToText(a.net) + "/" + IntToText(a.node) + "." +
         IntToText(a.point);
}

EventTexts TextsOf(Flavour flavour, const ReconnectEvent& e) {
  EventTexts t;
  t.addressText = EventAddressText(e.node);
  t.startText = TimeOfDayText(flavour, e.session.start);
  t.endText = TimeOfDayText(flavour, WrapAdd(e.session.start, e.session.duration));
  t.nextStartText = TimeOfDayText(flavour, e.next.start);
  t.nextEndText = TimeOfDayText(flavour, WrapAdd(e.next.start, e.next.duration));
  t.pauseText = PauseMagnitude(e.pause);
  return t;
}

}  // namespace velt
