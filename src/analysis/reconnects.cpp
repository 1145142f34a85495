#include "analysis/reconnects.h"

#include <string>

#include "util/datetime.h"
#include "util/wrap.h"

namespace velt {

std::int32_t MinimumPauseFor(const std::vector<OffenderRule>& rules, const NodeAddress& node) {
  std::int32_t pause = 0;
  for (const OffenderRule& rule : rules) {
    if (AddressMatches(Widen(rule.pattern), node)) pause = rule.minPause;
  }
  return pause;
}

ShortText PauseMagnitude(std::int32_t pause) {
  std::int64_t v = pause;
  return ShortText(std::to_string(v < 0 ? -v : v));
}

ShortText EventAddressText(const CompactAddress& a) {
  return IntToText(a.zone) + ":" + IntToText(a.net) + "/" + IntToText(a.node) + "." +
         IntToText(a.point);
}

void FindReconnects(Flavour flavour, const SessionStore& store,
                    const std::vector<OffenderRule>& rules, const EventHandler& onEvent) {
  for (const NodeHistory& node : store.nodes) {
    const std::int32_t minPause = MinimumPauseFor(rules, Widen(node.address));
    for (std::size_t i = 0; i + 1 < node.sessions.size(); ++i) {
      const SessionRecord s = node.sessions[i];
      const SessionRecord next = node.sessions[i + 1];
      const std::int32_t sEnd = WrapAdd(s.start, s.duration);
      const std::int32_t pause = SessionPause(s, next);
      if (pause >= minPause) continue;

      ReconnectEvent event;
      event.addressText = EventAddressText(node.address);
      event.startText = TimeOfDayText(flavour, s.start);
      event.endText = TimeOfDayText(flavour, sEnd);
      event.nextStartText = TimeOfDayText(flavour, next.start);
      event.nextEndText = TimeOfDayText(flavour, WrapAdd(next.start, next.duration));
      event.pauseText = PauseMagnitude(pause);
      onEvent(node.address, event, minPause);
    }
  }
}

}  // namespace velt
