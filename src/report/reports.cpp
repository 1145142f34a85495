/*
 * Both line writers here run the same RunTemplate and differ only in where the template name, the
 * events and the line sink come from, while the other two functions derive the netmail's header
 * fields and the kind of output from the settings.
 */
#include "report/reports.h"

namespace velt {

void WriteTextReport(const Settings& settings, const ReportFacts& facts, const EventList& events,
                     const LineSink& writeLine) {
  RunTemplate(settings.reportTemplate.view(), facts, events, writeLine);
}

void WriteNetmailBody(std::string_view templateName, const ReportFacts& facts,
                      std::span<const ReconnectEvent> shown, const PacketLineWriter& writeLine) {
  RunTemplate(templateName, facts, shown, writeLine);
}

OutgoingMessage PrepareReportMessage(const Settings& s) {
  OutgoingMessage m;
  m.originText = s.origin;
  m.outboundDir = s.reportTarget;
  m.packetOrigin = ParseNodeAddress(s.fromAddress);
  m.packetDestination = ParseNodeAddress(s.msgFromAddress);
  // The lookup takes the packet's destination, so that address must already be parsed into the
  // message.
  m.password = PacketPassword(s, m.packetDestination);
  m.areaName = TextToUpper866(s.reportArea);
  m.messageOrigin = ParseNodeAddress(s.msgFromAddress);
  m.messageDestination = ParseNodeAddress(s.msgFromAddress);
  m.fromName = s.fromName;
  m.toName = s.toName;
  m.subject = s.subject;
  return m;
}

ReportPlan PlanReport(const Settings& s, const EventList& events) {
  // emptyReport only lifts the need for events; with none and mode "file" the plan is kFile, but
  // an unmatched mode still gives kNone.
  const bool wanted = !events.empty() || s.emptyReport;
  if (!wanted) return ReportPlan::kNone;
  if (s.reportMode == "pkt") return ReportPlan::kNetmail;
  if (s.reportMode == "file") return ReportPlan::kFile;
  return ReportPlan::kNone;
}

}  // namespace velt
