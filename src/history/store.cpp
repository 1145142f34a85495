#include "history/store.h"

#include "util/bytes.h"

namespace velt {
namespace {
std::uint64_t Key(const CompactAddress& a) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.zone)) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.net)) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.node)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.point)) << 48;
}
}  // namespace

void AddSession(SessionStore& store, const CompactAddress& address, EpochSeconds start,
                std::int32_t duration) {
  auto [it, isNew] = store.index.try_emplace(Key(address), store.nodes.size());
  if (isNew) {
    try {
      store.nodes.push_back(NodeHistory{address, {}});
    } catch (...) {
      store.index.erase(it);
      throw;
    }
  }
  store.nodes[it->second].sessions.push_back(SessionRecord{start, duration});
}

EpochSeconds MidnightOf(Flavour flavour, EpochSeconds now) {
  TimeParts t = DecodeTime(EpochSecondsToDateTime(flavour, now));
  return WrapSub(now, t.hour * 3600 + t.minute * 60 + t.second);
}

bool IsInReportDayAt(Flavour flavour, EpochSeconds now, std::uint8_t day, EpochSeconds start) {
  std::int64_t midnight = MidnightOf(flavour, now);
  std::int64_t x = WrapAdd(start, static_cast<std::int32_t>(day) * 86400);
  return midnight <= x && x <= midnight + 86400;
}

bool IsInReportDay(Flavour flavour, std::uint8_t day, EpochSeconds start) {
  return IsInReportDayAt(flavour, NowEpochSeconds(flavour), day, start);
}

}  // namespace velt
