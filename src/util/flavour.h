// The two builds of VELT. They run the same logic and differ in the platform
// word (banner, PID kludge, tearline), the calendar that turns counts of
// seconds into dates and times, and the packet writer's existence test.
#pragma once

#include <string_view>

namespace velt {

enum class Flavour { kW32, kOs2 };

inline std::string_view PlatformTag(Flavour f) { return f == Flavour::kW32 ? "w32" : "OS/2"; }
inline constexpr std::string_view kVersion = "0.82beta";

}  // namespace velt
