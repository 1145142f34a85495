#include "check/dry_run.h"

#include <optional>
#include <string_view>

#include "check/node_check.h"
#include "check/text.h"
#include "fido/address.h"
#include "report/event_texts.h"
#include "run/run.h"
#include "util/failure.h"

namespace velt::check {
namespace {

// Built by appending: GCC 12 warns wrongly (-Wrestrict) on "'" + string.
std::string Quoted(const ShortText& t) {
  std::string out(1, '\'');
  out.append(t.view());
  out += '\'';
  return out;
}

std::string Address(const NodeAddress& a) { return FormatNodeAddress(a).str(); }

// Writers in place of velt's: each tells what it would write and says it
// succeeded. The run frame decides everything else, as in velt. The events
// are told from the run's event list as they join it: each before the
// first file written for it.
class Recorder {
 public:
  Recorder(DryRun& out, const RunState& state) : out_(out), state_(state) {}

  Writers Make() {
    Writers w;
    w.consoleLine = [this](std::string_view line) { console_.emplace_back(line); };
    w.flagFile = [this](const ShortText& name) {
      TellNewEvents();
      out_.lines.push_back("flag file " + name.str());
      out_.flagFiles.push_back(name.str());
      return true;
    };
    w.packet = [this](PacketKind kind, const OutgoingMessage& m, const PacketBody&) {
      TellNewEvents();
      if (kind == PacketKind::kWarning) {
        out_.lines.push_back("warning to " + Address(m.messageDestination) + " from " + Address(m.messageOrigin) +
                             " into outbound " +
                             (m.outboundDir.empty() ? std::string("(the working directory)") : Quoted(m.outboundDir)));
        ++warnings_;
      } else {
        out_.lines.push_back("report: netmail to " + Address(m.messageDestination) + " in area " +
                             Quoted(m.areaName) + " into outbound " + Quoted(m.outboundDir) + ReportTail());
        reportTold_ = true;
      }
      // The number is drawn from the clock when the packet is written.
      return PacketOutcome{std::string(WithTrailingBackslash(m.outboundDir).view()) + "????????.pkt", true};
    };
    w.queuePacket = QueueNothing;
    w.reportFile = [this](const ShortText& name, const ReportBody&) {
      TellNewEvents();
      out_.lines.push_back("report: file " + Quoted(name) + ReportTail());
      reportTold_ = true;
      return true;
    };
    return w;
  }

  // After a run that went through its report phase.
  void Finish(ExitCode exitCode) {
    TellNewEvents();
    if (exitCode == ExitCode::kBadHistory) {
      const std::string line = console_.empty() ? std::string() : console_.front();
      out_.lines.push_back("velt stops with '" + line + "', exit code 4");
      return;
    }
    for (const std::string& line : console_) out_.lines.push_back("velt says '" + line + "'");
    const Settings& s = state_.settings;
    if (!reportTold_) {
      out_.lines.push_back(s.reportMode == "file" || s.reportMode == "pkt"
                               ? "report: none (no event, and EMPTY_REPORT: is not YES)"
                               : "report: none (no REPORT: mode 'file' or 'pkt')");
    }
    out_.lines.push_back(Counted(state_.eventList.size(), "event") + ", " + Counted(warnings_, "warning") +
                         "; velt would end with exit code " + std::to_string(ProcessExitCode(exitCode)));
  }

  // The events that joined the run's list since the last line, each told once.
  void TellNewEvents() {
    const EventList& events = state_.eventList;
    for (; told_ < events.size(); ++told_) {
      const ReconnectEvent& e = events[told_];
      const EventTexts t = TextsOf(state_.flavour, e);
      out_.lines.push_back("event " + std::to_string(told_ + 1) + ": " + t.addressText.str() + ", sessions " +
                           t.startText.str() + "-" + t.endText.str() + " and " + t.nextStartText.str() + "-" +
                           t.nextEndText.str() + ", pause " + t.pauseText.str() + " s, minimum " +
                           std::to_string(e.minPause) + " s");
    }
  }

 private:
  std::string ReportTail() const {
    return " from the template " + Quoted(state_.settings.reportTemplate) + ", " +
           Counted(state_.eventList.size(), "event");
  }

  DryRun& out_;
  const RunState& state_;
  std::vector<std::string> console_;
  std::size_t told_ = 0;
  int warnings_ = 0;
  bool reportTold_ = false;
};

}  // namespace

DryRun RunDry(Flavour flavour) {
  DryRun out;
  RunState state(flavour);
  Recorder recorder(out, state);
  if (const std::optional<RunStop> stop = RunPhases(state, recorder.Make())) {
    recorder.TellNewEvents();
    if (stop->kind == RunStop::Kind::kFailLine) {
      out.lines.push_back("velt stops with '" + stop->text + "', exit code " +
                          std::to_string(ProcessExitCode(stop->exitCode)));
    } else {
      out.lines.push_back("velt stops with the failure report: " + Shown(stop->text) + ", exit code " +
                          std::to_string(ProcessExitCode(stop->exitCode)));
    }
    out.exitCode = ProcessExitCode(stop->exitCode);
    return out;
  }
  const ExitCode code = ExitCodeOf(state.outcome);
  recorder.Finish(code);
  out.exitCode = ProcessExitCode(code);
  return out;
}

}  // namespace velt::check
