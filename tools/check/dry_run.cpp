#include "check/dry_run.h"

#include <optional>

#include "analysis/flags.h"
#include "fido/address.h"
#include "check/node_check.h"
#include "report/reports.h"
#include "report/warnings.h"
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

// Steps in place of velt's writing ones: each tells what it would write and
// decides as velt's step does (the same rule matching, message fields and
// report plan), and a netmail body it would write sets the exit code as
// velt's does.
class Recorder {
 public:
  explicit Recorder(DryRun& out) : out_(out) {}

  RunSteps Steps() {
    RunSteps steps;
    steps.consoleLine = [this](std::string_view line) {
      out_.lines.push_back("velt stops with '" + std::string(line) + "', exit code 4");
    };
    // The frame makes the flag file before it sends the event's warnings;
    // the line waits for the event's own line, which the warning step gives.
    steps.flagFile = [this](const CompactAddress& node) {
      pendingFlag_ = FlagFileName(node).str();
      out_.flagFiles.push_back(*pendingFlag_);
    };
    steps.warnings = [this](const Settings& settings, const ReportFacts& facts, const CompactAddress& node,
                            const ReconnectEvent& event, const NetmailOutput& netmail) {
      ++events_;
      out_.lines.push_back("event " + std::to_string(events_) + ": " + event.addressText.str() + ", sessions " +
                           event.startText.str() + "-" + event.endText.str() + " and " +
                           event.nextStartText.str() + "-" + event.nextEndText.str() + ", pause " +
                           event.pauseText.str() + " s, minimum " + std::to_string(facts.reportTime) + " s");
      if (pendingFlag_) out_.lines.push_back("flag file " + *pendingFlag_);
      pendingFlag_.reset();
      const int count = WarningsFor(settings.offenderRules, node);
      for (int i = 0; i < count; ++i) {
        PrepareWarningMessage(settings, node, netmail.message);
        const OutgoingMessage& m = netmail.message;
        out_.lines.push_back("warning to " + Address(m.messageDestination) + " from " + Address(m.messageOrigin) +
                             " into outbound " +
                             (m.outboundDir.empty() ? std::string("(the working directory)") : Quoted(m.outboundDir)));
        netmail.exitCode = 1;
        ++warnings_;
      }
    };
    steps.report = [this](const Settings& settings, const ReportFacts&, const EventList& events,
                          const NetmailOutput& netmail) {
      PrepareReportMessage(settings, netmail.message);
      const OutgoingMessage& m = netmail.message;
      const std::string tail = " from the template " + Quoted(settings.reportTemplate) + ", " +
                               Counted(events.size(), "event");
      switch (PlanReport(settings, events)) {
        case ReportPlan::kFile:
          out_.lines.push_back("report: file " + Quoted(settings.reportTarget) + tail);
          netmail.exitCode = 1;
          break;
        case ReportPlan::kNetmail:
          out_.lines.push_back("report: netmail to " + Address(m.messageDestination) + " in area " +
                               Quoted(m.areaName) + " into outbound " + Quoted(m.outboundDir) + tail);
          netmail.exitCode = 1;
          break;
        case ReportPlan::kNone:
          out_.lines.push_back(settings.reportMode == "file" || settings.reportMode == "pkt"
                                   ? "report: none (no event, and EMPTY_REPORT: is not YES)"
                                   : "report: none (no REPORT: mode 'file' or 'pkt')");
          break;
      }
    };
    return steps;
  }

  int Events() const { return events_; }
  int Warnings() const { return warnings_; }

 private:
  DryRun& out_;
  std::optional<std::string> pendingFlag_;
  int events_ = 0;
  int warnings_ = 0;
};

}  // namespace

DryRun RunDry(Flavour flavour) {
  DryRun out;
  Recorder recorder(out);
  RunState state(flavour);
  if (const std::optional<RunStop> stop = RunPhases(state, recorder.Steps())) {
    if (stop->kind == RunStop::Kind::kFailLine) {
      out.lines.push_back("velt stops with '" + stop->text + "', exit code " + std::to_string(stop->exitCode));
    } else {
      out.lines.push_back("velt stops with the failure report: " + Shown(stop->text) + ", exit code " +
                          std::to_string(stop->exitCode));
    }
    out.exitCode = stop->exitCode;
    return out;
  }
  out.exitCode = state.exitCode;
  if (out.exitCode != 4) {
    out.lines.push_back(Counted(recorder.Events(), "event") + ", " + Counted(recorder.Warnings(), "warning") +
                        "; velt would end with exit code " + std::to_string(out.exitCode));
  }
  return out;
}

}  // namespace velt::check
