#include "run/run.h"

#include <new>
#include <span>
#include <unordered_map>
#include <vector>

#include "analysis/flags.h"
#include "analysis/reconnects.h"
#include "fido/address.h"
#include "platform/platform.h"
#include "report/reports.h"
#include "report/warnings.h"
#include "util/failure.h"
#include "util/wrap.h"

namespace velt {

ExitCode ExitCodeOf(const RunOutcome& o) {
  if (o.badHistory) return ExitCode::kBadHistory;
  if (o.outputLost) return ExitCode::kOutputLost;
  return o.bodyMade ? ExitCode::kWritten : ExitCode::kNothingWritten;
}

namespace {

// The name without its extension: a file and its temporary name are one.
std::string_view Stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) ? name.substr(0, dot) : name;
}

// A line on the console that names a file the run gave up, and beside it on
// standard error the system's reason, with the name of the file that the
// reason concerns when that is another (a packet's busy flag, say).
void TellLost(const Writers& writers, std::string_view head, const std::string& name) {
  const std::string shown = platform::ConsoleFileName(name);
  writers.consoleLine(std::string(head) + shown);
  if (!writers.errorLine) return;
  const platform::Failure failure = platform::LastFailure();
  const std::string at = platform::ConsoleFileName(failure.name);
  std::string line = "velt: " + shown + ": ";
  const bool same = at.empty() || Stem(at) == Stem(shown) || at.rfind(shown + ".", 0) == 0;  // or its temporary
  if (!same) line += at + ": ";
  line += failure.reason.empty() ? std::string("no reason given by the system") : failure.reason;
  writers.errorLine(line);
}

// A file the run gives up is named at once, and costs exit code 3.
void GiveUp(RunState& state, const Writers& writers, const std::string& name) {
  TellLost(writers, "Not written: ", name);
  state.outcome.outputLost = true;
}

// The history phase; false when the file is not recognised.
bool RunHistoryPhase(RunState& state, const Writers& writers) {
  platform::ClearFailure();
  if (OpenHistory(state.history, state.settings.path.view(), state.settings.historyFormat) == HistoryFormat::kNone) {
    // A read that failed while the leading words were read is told first.
    if (state.history.ReadFailed()) TellLost(writers, "Not read to the end: ", state.settings.path.str());
    writers.consoleLine("Result: FAIL - bad history file");
    state.outcome.badHistory = true;
    return false;
  }
  state.finder = ReconnectFinder(state.settings.offenderRules);
  ReadHistory(state.history, state.flavour, state.settings.day, state.finder);
  if (state.history.ReadFailed()) {
    // The sessions read before the failed read are analysed all the same.
    TellLost(writers, "Not read to the end: ", state.settings.path.str());
    state.outcome.outputLost = true;
  }
  return true;
}

// One netmail through the packet writer; its body is made, so the run has
// written a netmail whatever becomes of the file. A packet that stands
// complete under its name is handed to the queue writer for its
// destination; one that was not written, or could not be queued, is named
// and costs exit code 3.
void SendNetmail(RunState& state, const Writers& writers, PacketKind kind, const OutgoingMessage& message,
                 const PacketBody& body) {
  state.outcome.bodyMade = true;
  platform::ClearFailure();
  const PacketOutcome packet = writers.packet(kind, message, body);
  if (!packet.written) {
    GiveUp(state, writers, packet.name);
    return;
  }
  platform::ClearFailure();
  if (!writers.queuePacket(state.settings, message, packet.name)) {
    TellLost(writers, "Not queued: ", packet.name);
    state.outcome.outputLost = true;
  }
}

// The warnings to a node, one per matching rule with a warning word, each
// showing the events given. `facts` carries fields B and C of the body.
void SendWarnings(RunState& state, const Writers& writers, const CompactAddress& node,
                  std::span<const ReconnectEvent> shown, const ReportFacts& facts) {
  const int count = WarningsFor(state.settings.offenderRules, node);
  for (int i = 0; i < count; ++i) {
    SendNetmail(state, writers, PacketKind::kWarning, PrepareWarningMessage(state.settings, node),
                [&](const PacketLineWriter& writeLine) {
                  WriteNetmailBody(kWarningTemplate, facts, shown, writeLine);
                });
  }
}

// What the run does for each event, in this order: the event joins the
// list, the node's flag file, its warnings, and then the count goes up (so a
// warning shows the count before its own event, and the node's minimum pause).
// With WARN_DIGEST: YES the warnings wait for the digest after the analysis.
void HandleEvent(RunState& state, const Writers& writers, const ReconnectEvent& event) {
  state.eventList.push_back(event);
  if (state.settings.createFlags) {
    const ShortText flag = FlagFileName(event.node);
    platform::ClearFailure();
    if (!writers.flagFile(flag)) GiveUp(state, writers, flag.str());
  }
  if (!state.settings.warnDigest) {
    const ReportFacts facts{state.flavour, state.finder.FirstSession(), state.settings.day, state.eventCount, event.minPause};
    SendWarnings(state, writers, event.node, std::span(&state.eventList.back(), 1), facts);
  }
  state.eventCount = WrapAdd(state.eventCount, 1);
}

void RunAnalysisPhase(RunState& state, const Writers& writers) {
  state.finder.HandEvents([&](const ReconnectEvent& event) { HandleEvent(state, writers, event); });
}

// The digest of WARN_DIGEST: YES: for every node with events, in the order
// of its first event, the warnings of its rules, each over all of the
// node's events in their order; B is their number, C the node's minimum pause.
void RunDigestPhase(RunState& state, const Writers& writers) {
  if (!state.settings.warnDigest) return;
  std::vector<EventList> nodes;
  std::unordered_map<std::uint64_t, std::size_t> indexOf;  // a node's key -> its place in `nodes`
  for (const ReconnectEvent& e : state.eventList) {
    const auto [it, added] = indexOf.try_emplace(AddressKey(e.node), nodes.size());
    if (added) nodes.emplace_back();
    nodes[it->second].push_back(e);
  }
  for (const EventList& events : nodes) {
    const ReportFacts facts{state.flavour, state.finder.FirstSession(), state.settings.day,
                            static_cast<std::int32_t>(events.size()), events.front().minPause};
    SendWarnings(state, writers, events.front().node, events, facts);
  }
}

// The report phase: the report netmail's fields first, in every mode (a bad
// address ends the run here), then the report in mode "pkt" or "file" when
// there are events or EMPTY_REPORT: is on.
void RunReportPhase(RunState& state, const Writers& writers) {
  const Settings& s = state.settings;
  const OutgoingMessage message = PrepareReportMessage(s);
  const ReportFacts facts{state.flavour, state.finder.FirstSession(), s.day, state.eventCount, s.reportTime};
  switch (PlanReport(s, state.eventList)) {
    case ReportPlan::kNetmail:
      SendNetmail(state, writers, PacketKind::kReport, message, [&](const PacketLineWriter& writeLine) {
        WriteNetmailBody(s.reportTemplate.view(), facts, state.eventList, writeLine);
      });
      break;
    case ReportPlan::kFile:
      state.outcome.bodyMade = true;
      platform::ClearFailure();
      if (!writers.reportFile(s.reportTarget, [&](const LineSink& writeLine) {
            WriteTextReport(s, facts, state.eventList, writeLine);
          })) {
        GiveUp(state, writers, s.reportTarget.str());
      }
      break;
    case ReportPlan::kNone:
      break;
  }
}

// What killed runs left: their temporary files go, and each packet they
// named is queued now (or named "Not queued:"), before this run's own.
void RunLeftoversPhase(RunState& state, const Writers& writers) {
  if (!writers.leftovers) return;
  for (const LeftPacket& packet : writers.leftovers(state.settings)) {
    if (!writers.queueLeftPacket(state.settings, packet)) {
      writers.consoleLine("Not queued: " + packet.name);
      state.outcome.outputLost = true;
    }
  }
}

void RunAllPhases(RunState& state, const Writers& writers) {
  // One run at a time in a node directory: a second one writes nothing.
  if (writers.runLock && !writers.runLock()) {
    writers.consoleLine("Not run: another run holds this directory");
    state.outcome.outputLost = true;
    return;
  }
  state.settings = ReadConfiguration();
  if (RunHistoryPhase(state, writers)) {
    RunLeftoversPhase(state, writers);
    RunAnalysisPhase(state, writers);
    RunDigestPhase(state, writers);
    RunReportPhase(state, writers);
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

std::optional<RunStop> RunPhases(RunState& state, const Writers& writers) {
  std::optional<RunStop> stop;
  try {
    try {
      RunAllPhases(state, writers);
    } catch (const std::bad_alloc&) {
      // Release what the run holds first, so the report can still be made.
      state.finder = ReconnectFinder();
      state.eventList = EventList();
      throw RunStop{RunStop::Kind::kOutOfMemory, "Out of memory", ExitCode::kFailureReport,
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&RunAllPhases))};
    }
  } catch (const RunStop& s) {
    stop = s;
  }
  CloseHistory(state.history);
  return stop;
}

int RunProgram(RunState& state) { return RunProgram(state, DiskWriters(state.flavour, state.packetClock)); }

int RunProgram(RunState& state, const Writers& writers) {
  platform::InstallTerminationHandlers();
  platform::WriteConsoleLine(BannerText(state.flavour));
  const std::optional<RunStop> stop = RunPhases(state, writers);
  if (!stop) return ProcessExitCode(ExitCodeOf(state.outcome));
  if (stop->kind == RunStop::Kind::kFailLine) {
    platform::WriteConsoleLine(stop->text);
  } else {
    platform::WriteConsoleText(FailureReport(*stop, platform::ModuleName()));
  }
  return ProcessExitCode(stop->exitCode);
}

}  // namespace velt
