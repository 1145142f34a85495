// The run frame: banner, configuration, history, analysis, report, end.
#pragma once

#include "run/state.h"

namespace velt {

std::string BannerText(Flavour flavour);

// One whole run over the state; returns the process exit code. Every outcome
// that ends a run early comes back here as its exit code after its line or
// report has been written to the console.
int RunProgram(RunState& state);

}  // namespace velt
