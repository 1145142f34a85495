// The run frame: banner, configuration, history, analysis, report, end.
#pragma once

#include <optional>
#include <string>

#include "run/state.h"
#include "run/writers.h"
#include "util/failure.h"

namespace velt {

std::string BannerText(Flavour flavour);

// The phases after the banner: configuration, history, analysis, report,
// with the history file closed at the end, every file written through the
// writers. A run that ends early gives the RunStop that ended it (memory
// that ran out included); otherwise the state's outcome gives the exit code.
std::optional<RunStop> RunPhases(RunState& state, const Writers& writers);

// One whole run over the state; returns the process exit code. Every outcome
// that ends a run early comes back here as its exit code after its line or
// report has been written to the console.
int RunProgram(RunState& state);
int RunProgram(RunState& state, const Writers& writers);

}  // namespace velt
