/*
 * Fills the run's shared outgoing message from the settings and writes it as a netmail packet to
 * the offending node, with the body made from the warning template. The report time in the shared
 * settings is swapped for the duration of the call.
 */
#include "analysis/analysis.h"
#include "report/reports.h"
#include "run/state.h"

namespace velt {

namespace {
constexpr std::string_view kWarningTemplate = "netmail.tpl";
}

void SendWarning(RunState& state, const CompactAddress& node, const ReconnectEvent& event,
                 std::int32_t minPause) {
  Settings& s = state.settings;
  const std::int32_t savedReportTime = s.reportTime;
  s.reportTime = minPause;  // field C of the warning shows the node's own minimum pause

  OutgoingMessage& m = state.outgoing;
  const NodeAddress destination = Widen(node);
  m.originText = s.origin;
  // front() needs at least one rule; CheckConfiguration stops the run when there is none.
  m.outboundDir = s.offenderRules.front().outboundDir;  // the first rule's, whichever matched
  m.packetOrigin = ParseNodeAddress(s.fromAddress);
  m.packetDestination = destination;
  m.password = TextToUpper866(s.pwd);
  m.password.CutTo(8);
  m.areaName = "NETMAIL";
  m.messageDestination = destination;
  // Needs packetOrigin already set, since it is the fallback when no ADDRESS: pattern matches.
  m.messageOrigin = SelectOwnAddress(s.akaTable, destination, m.packetOrigin);
  m.fromName = s.fromName;
  m.toName = s.toName;
  m.subject = s.subject;

  WriteNetmailPacket(state.flavour, state.packetClock, m, [&](const PacketLineWriter& writeLine) {
    WriteNetmailBody(state, kWarningTemplate, event, writeLine);
  });
  // Put back so that later users of the settings see the configured report time again.
  s.reportTime = savedReportTime;
}

}  // namespace velt
