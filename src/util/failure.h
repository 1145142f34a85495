// The outcomes that end a run early. Library code never ends the process:
// it throws RunStop, and main writes the line or the failure report and
// exits with the code. So every stage can run in a test or a fuzz loop.
#pragma once

#include <cstdint>
#include <string>

namespace velt {

// The codes a run ends with. A scheduler tells the outcomes apart by them, so
// a failed run never shares a code with a good one: the failure report is 2,
// not the 1 of a run that wrote its report, and a run that lost a file it
// should have written is 3, not the 0 or 1 it would otherwise have been.
enum class ExitCode : int {
  kNothingWritten = 0,
  kWritten = 1,          // a report or at least one netmail body was made
  kFailureReport = 2,    // a conversion error, or memory that ran out
  kOutputLost = 3,       // a file the run writes was lost, or the history not read to its end
  kBadHistory = 4,       // the history file not recognised
  kIncomplete = 11,      // a required item of velt.cfg missing or bad
  kNoConfiguration = 20  // velt.cfg cannot be opened
};

inline int ProcessExitCode(ExitCode code) { return static_cast<int>(code); }

struct RunStop {
  enum class Kind {
    kFailLine,     // a "Fail:" line of the configuration, with its exit code
    kConvertError, // a number, date or time that does not convert
    kOutOfMemory,
  };
  Kind kind;
  std::string text;        // the line, or the failure's message
  ExitCode exitCode;       // 20 or 11 for a fail line, 2 for a runtime failure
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
