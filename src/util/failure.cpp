/*
 * Builds the RunStop of a failed conversion and the texts that describe a failure.
 */
#include "util/failure.h"

#include <cstdint>

namespace velt {

// Must stay out of line: inlined, the return address would belong to a function further out than
// the one that called it.
[[noreturn]] __attribute__((noinline)) void ThrowConvertError(const std::string& message) {
  auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw RunStop{RunStop::Kind::kConvertError, message, ExitCode::kFailureReport, static_cast<std::uint32_t>(address)};
}

std::string NotAnIntegerMessage(std::string_view text) {
  std::string m = "'";
  m.append(text);
  m += "' is not a valid integer value";
  return m;
}

std::string FailureReport(const RunStop& stop, const std::string& module) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string address(8, '0');
  // Fills from the right, lowest four bits first, so 0x40A1 becomes 000040A1.
  for (int i = 0; i < 8; ++i) address[7 - i] = kDigits[(stop.address >> (4 * i)) & 15];
  std::string report = "Exception ";
  report += stop.kind == RunStop::Kind::kOutOfMemory ? "EOutOfMemory" : "EConvertError";
  report += " in module " + module + " at " + address + ".\r\n" + stop.text;
  // The message gets a closing full stop only where it lacks one.
  if (stop.text.empty() || stop.text.back() != '.') report += '.';
  return report;
}

}  // namespace velt
