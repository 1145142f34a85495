// The sessions of the report day, grouped by remote node. Nodes stand in the
// order of their first taken record, each node's sessions in file order;
// nothing is sorted, merged or dropped. A hash index beside the ordered list
// finds a node in constant time without changing that order.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fido/address.h"
#include "util/datetime.h"

namespace velt {

struct SessionRecord {
  EpochSeconds start;
  std::int32_t duration;
};

struct NodeHistory {
  CompactAddress address;
  std::vector<SessionRecord> sessions;  // at least one
};

struct SessionStore {
  std::vector<NodeHistory> nodes;
  std::unordered_map<std::uint64_t, std::size_t> index;

  bool Empty() const { return nodes.empty(); }
  // The start of the first stored session (the report's date).
  const SessionRecord* FirstSession() const {
    return nodes.empty() ? nullptr : &nodes.front().sessions.front();
  }
};

void AddSession(SessionStore& store, const CompactAddress& address, EpochSeconds start,
                std::int32_t duration);

}  // namespace velt
