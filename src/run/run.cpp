#include "run/run.h"

#include <new>

#include "analysis/flags.h"
#include "analysis/reconnects.h"
#include "platform/platform.h"
#include "report/reports.h"
#include "report/warnings.h"
#include "util/failure.h"
#include "util/wrap.h"

namespace velt {
namespace {

// The history phase; false when the file is not recognised.
bool RunHistoryPhase(RunState& state, const RunSteps& steps) {
  if (OpenHistory(state.history, state.settings.path.view(), state.settings.historyFormat) == HistoryFormat::kNone) {
    steps.consoleLine("Result: FAIL - bad history file");
    state.exitCode = 4;
    return false;
  }
  ReadHistory(state.history, state.flavour, state.settings.day, state.store);
  return true;
}

NetmailOutput NetmailOutputOf(RunState& state) {
  return {state.outgoing, state.packetClock, state.exitCode};
}

// What the run does for each event, in this order: the event joins the
// list, the node's flag file, its warnings, and then the count goes up (so a
// warning shows the count before its own event).
void HandleEvent(RunState& state, const RunSteps& steps, const CompactAddress& node,
                 const ReconnectEvent& event, std::int32_t minPause) {
  state.eventList.push_back(event);
  if (state.settings.createFlags) steps.flagFile(node);
  const ReportFacts facts{state.flavour, state.store, state.settings.day, state.eventCount, minPause};
  steps.warnings(state.settings, facts, node, event, NetmailOutputOf(state));
  state.eventCount = WrapAdd(state.eventCount, 1);
}

void RunAnalysisPhase(RunState& state, const RunSteps& steps) {
  FindReconnects(state.flavour, state.store, state.settings.offenderRules,
                 [&](const CompactAddress& node, const ReconnectEvent& event, std::int32_t minPause) {
                   HandleEvent(state, steps, node, event, minPause);
                 });
}

void RunAllPhases(RunState& state, const RunSteps& steps) {
  state.settings = ReadConfiguration();
  if (RunHistoryPhase(state, steps)) {
    RunAnalysisPhase(state, steps);
    const ReportFacts facts{state.flavour, state.store, state.settings.day, state.eventCount,
                            state.settings.reportTime};
    steps.report(state.settings, facts, state.eventList, NetmailOutputOf(state));
  }
}

}  // namespace

RunSteps WritingSteps() {
  RunSteps steps;
  steps.consoleLine = [](std::string_view line) { platform::WriteConsoleLine(line); };
  steps.flagFile = [](const CompactAddress& node) { CreateFlagFile(node); };
  steps.warnings = SendWarnings;
  steps.report = RunReportPhase;
  return steps;
}

std::string BannerText(Flavour flavour) {
  std::string banner = "VELT ";
  banner.append(PlatformTag(flavour));
  banner += " ver ";
  banner.append(kVersion);
  return banner;
}

std::optional<RunStop> RunPhases(RunState& state, const RunSteps& steps) {
  std::optional<RunStop> stop;
  try {
    try {
      RunAllPhases(state, steps);
    } catch (const std::bad_alloc&) {
      // Release what the run holds first, so the report can still be made.
      state.store = SessionStore();
      state.eventList = EventList();
      throw RunStop{RunStop::Kind::kOutOfMemory, "Out of memory", kFailureReportExitCode,
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&RunAllPhases))};
    }
  } catch (const RunStop& s) {
    stop = s;
  }
  CloseHistory(state.history);
  return stop;
}

int RunProgram(RunState& state, const RunSteps& steps) {
  platform::WriteConsoleLine(BannerText(state.flavour));
  const std::optional<RunStop> stop = RunPhases(state, steps);
  if (!stop) return state.exitCode;
  if (stop->kind == RunStop::Kind::kFailLine) {
    platform::WriteConsoleLine(stop->text);
  } else {
    platform::WriteConsoleText(FailureReport(*stop, platform::ModuleName()));
  }
  return stop->exitCode;
}

}  // namespace velt
