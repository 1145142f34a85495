/*
 * Decides how many warnings a node gets and fills in the addressing of each message; the body is
 * supplied elsewhere.
 */
#include "report/warnings.h"

namespace velt {

int WarningsFor(const std::vector<OffenderRule>& rules, const CompactAddress& node) {
  const NodeAddress address = Widen(node);
  int count = 0;
  for (const OffenderRule& rule : rules) {
    // Matching rules add up: two that fit the node give two warnings.
    if (!rule.warnWord.empty() && AddressMatches(Widen(rule.pattern), address)) ++count;
  }
  return count;
}

OutgoingMessage PrepareWarningMessage(const Settings& s, const CompactAddress& node) {
  const NodeAddress destination = Widen(node);
  OutgoingMessage m;
  m.originText = s.origin;
  // Needs a non-empty rule list, which a count above zero from WarningsFor guarantees.
  m.outboundDir = s.offenderRules.front().outboundDir;  // the first rule's, whichever matched
  m.packetOrigin = ParseNodeAddress(s.fromAddress);
  m.packetDestination = destination;
  m.password = PacketPassword(s, destination);
  m.areaName = "NETMAIL";
  m.messageDestination = destination;
  // Reads packetOrigin, so that must be set before.
  m.messageOrigin = SelectOwnAddress(s.akaTable, destination, m.packetOrigin);
  m.fromName = s.fromName;
  m.toName = s.toName;
  m.subject = s.subject;
  return m;
}

}  // namespace velt
