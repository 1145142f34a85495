// FROM_ADDRESS: and MSG_FROM_ADDRESS: as the report phase parses them.
#include "check/parts.h"
#include "check/text.h"
#include "fido/address.h"
#include "report/warnings.h"
#include "util/failure.h"

namespace velt::check {

void CheckAddresses(const NodeFacts& node, Findings& out) {
  const std::string cfg(kConfigFileName);
  // The names keep their colon because LineOf looks them up in the form in which the configuration
  // pass recorded them.
  for (const std::string k : {"FROM_ADDRESS:", "MSG_FROM_ADDRESS:"}) {
    const ShortText& v = k == "FROM_ADDRESS:" ? node.settings.fromAddress : node.settings.msgFromAddress;
    // An address that is not set gets neither a note nor a finding.
    if (v.empty()) continue;
    const int line = node.LineOf(k);
    try {
      NodeAddress a = ParseNodeAddress(v);
      out.Note(cfg, line, k + " " + Quoted(v.view()) + " is " + AddressShown(a) +
                              (k == "FROM_ADDRESS:" ? " (the packet origin of every netmail)"
                                                    : " (the report netmail's origin and destination)"));
      // A wildcard parses without error, so such an address gets this finding in addition to the
      // note above.
      if (a.zone == -1 || a.net == -1 || a.node == -1 || a.point == -1) {
        out.Find(cfg, line, k + " " + Quoted(v.view()) + " holds a '*': velt writes -1 into the packet");
      }
    } catch (const RunStop& stop) {
      out.Find(cfg, line,
               k + " " + Quoted(v.view()) + ": " + Shown(stop.text) +
                   "; velt stops with the failure report (exit code 2) when it prepares the report netmail, "
                   "in every run that gets past the history file");
    }
  }
}

void CheckLinkPasswords(const NodeFacts& node, const std::vector<CompactAddress>& links, Findings& out) {
  const Settings& s = node.settings;
  if (s.linkPasswords.empty()) return;
  const std::string cfg(kConfigFileName);
  auto tell = [&](const NodeAddress& to, const std::string& what) {
    int index = -1;
    PacketPassword(s, to, &index);
    const bool link = index >= 0 && static_cast<std::size_t>(index) < node.linkPwdLines.size();
    out.Note(cfg, link ? node.linkPwdLines[static_cast<std::size_t>(index)] : node.LineOf("PWD:"),
             what + " " + (link ? "this LINK_PWD: line's password" : "the PWD: password (no LINK_PWD: line matches)") +
                 " (set)");
  };
  for (const CompactAddress& a : links) {
    if (WarningsFor(s.offenderRules, a) > 0) tell(Widen(a), "warnings to the link " + PatternShown(a) + " carry");
  }
  if (node.ReportWanted() && s.reportMode == "pkt") {
    try {
      tell(ParseNodeAddress(s.msgFromAddress), "the report netmail to " + AddressShown(ParseNodeAddress(s.msgFromAddress)) + " carries");
    } catch (const RunStop&) {
      // CheckAddresses names the address that velt cannot read.
    }
  }
}

}  // namespace velt::check
