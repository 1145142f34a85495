// The outcomes that end a run early. Library code never ends the process:
// it throws RunStop, and main writes the line or the failure report and
// exits with the code. So every stage can run in a test or a fuzz loop.
#pragma once

#include <cstdint>
#include <string>

namespace velt {

// A run that ends with the failure report exits with 2, never with 1: code 1
// says that a report or a netmail body was written, and a scheduler must be
// able to tell a failed run from a good one.
inline constexpr int kFailureReportExitCode = 2;

struct RunStop {
  enum class Kind {
    kFailLine,     // a "Fail:" line of the configuration, with its exit code
    kConvertError, // a number, date or time that does not convert
    kOutOfMemory,
  };
  Kind kind;
  std::string text;        // the line, or the failure's message
  int exitCode;            // 20 or 11 for a fail line, 2 for a runtime failure
  std::uint32_t address;   // code address of a runtime failure (low 32 bits)
  // A required item of velt.cfg that failed: its index in config/'s
  // RequiredItems(), for a caller that must tell which (the checking tool
  // switches on it, never on the text); -1 for every other stop.
  int requiredItem = -1;
};

// Throws the conversion error with its message; records the caller's address.
[[noreturn]] void ThrowConvertError(const std::string& message);
// The message of a number that does not convert.
std::string NotAnIntegerMessage(std::string_view text);
// The report main writes for a runtime failure (without a final line end).
std::string FailureReport(const RunStop& stop, const std::string& module);

}  // namespace velt
