/*
 * Turns binkd's stored counts into local ones, either singly or through an hour whose offsets are
 * looked up once and reused.
 */
#include "history/binkd.h"

#include <limits>

#include "platform/platform.h"

namespace velt::binkd {

namespace {

std::optional<EpochSeconds> Fitting(std::int64_t local) {
  if (local < std::numeric_limits<EpochSeconds>::min() || local > std::numeric_limits<EpochSeconds>::max()) {
    return std::nullopt;
  }
  return static_cast<EpochSeconds>(local);
}

std::int64_t OffsetAt(std::int64_t utc) { return platform::UtcToLocalSeconds(utc) - utc; }

}  // namespace

std::optional<EpochSeconds> LocalStart(std::uint32_t count, TimeBase base) {
  return Fitting(base == TimeBase::kLocal ? std::int64_t{count} : platform::UtcToLocalSeconds(std::int64_t{count}));
}

UtcHours UtcHours::HourOf(std::int64_t utc) {
  UtcHours h;
  // Counts come from unsigned values, so the division rounds down: 7300 gives the hour 7200 to
  // 10799.
  const std::int64_t first = utc / 3600 * 3600, last = first + 3599;
  h.before_ = OffsetAt(first);
  h.after_ = OffsetAt(last);
  // With equal offsets this start makes OffsetOver answer for the whole hour.
  h.changeAt_ = first;
  if (h.before_ != h.after_) {
    // The first second with the later offset: after `lo`, at most `hi`.
    std::int64_t lo = first, hi = last;
    // `lo` keeps the earlier offset and `hi` never has it, until they are neighbours.
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == h.before_ ? lo : hi) = mid;
    }
    h.changeAt_ = hi;
  }
  h.first_ = first;
  return h;
}

}  // namespace velt::binkd
