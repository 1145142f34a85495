#include "report/reports.h"

#include "platform/platform.h"
#include "report/templates.h"
#include "run/state.h"

namespace velt {

void WriteTextReport(RunState& state, std::string_view templateName) {
  state.exitCode = 1;
  platform::TextWriter writer(state.settings.reportTarget.view());
  RunTemplate(state, templateName, nullptr,
              [&writer](const ShortText& line) { writer.WriteLine(line.view()); });
  writer.Close();
}

void WriteNetmailBody(RunState& state, std::string_view templateName, const ReconnectEvent& texts,
                      const PacketLineWriter& writeLine) {
  state.exitCode = 1;
  RunTemplate(state, templateName, texts.AllEmpty() ? nullptr : &texts, writeLine);
}

void PrepareReportMessage(RunState& state) {
  const Settings& s = state.settings;
  OutgoingMessage& m = state.outgoing;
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

void RunReportPhase(RunState& state) {
  PrepareReportMessage(state);
  const Settings& s = state.settings;
  const bool wanted = !state.eventList.empty() || s.emptyReport;
  if (s.reportMode == "pkt") {
    if (!wanted) return;
    const std::string templateName = s.reportTemplate.str();
    WriteNetmailPacket(state.flavour, state.packetClock, state.outgoing,
                       [&](const PacketLineWriter& writeLine) {
                         WriteNetmailBody(state, templateName, ReconnectEvent{}, writeLine);
                       });
  } else if (s.reportMode == "file") {
    if (wanted) WriteTextReport(state, s.reportTemplate.view());
  }
}

}  // namespace velt
