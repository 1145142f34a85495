#include "run/run.h"

#include <new>

#include "analysis/analysis.h"
#include "platform/platform.h"
#include "report/reports.h"
#include "util/failure.h"

namespace velt {
namespace {

// The history phase; false when the file is not recognised.
bool RunHistoryPhase(RunState& state) {
  if (OpenHistory(state.history, state.settings.path.view()) == HistoryFormat::kNone) {
    platform::WriteConsoleLine("Result: FAIL - bad history file");
    state.exitCode = 4;
    return false;
  }
  ReadHistory(state.history, state.flavour, state.settings.day, state.store);
  return true;
}

void RunPhases(RunState& state) {
  state.settings = ReadConfiguration();
  if (RunHistoryPhase(state)) {
    FindReconnects(state);
    RunReportPhase(state);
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
      throw RunStop{RunStop::Kind::kOutOfMemory, "Out of memory", 1,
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
