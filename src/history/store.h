// The sessions of the report day, grouped by remote node. Nodes stand in the
// order of their first taken record, each node's sessions in file order;
// nothing is sorted, merged or dropped. A hash index beside the ordered list
// finds a node in constant time without changing that order: an open table of
// node positions, compared against the nodes' own addresses, so that finding
// a node reads the table's slot and the node that is then appended to.
#pragma once

#include <cstdint>
#include <vector>

#include "fido/address.h"
#include "util/datetime.h"
#include "util/wrap.h"

namespace velt {

// A session on the local clock. zoneOffset is the zone's offset east of UTC
// at its start when the file holds UTC counts (binkd with tzoff 0), so that
// the count it was read from is start - zoneOffset; 0 for local counts.
struct SessionRecord {
  EpochSeconds start;
  std::int32_t duration;
  std::int32_t zoneOffset = 0;
};

// The pause from the end of a node's session to the start of its next one,
// as the analysis takes it (32-bit, wrapping). With local counts that is the
// local clock's pause; with UTC counts it is the pause between the counts,
// true seconds, so that a daylight-saving change between the two sessions
// neither makes nor hides a short pause.
inline std::int32_t SessionPause(const SessionRecord& prev, const SessionRecord& next) {
  return WrapAdd(WrapSub(next.start, WrapAdd(prev.start, prev.duration)), WrapSub(prev.zoneOffset, next.zoneOffset));
}

struct NodeHistory {
  CompactAddress address;
  std::vector<SessionRecord> sessions;  // at least one
};

// The node index: a power-of-two table, at most half full, of positions in
// the list of nodes plus one (0 is a free slot), probed linearly from the
// slot of the address's mixed key.
struct NodeIndex {
  std::vector<std::uint32_t> slots;
  unsigned shift = 64;  // 64 - log2 of the table's size
};

struct SessionStore {
  std::vector<NodeHistory> nodes;
  NodeIndex index;

  bool Empty() const { return nodes.empty(); }
  // The start of the first stored session (the report's date).
  const SessionRecord* FirstSession() const {
    return nodes.empty() ? nullptr : &nodes.front().sessions.front();
  }
};

void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session);
inline void AddSession(SessionStore& store, const CompactAddress& address, EpochSeconds start,
                       std::int32_t duration, std::int32_t zoneOffset = 0) {
  AddSession(store, address, SessionRecord{start, duration, zoneOffset});
}

}  // namespace velt
