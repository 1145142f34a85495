#include "report/reports.h"

#include <string>

#include "platform/platform.h"

namespace velt {

void WriteTextReport(const Settings& settings, const ReportFacts& facts, const EventList& events,
                     std::int32_t& exitCode) {
  exitCode = 1;
  platform::TextWriter writer(settings.reportTarget.view());
  RunTemplate(settings.reportTemplate.view(), facts, nullptr, events,
              [&writer](const ShortText& line) { writer.WriteLine(line.view()); });
  writer.Close();
}

void WriteNetmailBody(std::string_view templateName, const ReportFacts& facts,
                      const EventList& events, const ReconnectEvent& texts,
                      const PacketLineWriter& writeLine, std::int32_t& exitCode) {
  exitCode = 1;
  RunTemplate(templateName, facts, texts.AllEmpty() ? nullptr : &texts, events, writeLine);
}

void PrepareReportMessage(const Settings& s, OutgoingMessage& m) {
  m.password = TextToUpper866(s.pwd);
  m.password.CutTo(8);
  m.originText = s.origin;
  m.outboundDir = s.reportTarget;
  m.packetOrigin = ParseNodeAddress(s.fromAddress);
  m.packetDestination = ParseNodeAddress(s.msgFromAddress);
  m.areaName = TextToUpper866(s.reportArea);
  m.messageOrigin = ParseNodeAddress(s.msgFromAddress);
  m.messageDestination = ParseNodeAddress(s.msgFromAddress);
  m.fromName = s.fromName;
  m.toName = s.toName;
  m.subject = s.subject;
}

ReportPlan PlanReport(const Settings& s, const EventList& events) {
  const bool wanted = !events.empty() || s.emptyReport;
  if (!wanted) return ReportPlan::kNone;
  if (s.reportMode == "pkt") return ReportPlan::kNetmail;
  if (s.reportMode == "file") return ReportPlan::kFile;
  return ReportPlan::kNone;
}

void RunReportPhase(const Settings& s, const ReportFacts& facts, const EventList& events,
                    const NetmailOutput& out) {
  PrepareReportMessage(s, out.message);
  const ReportPlan plan = PlanReport(s, events);
  if (plan == ReportPlan::kNetmail) {
    const std::string templateName = s.reportTemplate.str();
    WriteNetmailPacket(facts.flavour, out.clock, out.message, [&](const PacketLineWriter& writeLine) {
      WriteNetmailBody(templateName, facts, events, ReconnectEvent{}, writeLine, out.exitCode);
    });
  } else if (plan == ReportPlan::kFile) {
    WriteTextReport(s, facts, events, out.exitCode);
  }
}

}  // namespace velt
