#include "history/store.h"

namespace velt {
namespace {
std::uint64_t Key(const CompactAddress& a) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.zone)) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.net)) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.node)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.point)) << 48;
}
}  // namespace

void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session) {
  auto [it, isNew] = store.index.try_emplace(Key(address), store.nodes.size());
  if (isNew) {
    try {
      store.nodes.push_back(NodeHistory{address, {}});
    } catch (...) {
      store.index.erase(it);
      throw;
    }
  }
  store.nodes[it->second].sessions.push_back(session);
}

}  // namespace velt
