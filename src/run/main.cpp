// velt: the console program. Everything comes from velt.cfg in the working
// directory; an argument only asks for the usage text or the version.
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"
#include "run/usage.h"

#ifndef VELT_FLAVOUR_OS2
#define VELT_FLAVOUR velt::Flavour::kW32
#else
#define VELT_FLAVOUR velt::Flavour::kOs2
#endif

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (const auto answered = velt::AnswerArguments(VELT_FLAVOUR, arguments)) return *answered;
  // Lives until the process ends; held by a static, so that a leak checker
  // sees it reachable whatever is left on the stack at exit.
  static velt::RunState* const state = new velt::RunState(VELT_FLAVOUR);
  const int exitCode = velt::RunProgram(*state);
  // The names of the packets, flag files and report, after every outcome.
  velt::platform::SyncNewNames();
  return exitCode;
}
