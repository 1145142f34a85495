/*
 * Decides whether an incoming session comes too soon after its node's last accepted one, and words
 * the answer. Address text becomes compact addresses, a backward pass over the binlog finds an end
 * for each, and the decision compares those ends with the session's start. The addresses and the
 * ends are parallel vectors joined by index, so neither may be reordered between the steps. The
 * start and the ends must also be in the same time base, or the pause is off by the zone's offset.
 */
#include "gate/decision.h"

#include <algorithm>
#include <cstdio>

#include "analysis/reconnects.h"
#include "history/formats.h"
#include "util/bytes.h"
#include "util/datetime.h"

namespace velt::gate {

namespace {

// A decimal part of an address: digits only, at most 65535.
bool ParsePart(std::string_view text, std::int16_t& out) {
  // Five digits at most keep the sum within 99999, so the 32-bit value cannot overflow before the
  // range test.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return false;
  // The part is kept as a 16-bit pattern: 40000 is stored as -25536.
  out = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return true;
}

// Records read back from the end at a time.
constexpr std::size_t kBlockRecords = 2048;

}  // namespace

// For 2:5020/2.0@fidonet the domain is cut first, then the colon at 1, the slash at 6 and the dot
// at 8 split off 2, 5020, 2 and 0. Cutting first keeps a dot in the domain from being taken for
// the point's.
std::optional<CompactAddress> ParseSessionAddress(std::string_view text) {
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  const std::size_t dot = text.find('.', slash);
  CompactAddress a;
  const std::string_view node =
      text.substr(slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
  if (!ParsePart(text.substr(0, colon), a.zone) || !ParsePart(text.substr(colon + 1, slash - colon - 1), a.net) ||
      !ParsePart(node, a.node)) {
    return std::nullopt;
  }
  // Without a dot the point keeps its initial value; a dot with nothing after it is refused, since
  // ParsePart takes no empty text.
  if (dot != std::string_view::npos && !ParsePart(text.substr(dot + 1), a.point)) return std::nullopt;
  return a;
}

std::vector<std::optional<std::int64_t>> LastSessionEnds(const platform::File& binlog, std::uint64_t size,
                                                         const std::vector<CompactAddress>& addresses,
                                                         std::int64_t oldestEnd, bool& failed) {
  // The result has one slot per address, empty until an end is found. On a failed read the slots
  // filled so far are still returned, so the caller must look at `failed` first; it is only ever
  // set here, never cleared.
  std::vector<std::optional<std::int64_t>> ends(addresses.size());
  std::size_t missing = addresses.size();
  constexpr std::size_t kRecord = Binlog::kRecordSize;
  std::vector<std::uint8_t> block(kBlockRecords * kRecord);
  std::uint64_t records = size / kRecord;
  while (records > 0 && missing > 0) {
    const std::uint64_t count = std::min<std::uint64_t>(records, kBlockRecords);
    // With 5000 records the blocks start at records 2952, 904 and 0, the last one holding 904
    // records.
    const std::uint64_t first = records - count;
    const std::size_t bytes = static_cast<std::size_t>(count * kRecord);
    if (binlog.ReadAt(block.data(), bytes, first * kRecord, failed) != bytes) {
      failed = true;
      break;
    }
    for (std::uint64_t i = count; i-- > 0;) {
      const std::uint8_t* r = block.data() + i * kRecord;
      // A failed session's record may hold no time worth the name: only a
      // session that took place tells where the reading may stop.
      const std::uint16_t status = DecodeFixed16(r + Binlog::kStatus);
      if (status != Binlog::kIncomingDone && status != Binlog::kOutgoingDone) continue;
      const std::int64_t end = std::int64_t{Binlog::Count(r)} + Binlog::Duration(r);
      if (end < oldestEnd) return ends;
      if (status != Binlog::kIncomingDone) continue;
      const CompactAddress address = hist::DecodeAddress(r);
      for (std::size_t k = 0; k < addresses.size(); ++k) {
        // Going backwards, the first match is the newest record, so a filled slot is left alone.
        // An address given twice fills both slots from one record, which keeps `missing` exact.
        if (!ends[k] && addresses[k] == address) {
          ends[k] = end;
          --missing;
        }
      }
      if (missing == 0) break;
    }
    records = first;
  }
  return ends;
}

std::int64_t StartInTimeBase(std::int64_t utcStart, TimeBase base) {
  return base == TimeBase::kLocal ? platform::UtcToLocalSeconds(utcStart) : utcStart;
}

std::int32_t LargestMinimumPause(const std::vector<OffenderRule>& rules) {
  std::int32_t largest = 0;
  for (const OffenderRule& rule : rules) largest = std::max(largest, rule.minPause);
  return largest;
}

// With a minimum of 600, a start of 1000 and an end of 700, the pause is 300 and the wait 300. A
// pause equal to the minimum passes, and of equal waits the earlier address is kept.
std::optional<Refusal> Decide(const std::vector<OffenderRule>& rules, const std::vector<CompactAddress>& addresses,
                              const std::vector<std::optional<std::int64_t>>& lastEnds, std::int64_t start) {
  std::optional<Refusal> refusal;
  for (std::size_t k = 0; k < addresses.size() && k < lastEnds.size(); ++k) {
    if (!lastEnds[k]) continue;
    Refusal r{addresses[k], MinimumPauseFor(rules, Widen(addresses[k])), start - *lastEnds[k]};
    if (r.pause >= r.minPause) continue;
    if (!refusal || r.wait() > refusal->wait()) refusal = r;
  }
  return refusal;
}

std::string RefusalLine(const Refusal& refusal) {
  return "Too frequent calls: minimum pause " + std::to_string(refusal.minPause) + " s, next call in " +
         std::to_string(refusal.wait()) + " s";
}

std::string JournalLine(const Refusal& refusal, bool dry, std::int64_t localStart, std::string_view ip) {
  // DecodeDateTime works in days, so the seconds become a fraction of a day: 43200 adds 0.5. The
  // count must already be local, because no zone is applied here.
  const DateTimeFields f = DecodeDateTime(kUnixEpoch + static_cast<double>(localStart) / 86400.0);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(f.year),
                static_cast<int>(f.month), static_cast<int>(f.day), static_cast<int>(f.hour),
                static_cast<int>(f.minute), static_cast<int>(f.second));
  return std::string(stamp) + (dry ? " would refuse " : " refused ") +
         std::string(FormatNodeAddress(Widen(refusal.address)).view()) + " from " + std::string(ip) + ": pause " +
         std::to_string(refusal.pause) + " s, minimum " + std::to_string(refusal.minPause) + " s";
}

}  // namespace velt::gate
