// 32-bit arithmetic that wraps as two's complement (pauses, session ends,
// report-day sums, packet numbers), done in unsigned types so that it never
// overflows a signed one.
#pragma once

#include <cstdint>

namespace velt {

inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// The low 32 bits of a wider value, as a signed count.
inline std::int32_t WrapTo32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

}  // namespace velt
