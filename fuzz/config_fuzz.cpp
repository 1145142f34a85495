// velt.cfg from arbitrary bytes: every outcome is a complete configuration,
// a "Fail:" line with exit code 11, or a conversion error with exit code 2.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "util/failure.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    velt::Settings s = velt::ReadConfigurationText(text);
    // Only a configuration that passed every check comes back.
    Check(!s.path.empty() && !s.fromAddress.empty() && !s.pwd.empty() && !s.msgFromAddress.empty());
    Check(!s.fromName.empty() && !s.toName.empty() && !s.subject.empty() && !s.origin.empty());
    Check(!s.offenderRules.empty() && s.offenderRules.front().pattern.zone != 0);
    Check(s.offenderRules.size() <= velt::Settings::kMaxRules);
    Check(s.akaTable.entries.size() <= velt::AkaTable::kCapacity);
  } catch (const velt::RunStop& stop) {
    switch (stop.kind) {
      case velt::RunStop::Kind::kFailLine:
        Check(stop.exitCode == velt::ExitCode::kIncomplete && stop.text.rfind("Fail: ", 0) == 0);
        break;
      case velt::RunStop::Kind::kConvertError:
        Check(stop.exitCode == velt::ExitCode::kFailureReport && stop.text.ends_with("' is not a valid integer value") &&
              stop.text.front() == '\'');
        Check(!velt::FailureReport(stop, "velt").empty());
        break;
      case velt::RunStop::Kind::kOutOfMemory:
        Check(false);
    }
  }
  return 0;
}
