#include "history/store.h"

namespace velt {

void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session) {
  auto [it, isNew] = store.index.try_emplace(AddressKey(address), store.nodes.size());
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
