/*
 * Finds pairs of neighbouring sessions of a node whose pause is below that node's minimum, and
 * hands each to a callback. FindReconnects walks a filled store and reports at once.
 * ReconnectFinder instead takes nodes and events one by one, keeps them by node index, and reports
 * when HandEvents is called.
 */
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
    // Written as i + 1 < size because size() - 1 would wrap for an empty list.
    for (std::size_t i = 0; i + 1 < node.sessions.size(); ++i) {
      const SessionRecord s = node.sessions[i];
      const SessionRecord next = node.sessions[i + 1];
      const std::int32_t pause = SessionPause(s, next);
      // A pause equal to the minimum is no event; without a matching rule the minimum is 0, so
      // only negative pauses count.
      if (pause >= minPause) continue;
      onEvent(ReconnectEvent{node.address, s, next, pause, minPause});
    }
  }
}

bool ReconnectFinder::AddNode(std::uint64_t key, SessionRecord session) {
  // Must be tested before the push_back below, which ends the emptiness.
  if (addresses_.empty()) first_ = session;
  index_.Add(key);
  const CompactAddress address = AddressOfKey(key);
  addresses_.push_back(address);
  state_.push_back(State{session, MinimumPauseFor(rules_, Widen(address))});
  return true;
}

void ReconnectFinder::AddEvent(std::uint32_t node, SessionRecord next) {
  // Reads the node's last session now, so call this before that session is replaced.
  found_.push_back(Found{node, state_[node].last, next});
}

void ReconnectFinder::HandEvents(const EventHandler& onEvent) const {
  // The events in node order by counting, each node's in file order: the
  // place of a node's first event from the numbers before it.
  std::vector<std::size_t> next(addresses_.size() + 1, 0);
  for (const Found& f : found_) ++next[f.node + 1];
  // Events of nodes 1, 0, 1 give starts 0, 1, 3 and the order 1, 0, 2.
  for (std::size_t n = 0; n < addresses_.size(); ++n) next[n + 1] += next[n];
  std::vector<std::size_t> order(found_.size());
  for (std::size_t k = 0; k < found_.size(); ++k) order[next[found_[k].node]++] = k;
  for (const std::size_t k : order) {
    const Found& f = found_[k];
    onEvent(ReconnectEvent{addresses_[f.node], f.session, f.next, SessionPause(f.session, f.next),
                           state_[f.node].minPause});
  }
}

}  // namespace velt
