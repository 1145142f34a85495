/*
 * Rehearses a velt run and returns what it would do as lines of text with the exit code it would
 * end with. RunDry calls Run, which reads the settings, loads the history into a store, and has
 * FindReconnects hand each event to a callback that records flag files and warnings; the report is
 * planned from the collected events afterwards. A stop travels as a RunStop exception, which
 * RunDry turns into a last line and an exit code. Lines recorded before the stop stay in the
 * result.
 */
#include "dry_run.h"

#include <new>

#include "analysis/flags.h"
#include "analysis/reconnects.h"
#include "config/config.h"
#include "fido/address.h"
#include "node_check.h"
#include "history/reader.h"
#include "report/reports.h"
#include "report/warnings.h"
#include "util/failure.h"

namespace velt::check {
namespace {

// Built by appending: GCC 12 warns wrongly (-Wrestrict) on "'" + string.
std::string Quoted(const ShortText& t) {
  std::string out(1, '\'');
  // The text goes in byte for byte, without the escapes that Shown makes for control bytes.
  out.append(t.view());
  out += '\'';
  return out;
}

std::string Address(const NodeAddress& a) { return FormatNodeAddress(a).str(); }

// The frame's run, step for step, with recording steps in place of writing ones.
void Run(Flavour flavour, DryRun& out) {
  const Settings settings = ReadConfiguration();

  HistoryReader history;
  // This stop is recorded here and not thrown, so RunDry's handlers are not involved and the line
  // above the return is the last one.
  if (OpenHistory(history, settings.path.view()) == HistoryFormat::kNone) {
    out.lines.push_back("velt stops with 'Result: FAIL - bad history file', exit code 4");
    out.exitCode = 4;
    return;
  }
  SessionStore store;
  ReadHistory(history, flavour, settings.day, store);
  // The analysis below works from the store alone, so the file can be closed before it starts.
  CloseHistory(history);

  // Each event in the frame's order: the event, the node's flag file, its warnings.
  EventList events;
  int warnings = 0;
  FindReconnects(flavour, store, settings.offenderRules,
                 [&](const CompactAddress& node, const ReconnectEvent& event, std::int32_t minPause) {
                   // Stored before its line is made, so that events.size() is the event's number
                   // counted from 1. PlanReport later needs the full list.
                   events.push_back(event);
                   out.lines.push_back("event " + std::to_string(events.size()) + ": " + event.addressText.str() +
                                       ", sessions " + event.startText.str() + "-" + event.endText.str() +
                                       " and " + event.nextStartText.str() + "-" + event.nextEndText.str() +
                                       ", pause " + event.pauseText.str() + " s, minimum " +
                                       std::to_string(minPause) + " s");
                   // Written per event, not per node: a node with two events gets two flag file
                   // lines.
                   if (settings.createFlags) out.lines.push_back("flag file " + FlagFileName(node).str());
                   // A count of 0 gives no warning line. The total runs on over all events, so
                   // counts of 2, 0 and 1 leave warnings at 3.
                   const int count = WarningsFor(settings.offenderRules, node);
                   for (int i = 0; i < count; ++i) {
                     OutgoingMessage m;
                     PrepareWarningMessage(settings, node, m);
                     out.lines.push_back("warning to " + Address(m.messageDestination) + " from " +
                                         Address(m.messageOrigin) + " into outbound " +
                                         (m.outboundDir.empty() ? std::string("(the working directory)")
                                                                : Quoted(m.outboundDir)));
                     ++warnings;
                   }
                 });

  // Prepared whatever the plan turns out to be, though only the netmail case reads it.
  OutgoingMessage report;
  PrepareReportMessage(settings, report);
  switch (PlanReport(settings, events)) {
    case ReportPlan::kFile:
      out.lines.push_back("report: file " + Quoted(settings.reportTarget) + " from the template " +
                          Quoted(settings.reportTemplate) + ", " + std::to_string(events.size()) + " events");
      out.exitCode = 1;
      break;
    case ReportPlan::kNetmail:
      out.lines.push_back("report: netmail to " + Address(report.messageDestination) + " in area " +
                          Quoted(report.areaName) + " into outbound " + Quoted(report.outboundDir) +
                          " from the template " + Quoted(settings.reportTemplate) + ", " +
                          std::to_string(events.size()) + " events");
      out.exitCode = 1;
      break;
    case ReportPlan::kNone:
      // Two reasons lead to no report, and the mode tells them apart: with a valid mode it was the
      // lack of events, otherwise there was no mode to report by. The exit code is left alone
      // here.
      out.lines.push_back(settings.reportMode == "file" || settings.reportMode == "pkt"
                              ? "report: none (no event, and EMPTY_REPORT: is not YES)"
                              : "report: none (no REPORT: mode 'file' or 'pkt')");
      break;
  }
  // Warnings alone are enough for exit code 1, even with no report. This has to come before the
  // closing line, which prints the code.
  if (warnings > 0) out.exitCode = 1;
  out.lines.push_back(std::to_string(events.size()) + " events, " + std::to_string(warnings) +
                      " warnings; velt would end with exit code " + std::to_string(out.exitCode));
}

}  // namespace

DryRun RunDry(Flavour flavour) {
  DryRun out;
  try {
    // The inner try is needed because an exception thrown from a handler is not caught by the
    // other handlers of the same try. Nested like this, the RunStop made from bad_alloc reaches
    // the outer handler and is shown like other stops.
    try {
      Run(flavour, out);
    } catch (const std::bad_alloc&) {
      throw RunStop{RunStop::Kind::kOutOfMemory, "Out of memory", kFailureReportExitCode, 0};
    }
  } catch (const RunStop& stop) {
    if (stop.kind == RunStop::Kind::kFailLine) {
      out.lines.push_back("velt stops with '" + stop.text + "', exit code " + std::to_string(stop.exitCode));
    } else {
      out.lines.push_back("velt stops with the failure report: " + Shown(stop.text) + ", exit code " +
                          std::to_string(stop.exitCode));
    }
    // Replaces a code that Run may have set before it was stopped.
    out.exitCode = stop.exitCode;
  }
  return out;
}

}  // namespace velt::check
