// velt: the console program. Arguments are ignored; everything comes from
// velt.cfg in the working directory.
#include "platform/platform.h"
#include "run/run.h"

#ifndef VELT_FLAVOUR_OS2
#define VELT_FLAVOUR velt::Flavour::kW32
#else
#define VELT_FLAVOUR velt::Flavour::kOs2
#endif

int main() {
  // Lives until the process ends; held by a static, so that a leak checker
  // sees it reachable whatever is left on the stack at exit.
  static velt::RunState* const state = new velt::RunState(VELT_FLAVOUR);
  const int exitCode = velt::RunProgram(*state);
  // The names of the packets, flag files and report, after every outcome.
  velt::platform::SyncNewNames();
  return exitCode;
}
