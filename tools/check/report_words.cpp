// The report words: REPORT:'s template, mode, target and area as velt keeps
// them.
#include "check/parts.h"
#include "check/text.h"
#include "util/short_text.h"

namespace velt::check {

// A mode velt knows gives one note, plus a finding for an empty target and one for a missing area;
// any other mode gives a single finding. The two never mix, because the first branch returns.
void CheckReportWords(const NodeFacts& node, Findings& out) {
  const std::string cfg(kConfigFileName);
  const Settings& s = node.settings;
  const int line = node.LineOf("REPORT:");
  // LineOf gives 0 for a keyword that never occurred.
  if (!line) {
    out.Note(cfg, 0, "no REPORT: line: velt writes no report");
    return;
  }
  const std::string mode(s.reportMode.view());
  if (mode == "file" || mode == "pkt") {
    out.Note(cfg, line,
             "REPORT: template " + Quoted(s.reportTemplate.view()) + ", mode " + mode +
                 (mode == "file" ? ", report file " : ", outbound ") + Quoted(s.reportTarget.view()) +
                 (mode == "pkt" ? ", area " + Quoted(TextToUpper866(s.reportArea).view()) : std::string()) +
                 (s.emptyReport ? ", also on a day without events" : ", only on a day with events"));
    if (s.reportTarget.empty()) {
      out.Find(cfg, line, "REPORT: has no target: velt writes the report " +
                              std::string(mode == "file" ? "into a file with an empty name, which fails"
                                                         : "into the working directory"));
    }
    // Only pkt uses the area, so mode file passes without one.
    if (mode == "pkt" && s.reportArea.empty()) {
      out.Find(cfg, line,
               "REPORT: mode pkt without an area: velt sends the report as echomail with an empty AREA: tag; "
               "give NETMAIL or an echo tag");
    }
    return;
  }
  // Upper-casing only picks the advice. "File" and "PKT" have failed the exact test above, so they
  // are told the right spelling, while "packet" gets the general finding below.
  if (Upper(mode) == "FILE" || Upper(mode) == "PKT") {
    out.Find(cfg, line,
             "REPORT: mode " + Quoted(mode) + ": velt compares the mode byte for byte with 'file' and 'pkt' and " +
                 "writes no report at all; write " + (Upper(mode) == "FILE" ? "file" : "pkt"));
  } else {
    out.Find(cfg, line, "REPORT: mode " + Quoted(mode) + " is neither 'file' nor 'pkt': velt writes no report at all");
  }
}

}  // namespace velt::check
