// Reconnect analysis: for every node, every pair of neighbouring sessions
// whose pause is shorter than the node's minimum pause is an event. Events
// go to the caller's handler one by one, nodes in the order of their first
// session and each node's events in file order; the handler does what the
// run does for an event (flag file, warnings) before it gets the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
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

// The analysis done while the history is read (the reader's sink): a node's
// sessions are neighbours in the order they come, so each node keeps only
// its last session and its minimum pause, and a session that comes too soon
// after its node's last one is an event at once. Nothing else of the day is
// kept: a busy day's millions of sessions cost a lookup each, and memory
// only for their nodes and events. The events are handed out afterwards in
// the analysis's order, the same as FindReconnects gives over a store of
// the same sessions.
class ReconnectFinder {
 public:
  ReconnectFinder() = default;
  explicit ReconnectFinder(std::vector<OffenderRule> rules) : rules_(std::move(rules)) {}

  // A session of the node of an address key, in file order; true when the
  // node is new.
  bool Add(std::uint64_t key, SessionRecord session) {
    ++sessions_;
    const std::uint32_t n = index_.Find(key);
    if (n == NodeIndex::kNone) return AddNode(key, session);
    State& node = state_[n];
    if (SessionPause(node.last, session) < node.minPause) [[unlikely]] AddEvent(n, session);
    // Field by field: the session's fields were just written one by one.
    node.last.start = session.start;
    node.last.duration = session.duration;
    node.last.zoneOffset = session.zoneOffset;
    return false;
  }
  bool Add(const CompactAddress& address, SessionRecord session) { return Add(AddressKey(address), session); }

  // A session of the key's node will come soon.
  void Expect(std::uint64_t key) const { index_.Expect(key); }

  // Every event, in the analysis's order.
  void HandEvents(const EventHandler& onEvent) const;

  std::size_t NodeCount() const { return addresses_.size(); }
  std::size_t SessionCount() const { return sessions_; }
  // The first session taken (the report's date).
  const SessionRecord* FirstSession() const { return addresses_.empty() ? nullptr : &first_; }

 private:
  bool AddNode(std::uint64_t key, SessionRecord session);
  // An event of a node, its session that came too soon (out of line: rare).
  void AddEvent(std::uint32_t node, SessionRecord next);

  // The nodes' numbers; their states stand in an array of their own, in
  // the order of the nodes, close together.
  NodeIndex index_;
  struct State {
    SessionRecord last;   // the node's last session so far
    std::int32_t minPause;
  };
  // An event as found: its node and its two sessions.
  struct Found {
    std::uint32_t node;
    SessionRecord session, next;
  };

  std::vector<OffenderRule> rules_;
  std::vector<CompactAddress> addresses_;  // of the nodes, in the order of their first session
  std::vector<State> state_;  // the same order
  std::vector<Found> found_;  // in file order
  std::size_t sessions_ = 0;
  SessionRecord first_{};
};

}  // namespace velt
