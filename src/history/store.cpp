#include "history/store.h"

#include <cstring>
#include <limits>
#include <new>

namespace velt {

void Column::Reserve(std::size_t count) {
  if (count <= capacity_) return;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::int32_t)) throw std::bad_alloc();
  void* grown = std::realloc(data_, count * sizeof(std::int32_t));
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<std::int32_t*>(grown);
  capacity_ = count;
}

std::uint32_t NodeIndex::Add(std::uint64_t key) {
  if (size_ >= std::numeric_limits<std::int32_t>::max() - 1) throw std::bad_alloc();
  if ((size_ + 1) * 2 > slots_.size()) {
    // Twice the room (64 slots at first), every key moved to its slot in
    // the new table.
    const bool first = slots_.empty();
    std::vector<Slot> slots(first ? 64 : slots_.size() * 2);
    shift_ = first ? 64 - 6 : shift_ - 1;
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
      if (old.node == 0) continue;
      std::size_t j = FirstSlotOf(old.key);
      while (slots[j].node != 0) j = (j + 1) & mask;
      slots[j] = old;
    }
    slots_.swap(slots);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = FirstSlotOf(key);
  while (slots_[i].node != 0) i = (i + 1) & mask;
  slots_[i] = Slot{key, static_cast<std::uint32_t>(++size_)};
  return static_cast<std::uint32_t>(size_ - 1);
}

std::uint32_t SessionStore::NodeOf(std::uint64_t key) {
  const std::uint32_t known = index_.Find(key);
  if (known != NodeIndex::kNone) return known;
  const std::uint32_t n = index_.Add(key);
  nodes_.push_back(Node{AddressOfKey(key), 0, 0});
  return n;
}

std::uint16_t SessionStore::ZoneOf(std::int32_t offset) {
  if (zoneOffsets_[lastZone_] == offset) return lastZone_;
  for (std::size_t z = 0; z < zoneOffsets_.size(); ++z) {
    if (zoneOffsets_[z] == offset) return lastZone_ = static_cast<std::uint16_t>(z);
  }
  if (zoneOffsets_.size() > std::numeric_limits<std::uint16_t>::max()) throw std::bad_alloc();
  zoneOffsets_.push_back(offset);
  return lastZone_ = static_cast<std::uint16_t>(zoneOffsets_.size() - 1);
}

// Add's other cases: the first session of a node, arrays that must grow,
// sessions after the store was put in node order, a zone offset met anew.
bool SessionStore::AddMaking(std::uint64_t key, const SessionRecord& session) {
  bool made = false;
  std::uint32_t n = last_;
  if (nodes_.empty() || key != lastKey_) {
    const std::size_t before = nodes_.size();
    n = NodeOf(key);
    made = nodes_.size() != before;
    last_ = n;
    lastKey_ = key;
  }
  if (size_ == capacity_) {
    if (size_ >= std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    const std::size_t grown = capacity_ < 256 ? 256 : capacity_ * 2;
    start_.Reserve(grown);
    duration_.Reserve(grown);
    if (!zone_.empty()) zone_.reserve(grown);
    if (numbered_) node_.Reserve(grown);
    capacity_ = grown;
  }
  if (!numbered_) {
    // Sessions after the store was put in node order: every session's node
    // again, from the nodes' stretches.
    node_.Reserve(capacity_);
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      std::int32_t* at = node_.data() + nodes_[k].first;
      for (std::uint32_t j = 0; j < nodes_[k].count; ++j) at[j] = static_cast<std::int32_t>(k);
    }
    numbered_ = true;
  }
  if (session.zoneOffset != 0 && zone_.empty()) {
    zone_.reserve(capacity_);
    zone_.assign(size_, 0);
  }
  start_.data()[size_] = session.start;
  duration_.data()[size_] = session.duration;
  if (!zone_.empty() || session.zoneOffset != 0) zone_.push_back(ZoneOf(session.zoneOffset));
  node_.data()[size_] = static_cast<std::int32_t>(n);
  ++nodes_[n].count;
  ++size_;
  historiesMade_ = false;
  return made;
}

void SessionStore::PutInNodeOrder() const {
  if (ordered_ != size_) {
    // Each node's place, from the sizes of the nodes before it; then every
    // session's place, its node's next one, in file order (written over its
    // node's number), and each field moved there.
    std::vector<std::uint32_t> next(nodes_.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      nodes_[k].first = at;
      next[k] = static_cast<std::uint32_t>(at);
      at += nodes_[k].count;
    }
    std::int32_t* place = node_.data();
    for (std::size_t i = 0; i < size_; ++i) place[i] = static_cast<std::int32_t>(next[static_cast<std::size_t>(place[i])]++);
    if (!zone_.empty()) {
      // The zone's two bytes first, before the four-byte fields' room.
      std::vector<std::uint16_t> zone(size_);
      for (std::size_t i = 0; i < size_; ++i) zone[static_cast<std::size_t>(place[i])] = zone_[i];
      zone_.swap(zone);
    }
    Column moved;
    moved.Reserve(capacity_);
    auto move = [&](Column& field) {
      std::int32_t* to = moved.data();
      const std::int32_t* from = field.data();
      for (std::size_t i = 0; i < size_; ++i) to[place[i]] = from[i];
      field.Swap(moved);
    };
    move(start_);
    move(duration_);
    moved.Release();
    node_.Release();
    numbered_ = false;
    ordered_ = size_;
  }
  if (!historiesMade_) {
    histories_.resize(nodes_.size());
    const std::uint16_t* zone = zone_.empty() ? nullptr : zone_.data();
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      const std::size_t first = nodes_[k].first;
      histories_[k] = NodeHistory{nodes_[k].address, NodeSessions(start_.data() + first, duration_.data() + first,
                                                                  zone ? zone + first : nullptr, zoneOffsets_.data(),
                                                                  nodes_[k].count)};
    }
    historiesMade_ = true;
  }
}

const std::vector<NodeHistory>& SessionStore::Nodes() const {
  PutInNodeOrder();
  return histories_;
}

}  // namespace velt
