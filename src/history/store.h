// The sessions of a day, grouped by remote node: velt-view keeps one store
// a day of its view, and velt-check counts the report day's nodes in one
// (velt finds its events as it reads: analysis/reconnects.h). Nodes stand in
// the order of their first taken record, each node's sessions in file
// order; nothing is sorted, merged or dropped.
//
// A busy day holds millions of sessions of a few thousand nodes. They are
// kept as they come, in file order, each field in an array of its own with
// the number of its node, and put into node order once, when the nodes are
// first asked for: each node's place is counted from the nodes' sizes, and
// every session moved to its place in one pass a field, which keeps the
// sessions of a node in file order. A hash index finds a node in constant
// time: an open table of node numbers.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <utility>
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

// The nodes' numbers by address key: a power-of-two table, at most half
// full, probed linearly from a key's first slot, the top bits of its
// product with 2^64 / the golden ratio, which every bit of the key moves
// (the addresses of a net differ in a few low bits of a part, and spread
// over the table all the same). Each slot holds its key, so that a probe
// reads nothing else.
class NodeIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The number of the key's node, or kNone.
  std::uint32_t Find(std::uint64_t key) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = FirstSlotOf(key); ; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.node == 0) return kNone;
      if (slot.key == key) return slot.node - 1;
    }
  }
  // Adds a key that is not in the index yet, as the node of the number
  // after the last; its number. The table grows first where it must.
  std::uint32_t Add(std::uint64_t key);
  std::size_t Size() const { return size_; }
  // Asks the memory for the key's first slot, to be looked at soon.
  void Expect(std::uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[FirstSlotOf(key)]);
  }

 private:
  std::size_t FirstSlotOf(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t node = 0;  // plus one; 0: a free slot
  };
  std::vector<Slot> slots_;
  unsigned shift_ = 64;  // 64 - log2 of the table's size
  std::size_t size_ = 0;
};

// A growing array of 32-bit values, grown in place where the system can
// (realloc), so that a busy day's millions are neither copied nor touched
// twice as they grow.
class Column {
 public:
  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  Column(Column&& other) noexcept { Take(other); }
  Column& operator=(Column&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      Take(other);
    }
    return *this;
  }
  ~Column() { std::free(data_); }

  std::int32_t* data() { return data_; }
  const std::int32_t* data() const { return data_; }
  bool Made() const { return data_ != nullptr; }
  // Room for `count` values; the values kept stay.
  void Reserve(std::size_t count);
  void Release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  void Swap(Column& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  void Take(Column& other) {
    data_ = other.data_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.capacity_ = 0;
  }
  std::int32_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// A node's sessions in file order: the node's stretch of the store's arrays,
// valid until the next session is added.
class NodeSessions {
 public:
  NodeSessions() = default;
  NodeSessions(const std::int32_t* start, const std::int32_t* duration, const std::uint16_t* zone,
               const std::int32_t* zoneOffsets, std::size_t count)
      : start_(start), duration_(duration), zone_(zone), zoneOffsets_(zoneOffsets), count_(count) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  SessionRecord operator[](std::size_t i) const {
    return SessionRecord{start_[i], duration_[i], zone_ ? zoneOffsets_[zone_[i]] : 0};
  }
  SessionRecord front() const { return (*this)[0]; }
  SessionRecord back() const { return (*this)[count_ - 1]; }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SessionRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = SessionRecord;
    Iterator() = default;
    Iterator(const NodeSessions* s, std::size_t i) : s_(s), i_(i) {}
    SessionRecord operator*() const { return (*s_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const NodeSessions* s_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

 private:
  const std::int32_t* start_ = nullptr;
  const std::int32_t* duration_ = nullptr;
  const std::uint16_t* zone_ = nullptr;  // none: every offset is 0
  const std::int32_t* zoneOffsets_ = nullptr;
  std::size_t count_ = 0;
};

struct NodeHistory {
  CompactAddress address;
  NodeSessions sessions;  // at least one
};

class SessionStore {
 public:
  SessionStore() = default;
  SessionStore(SessionStore&&) noexcept = default;
  SessionStore& operator=(SessionStore&&) noexcept = default;

  // Adds a session of a node; true when the node is new to the store.
  bool Add(const CompactAddress& address, const SessionRecord& session) { return Add(AddressKey(address), session); }
  // The same for the node of an address key.
  bool Add(std::uint64_t key, const SessionRecord& session) {
    // A busy day's sessions go straight into the room made: a known node,
    // no array to grow, the zone's offset the one met last.
    if (size_ == capacity_ || !numbered_ || (session.zoneOffset != 0 && zone_.empty())) return AddMaking(key, session);
    std::uint32_t n = last_;
    if (key != lastKey_) {
      n = index_.Find(key);
      if (n == NodeIndex::kNone) return AddMaking(key, session);
      last_ = n;
      lastKey_ = key;
    }
    if (!zone_.empty()) {
      if (zoneOffsets_[lastZone_] != session.zoneOffset) return AddMaking(key, session);
      zone_.push_back(lastZone_);
    }
    start_.data()[size_] = session.start;
    duration_.data()[size_] = session.duration;
    node_.data()[size_] = static_cast<std::int32_t>(n);
    ++nodes_[n].count;
    ++size_;
    historiesMade_ = false;
    return false;
  }

  // A session of the key's node will come soon.
  void Expect(std::uint64_t key) const { index_.Expect(key); }

  // The nodes in the order of their first sessions, each with its sessions
  // in file order.
  const std::vector<NodeHistory>& Nodes() const;
  std::size_t NodeCount() const { return nodes_.size(); }
  std::size_t SessionCount() const { return size_; }
  bool Empty() const { return nodes_.empty(); }
  // The first stored session (the report's date).
  const SessionRecord* FirstSession() const {
    if (nodes_.empty()) return nullptr;
    first_ = Nodes().front().sessions.front();
    return &first_;
  }

 private:
  bool AddMaking(std::uint64_t key, const SessionRecord& session);
  std::uint32_t NodeOf(std::uint64_t key);
  std::uint16_t ZoneOf(std::int32_t offset);
  void PutInNodeOrder() const;

  NodeIndex index_;
  std::uint32_t last_ = 0;  // the node found last, tried first
  std::uint64_t lastKey_ = 0;

  // The sessions: start, duration, the zone offset as its place in the
  // list of the offsets met (made with the first one that is not 0: a
  // day's sessions meet one or two) and, until they are in node order, each
  // one's node.
  mutable Column start_, duration_, node_;
  mutable std::vector<std::uint16_t> zone_;
  std::vector<std::int32_t> zoneOffsets_ = {0};
  std::uint16_t lastZone_ = 0;
  std::size_t size_ = 0;
  mutable std::size_t ordered_ = 0;  // the first sessions, in node order
  struct Node {
    CompactAddress address;
    std::uint32_t count = 0;
    std::size_t first = 0;  // in node order
  };
  mutable std::vector<Node> nodes_;
  std::size_t capacity_ = 0;  // of each array
  mutable bool numbered_ = true;  // node_ holds the node of every session
  mutable std::vector<NodeHistory> histories_;
  mutable bool historiesMade_ = true;
  mutable SessionRecord first_{};
};

inline void AddSession(SessionStore& store, const CompactAddress& address, const SessionRecord& session) {
  store.Add(address, session);
}
inline void AddSession(SessionStore& store, const CompactAddress& address, EpochSeconds start,
                       std::int32_t duration, std::int32_t zoneOffset = 0) {
  store.Add(address, SessionRecord{start, duration, zoneOffset});
}

}  // namespace velt
