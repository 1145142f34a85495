// The counts of seconds in binkd's histories (fdinhist, binlog: their
// layouts are in history/formats.h). binkd stores time() plus its tzoff
// setting: UTC counts when tzoff is 0, local ones when tzoff adds the zone's
// offset (a stock binkd does so when binkd.cfg has no tzoff line). Which one
// a file holds is the sysop's word in velt.cfg; LocalStart turns either into
// the local count of a session.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "config/config.h"
#include "util/datetime.h"

namespace velt::binkd {

// No zone's offset from UTC reaches a day: a UTC count whose report-day sum
// lies further than this outside the report-day window cannot be taken
// whatever the zone, so it needs no conversion.
inline constexpr std::int64_t kLargestZoneOffset = 86400;

// The local count of a session start stored as `count`: as it is (LOCAL), or
// turned from UTC into local time by the zone's rules at that instant. None
// when the local count does not fit a count of seconds (after 2038-01-19
// 03:14:07): such a start lies in no report day.
std::optional<EpochSeconds> LocalStart(std::uint32_t count, TimeBase base);

// The same for UTC counts, for a reading that turns many counts of some
// days into local time: the zone's offset is asked for once for each hour
// of counts met, at the hour's first and last second, and where the two
// differ, the second the offset changes is found by halving. This holds
// for every zone whose rules change its offset at most once within an
// hour, as every zone's rules do. Each reading of a file keeps its own.
class UtcHours {
 public:
  // A count of the hour known is turned here, without a division; another
  // hour is looked up first.
  std::optional<EpochSeconds> LocalStart(std::uint32_t count) {
    const std::int64_t utc = count;
    if (static_cast<std::uint64_t>(utc - first_) >= 3600) *this = HourOf(utc);
    const std::int64_t local = utc + (utc < changeAt_ ? before_ : after_);
    if (local < std::numeric_limits<EpochSeconds>::min() || local > std::numeric_limits<EpochSeconds>::max()) {
      return std::nullopt;
    }
    return static_cast<EpochSeconds>(local);
  }
  // The zone's offset of every count from `low` to `high`, where the hour
  // known holds them all on one side of its change; none otherwise.
  std::optional<std::int64_t> OffsetOver(std::uint32_t low, std::uint32_t high) const {
    if (static_cast<std::uint64_t>(std::int64_t{low} - first_) >= 3600 ||
        static_cast<std::uint64_t>(std::int64_t{high} - first_) >= 3600) {
      return std::nullopt;
    }
    if (high < changeAt_) return before_;
    if (low >= changeAt_) return after_;
    return std::nullopt;
  }

 private:
  // The hour of a count, learnt from the zone's rules. By value: a reading
  // that keeps its hours as a local of its own keeps them in registers.
  static UtcHours HourOf(std::int64_t utc);

  std::int64_t first_ = -3600;  // the first count of the hour known (none yet)
  std::int64_t changeAt_ = 0;   // the first count of the hour with the later offset
  std::int64_t before_ = 0, after_ = 0;
};

}  // namespace velt::binkd
