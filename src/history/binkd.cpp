#include "history/binkd.h"

#include <limits>

#include "platform/platform.h"

namespace velt::binkd {

std::optional<EpochSeconds> LocalStart(std::uint32_t count, TimeBase base) {
  const std::int64_t local =
      base == TimeBase::kLocal ? std::int64_t{count} : platform::UtcToLocalSeconds(std::int64_t{count});
  if (local < std::numeric_limits<EpochSeconds>::min() || local > std::numeric_limits<EpochSeconds>::max()) {
    return std::nullopt;
  }
  return static_cast<EpochSeconds>(local);
}

}  // namespace velt::binkd
