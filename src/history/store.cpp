#include "history/store.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "platform/platform.h"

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

// The join's part of an address: the top bits of its mixed key, which the
// index of a part's store then spreads by all its bits.
inline unsigned PartOf(const CompactAddress& address) {
  return static_cast<unsigned>(SlotOf(AddressKey(address) ^ 0x9e3779b97f4a7c15ull, 60));
}
static_assert(kJoinParts == 16, "PartOf takes the top four bits");

// Indexes every node of the store anew, in a table of the right size.
void IndexAll(SessionStore& store) {
  store.index = NodeIndex{};
  std::size_t size = 64;
  unsigned shift = 64 - 6;
  while ((store.nodes.size() + 1) * 2 > size) {
    size *= 2;
    --shift;
  }
  store.index.slots.assign(size, 0);
  store.index.shift = shift;
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < store.nodes.size(); ++n) {
    std::size_t i = SlotOf(AddressKey(store.nodes[n].address), shift);
    while (store.index.slots[i] != 0) i = (i + 1) & mask;
    store.index.slots[i] = static_cast<std::uint32_t>(n + 1);
  }
}

// One part joined: its nodes in the order of their first sessions, and for
// each where in the file that first session stands (piece, order).
struct JoinedPart {
  SessionStore store;
  std::vector<std::uint64_t> first;
  std::exception_ptr error;
};

struct JoinWork {
  const std::vector<PiecesToJoin>* joins = nullptr;
  std::vector<JoinedPart> parts;  // join x kJoinParts + part
  std::atomic<std::size_t> next{0};
};

// A part's sessions: first every session's node (made where new) and how
// many sessions each node gets, so that each node's list is made once at its
// size; then the sessions into the lists.
void JoinPart(std::vector<PieceSessions>& pieces, unsigned p, JoinedPart& part) {
  std::vector<std::uint32_t> nodeOf;
  std::vector<std::uint32_t> count;
  std::size_t total = 0;
  for (const PieceSessions& piece : pieces) total += piece.parts[p].size();
  nodeOf.reserve(total);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (const TakenSession& t : pieces[i].parts[p]) {
      const std::size_t before = part.store.nodes.size();
      const auto n = static_cast<std::uint32_t>(&NodeOf(part.store, t.address) - part.store.nodes.data());
      if (part.store.nodes.size() != before) {
        part.first.push_back((std::uint64_t{i} << 32) | t.order);
        count.push_back(0);
      }
      ++count[n];
      nodeOf.push_back(n);
    }
  }
  for (std::size_t n = 0; n < count.size(); ++n) part.store.nodes[n].sessions.reserve(count[n]);
  std::size_t j = 0;
  for (PieceSessions& piece : pieces) {
    for (const TakenSession& t : piece.parts[p]) part.store.nodes[nodeOf[j++]].sessions.push_back(t.session);
    std::vector<TakenSession>().swap(piece.parts[p]);
  }
}

void JoinParts(void* context) {
  JoinWork& w = *static_cast<JoinWork*>(context);
  for (std::size_t item; (item = w.next.fetch_add(1)) < w.parts.size();) {
    JoinedPart& part = w.parts[item];
    try {
      JoinPart(*(*w.joins)[item / kJoinParts].pieces, static_cast<unsigned>(item % kJoinParts), part);
    } catch (...) {
      part.error = std::current_exception();
    }
  }
}

// The parts' nodes merged by where their first sessions stand, into the
// store.
void MergeParts(JoinedPart* parts, const PiecesToJoin& join) {
  SessionStore joined;
  std::size_t count = 0;
  for (unsigned p = 0; p < kJoinParts; ++p) count += parts[p].store.nodes.size();
  joined.nodes.reserve(count);
  const bool wasEmpty = join.store->nodes.empty();
  // A heap of each part's next node, the earliest on top.
  using Next = std::pair<std::uint64_t, unsigned>;  // first session, part
  std::vector<Next> heap;
  std::size_t at[kJoinParts] = {};
  for (unsigned p = 0; p < kJoinParts; ++p) {
    if (!parts[p].first.empty()) heap.emplace_back(parts[p].first[0], p);
  }
  const auto later = [](const Next& a, const Next& b) { return a.first > b.first; };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const unsigned p = heap.back().second;
    if (join.firstOf && wasEmpty) join.firstOf->push_back(heap.back().first);
    joined.nodes.push_back(std::move(parts[p].store.nodes[at[p]++]));
    if (at[p] < parts[p].first.size()) {
      heap.back().first = parts[p].first[at[p]];
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  IndexAll(joined);
  join.pieces->clear();
  if (wasEmpty) {
    *join.store = std::move(joined);
  } else {
    // After sessions of its own (not how velt's reading joins): in turn.
    for (const NodeHistory& node : joined.nodes) {
      for (const SessionRecord& session : node.sessions) AddSession(*join.store, node.address, session);
    }
  }
}

}  // namespace

void PieceSessions::AddAt(const CompactAddress& address, const SessionRecord& session, std::uint32_t order) {
  parts[PartOf(address)].push_back(TakenSession{address, session, order});
}

void JoinAllPieces(const std::vector<PiecesToJoin>& joins, unsigned threads) {
  JoinWork w;
  w.joins = &joins;
  w.parts.resize(joins.size() * kJoinParts);
  const std::size_t busy = std::min<std::size_t>(threads, w.parts.size());
  platform::RunInThreads(static_cast<unsigned>(std::max<std::size_t>(1, busy)), JoinParts, &w);
  for (const JoinedPart& part : w.parts) {
    if (part.error) std::rethrow_exception(part.error);
  }
  // Then each store's parts merged, the stores in turn over the threads.
  struct MergeWork {
    JoinWork* join;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors;
  } m{&w, {}, std::vector<std::exception_ptr>(joins.size())};
  platform::RunInThreads(
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, joins.size()))),
      [](void* context) {
        MergeWork& m = *static_cast<MergeWork*>(context);
        const std::vector<PiecesToJoin>& joins = *m.join->joins;
        for (std::size_t j; (j = m.next.fetch_add(1)) < joins.size();) {
          try {
            MergeParts(&m.join->parts[j * kJoinParts], joins[j]);
          } catch (...) {
            m.errors[j] = std::current_exception();
          }
        }
      },
      &m);
  for (const std::exception_ptr& error : m.errors) {
    if (error) std::rethrow_exception(error);
  }
}

void JoinPieces(SessionStore& store, std::vector<PieceSessions>& pieces, unsigned threads,
                std::vector<std::uint64_t>* firstOf) {
  JoinAllPieces({PiecesToJoin{&store, &pieces, firstOf}}, threads);
}

void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session) {
  NodeOf(store, address).sessions.push_back(session);
}

}  // namespace velt
