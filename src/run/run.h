// The run frame: banner, configuration, history, analysis, report, end.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "report/reports.h"
#include "run/state.h"
#include "util/failure.h"

namespace velt {

std::string BannerText(Flavour flavour);

// The steps of a run that write: the history phase's console line, a flag
// file, the warnings of one event, the report. velt's own steps write; the
// dry run of velt-check passes steps that only tell what they would write,
// so that it goes through this same frame and cannot drift from a run.
struct RunSteps {
  std::function<void(std::string_view line)> consoleLine;
  std::function<void(const CompactAddress& node)> flagFile;
  std::function<void(const Settings& settings, const ReportFacts& facts, const CompactAddress& node,
                     const ReconnectEvent& event, const NetmailOutput& out)>
      warnings;
  std::function<void(const Settings& settings, const ReportFacts& facts, const EventList& events,
                     const NetmailOutput& out)>
      report;
};
RunSteps WritingSteps();

// The phases after the banner: configuration, history, analysis, report,
// with the history file closed at the end. A run that ends early gives the
// RunStop that ended it (memory that ran out included); one that ends after
// the history phase has exit code 4 in the state.
std::optional<RunStop> RunPhases(RunState& state, const RunSteps& steps);

// One whole run over the state; returns the process exit code. Every outcome
// that ends a run early comes back here as its exit code after its line or
// report has been written to the console.
int RunProgram(RunState& state, const RunSteps& steps = WritingSteps());

}  // namespace velt
