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
bool RunHistoryPhase(RunState& state) {
  if (OpenHistory(state.history, state.settings.path.view(), state.settings.historyFormat) == HistoryFormat::kNone) {
    platform::WriteConsoleLine("Result: FAIL - bad history file");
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
void HandleEvent(RunState& state, const CompactAddress& node, const ReconnectEvent& event,
                 std::int32_t minPause) {
  state.eventList.push_back(event);
  if (state.settings.createFlags) CreateFlagFile(node);
  const ReportFacts facts{state.flavour, state.store, state.settings.day, state.eventCount, minPause};
  SendWarnings(state.settings, facts, node, event, NetmailOutputOf(state));
  state.eventCount = WrapAdd(state.eventCount, 1);
}

void RunAnalysisPhase(RunState& state) {
  FindReconnects(state.flavour, state.store, state.settings.offenderRules,
                 [&state](const CompactAddress& node, const ReconnectEvent& event, std::int32_t minPause) {
                   HandleEvent(state, node, event, minPause);
                 });
}

void RunPhases(RunState& state) {
  state.settings = ReadConfiguration();
  if (RunHistoryPhase(state)) {
    RunAnalysisPhase(state);
    const ReportFacts facts{state.flavour, state.store, state.settings.day, state.eventCount,
                            state.settings.reportTime};
    RunReportPhase(state.settings, facts, state.eventList, NetmailOutputOf(state));
  }
}

}  // namespace

std::string BannerText(Flavour flavour) {
  std::string banner = "VELT ";
  banner.append(PlatformTag(flavour));
  banner += " ver ";
  banner.append(kVersion);
  return banner;
}

int RunProgram(RunState& state) {
  platform::WriteConsoleLine(BannerText(state.flavour));
  try {
    try {
      RunPhases(state);
    } catch (const std::bad_alloc&) {
      // Release what the run holds first, so the report can still be made.
      state.store = SessionStore();
      state.eventList = EventList();
      throw RunStop{RunStop::Kind::kOutOfMemory, "Out of memory", kFailureReportExitCode,
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&RunPhases))};
    }
  } catch (const RunStop& stop) {
    CloseHistory(state.history);
    if (stop.kind == RunStop::Kind::kFailLine) {
      platform::WriteConsoleLine(stop.text);
    } else {
      platform::WriteConsoleText(FailureReport(stop, platform::ModuleName()));
    }
    return stop.exitCode;
  }
  CloseHistory(state.history);
  return state.exitCode;
}

}  // namespace velt
