// velt-gate's answer to binkd at the start of an incoming session: may it
// go on? A node that calls again before its minimum pause (the one velt's
// analysis gives it) is over is refused, so it is stopped at once rather
// than told in tomorrow's warning. The pause is measured from the end of the
// node's last accepted session in binkd's binlog, read backwards from the
// file's end: only the last records can hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace velt::gate {

// An address as binkd hands it to a hook, "zone:net/node[.point][@domain]"
// (every part decimal, at most 65535); none for anything else.
std::optional<CompactAddress> ParseSessionAddress(std::string_view text);

// Records that ended further back than the largest minimum pause plus this
// are not read: binkd writes a record when its session ends, so the file is
// in the order of the ends, but a long session and a clock moved back (the
// night daylight saving ends, with local counts) can put an end up to this
// far out of order.
inline constexpr std::int64_t kOutOfOrderMargin = 86400;

// The end (start + duration, in the file's counts) of the last status-2
// record of each address, searched from the file's end back to the first
// record of a session that took place (status 1 or 2) that ended before
// `oldestEnd`. A trailing piece shorter than a
// record is not a record. `failed` tells a read that failed.
std::vector<std::optional<std::int64_t>> LastSessionEnds(const platform::File& binlog, std::uint64_t size,
                                                         const std::vector<CompactAddress>& addresses,
                                                         std::int64_t oldestEnd, bool& failed);

// The session's start in the time base of the file's counts: binkd's start
// is UTC seconds; local counts take the zone's offset at that instant, as
// binkd adds it to its own.
std::int64_t StartInTimeBase(std::int64_t utcStart, TimeBase base);

// A session inside its node's pause.
struct Refusal {
  CompactAddress address;
  std::int32_t minPause = 0;
  std::int64_t pause = 0;  // start - end of the last session (negative: before it ended)
  std::int64_t wait() const { return minPause - pause; }
};

// The decision over the ends found: the address whose pause is shortest
// against its minimum (the longest wait), or none when every pause is at
// least its minimum (an address without a session is never inside one).
std::optional<Refusal> Decide(const std::vector<OffenderRule>& rules, const std::vector<CompactAddress>& addresses,
                              const std::vector<std::optional<std::int64_t>>& lastEnds, std::int64_t start);

// The largest minimum pause of the rules (0 without a positive one).
std::int32_t LargestMinimumPause(const std::vector<OffenderRule>& rules);

// "Too frequent calls: minimum pause N s, next call in M s"
std::string RefusalLine(const Refusal& refusal);

// The journal's line for a refusal (or, dry, for one that would have been),
// without its line end: the session's local date and time, what was done,
// the address, the remote's IP, the pause and the minimum.
std::string JournalLine(const Refusal& refusal, bool dry, std::int64_t localStart, std::string_view ip);

inline constexpr std::string_view kJournalName = "velt-gate.log";

}  // namespace velt::gate
