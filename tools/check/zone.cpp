// The zone velt-check runs in, which is the zone velt takes its local times
// from when it runs the same way: the TZ value or the system's zone, the
// offset from UTC now, the local time now, and a change of daylight saving
// within the report day.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "check/parts.h"
#include "check/text.h"
#include "history/report_day.h"
#include "platform/platform.h"
#include "util/datetime.h"

namespace velt::check {
namespace {

std::int64_t OffsetAt(std::int64_t utc) { return platform::UtcToLocalSeconds(utc) - utc; }

// The zone's name as the system keeps it: the target of /etc/localtime
// below a zoneinfo directory; "" where there is none.
std::string SystemZoneName() {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (ec) return "";
  const std::string t = target.generic_string();
  const std::string mark = "zoneinfo/";
  const std::size_t at = t.find(mark);
  return at == std::string::npos ? t : t.substr(at + mark.size());
}

}  // namespace

void ShowZone(const NodeFacts* node, Flavour flavour, Findings& out) {
  const std::int64_t utcNow = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t offsetNow = OffsetAt(utcNow);
  const char* tz = std::getenv("TZ");
  std::string zone;
  if (tz && *tz) {
    zone = "TZ=" + std::string(tz) + " (a cron job or a systemd unit runs velt in the system's zone unless it sets TZ too)";
  } else {
    const std::string name = SystemZoneName();
    zone = "the system's zone" + (name.empty() ? std::string() : " (" + name + ")") + ", TZ is not set";
  }
  out.Zone(zone + "; UTC offset now " + OffsetShown(offsetNow) + ", local time now " +
           LocalTimeShown(utcNow + offsetNow));

  // The report day's changes of the offset: hour by hour over the UTC
  // instants that can fall into it, each change then found to the second.
  const std::uint8_t day = node ? node->settings.day : 0;
  const std::int64_t midnight = ReportDayStart(flavour, NowEpochSeconds(flavour), day);
  const std::int64_t from = midnight - offsetNow - 12 * 3600;
  const std::int64_t to = midnight + 86400 - offsetNow + 12 * 3600;
  for (std::int64_t t = from; t < to; t += 3600) {
    const std::int64_t before = OffsetAt(t);
    if (OffsetAt(t + 3600) == before) continue;
    std::int64_t lo = t, hi = t + 3600;  // before at lo, changed at hi
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == before ? lo : hi) = mid;
    }
    const std::int64_t after = OffsetAt(hi);
    const std::int64_t localBefore = hi + before;  // the wall clock as it reaches the change
    if (localBefore < midnight || localBefore >= midnight + 86400) continue;
    out.Zone("the report day " + DateText(flavour, static_cast<EpochSeconds>(midnight)).str() +
             " has a change of daylight saving at " + LocalTimeShown(hi).substr(11) + " UTC: the local clock goes from " +
             LocalTimeShown(localBefore).substr(11) + " to " + LocalTimeShown(hi + after).substr(11) +
             " (UTC offset " + OffsetShown(before) + ", then " + OffsetShown(after) + ")");
  }
}

}  // namespace velt::check
