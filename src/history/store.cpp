#include "history/store.h"

#include <algorithm>
#include <limits>
#include <new>


namespace velt {
namespace {

// The table's slot of a key: its bits mixed (the finaliser of MurmurHash3),
// so that the addresses of a net, which differ in a few bits, spread over the
// table, and the top bits taken.
inline std::size_t SlotOf(std::uint64_t key, unsigned shift) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ull;
  key ^= key >> 33;
  return static_cast<std::size_t>(key >> shift);
}

// A table twice the size (64 slots at first) with every node in it; the old
// table stays in place until the new one is made.
void GrowIndex(const std::vector<NodeHistory>& nodes, NodeIndex& index) {
  const bool first = index.slots.empty();
  const std::size_t size = first ? 64 : index.slots.size() * 2;
  const unsigned shift = first ? 64 - 6 : index.shift - 1;
  std::vector<std::uint32_t> slots(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    std::size_t i = SlotOf(AddressKey(nodes[n].address), shift);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(n + 1);
  }
  index.slots.swap(slots);
  index.shift = shift;
}

// The node of an address, made at the end of the list when the store has
// none yet.
NodeHistory& NodeOf(SessionStore& store, const CompactAddress& address) {
  NodeIndex& index = store.index;
  const std::uint64_t key = AddressKey(address);
  std::size_t i = 0;
  if (!index.slots.empty()) {
    const std::size_t mask = index.slots.size() - 1;
    for (i = SlotOf(key, index.shift);; i = (i + 1) & mask) {
      const std::uint32_t n = index.slots[i];
      if (n == 0) break;
      NodeHistory& node = store.nodes[n - 1];
      if (node.address == address) return node;
    }
  }
  // A new node: its slot is the free one found, unless the table must grow
  // first (it stays at most half full).
  if (store.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::bad_alloc();
  if ((store.nodes.size() + 1) * 2 > index.slots.size()) {
    GrowIndex(store.nodes, index);
    const std::size_t mask = index.slots.size() - 1;
    for (i = SlotOf(key, index.shift); index.slots[i] != 0; i = (i + 1) & mask) {
    }
  }
  store.nodes.push_back(NodeHistory{address, {}});
  index.slots[i] = static_cast<std::uint32_t>(store.nodes.size());
  return store.nodes.back();
}

}  // namespace

void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session) {
  NodeOf(store, address).sessions.push_back(session);
}

}  // namespace velt
