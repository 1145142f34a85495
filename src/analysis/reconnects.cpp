#include "analysis/reconnects.h"

namespace velt {

std::int32_t MinimumPauseFor(const std::vector<OffenderRule>& rules, const NodeAddress& node) {
  std::int32_t pause = 0;
  for (const OffenderRule& rule : rules) {
    if (AddressMatches(Widen(rule.pattern), node)) pause = rule.minPause;
  }
  return pause;
}

void FindReconnects(const SessionStore& store, const std::vector<OffenderRule>& rules,
                    const EventHandler& onEvent) {
  for (const NodeHistory& node : store.Nodes()) {
    const std::int32_t minPause = MinimumPauseFor(rules, Widen(node.address));
    for (std::size_t i = 0; i + 1 < node.sessions.size(); ++i) {
      const SessionRecord s = node.sessions[i];
      const SessionRecord next = node.sessions[i + 1];
      const std::int32_t pause = SessionPause(s, next);
      if (pause >= minPause) continue;
      onEvent(ReconnectEvent{node.address, s, next, pause, minPause});
    }
  }
}

}  // namespace velt
