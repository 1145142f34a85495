// The required items: velt's own table, tested in velt's order, and what
// velt does at the first that fails.
#include "check/parts.h"
#include "util/failure.h"

namespace velt::check {

void CheckRequiredItems(const NodeFacts& node, Findings& out) {
  const std::string cfg(kConfigFileName);
  const Settings& s = node.settings;
  std::string list;
  for (const RequiredItem& item : RequiredItems()) {
    list += std::string(list.empty() ? "" : ", ") + std::string(item.keyword) + (item.passes(s) ? " yes" : " NO");
  }
  const std::string when = node.stopLine ? ", once line " + std::to_string(node.stopLine) + " is fixed" : "";
  try {
    CheckConfiguration(s);
    out.Note(cfg, 0, "the checks in velt's order: " + list + ": all pass" + when);
  } catch (const RunStop& stop) {
    if (stop.requiredItem < 0) throw;
    const RequiredItem& item = RequiredItems()[static_cast<std::size_t>(stop.requiredItem)];
    out.Note(cfg, 0, "the checks in velt's order: " + list + when);
    const std::string stops = "velt stops with '" + stop.text + "', exit code 11" + node.OnceFixed();
    if (item.keyword == "HISTORY_FORMAT:") {
      // Its line has its finding already; this one tells that velt stops there.
      out.Note(cfg, node.LineOf("HISTORY_FORMAT:"), "the tenth check fails: " + stops);
    } else if (item.keyword == "BSO:") {
      out.Note(cfg, node.LineOf("BSO:"), "the eleventh check fails: " + stops);
    } else if (item.keyword == "LINK_PWD:") {
      out.Note(cfg, node.LineOf("LINK_PWD:"), "the twelfth check fails: " + stops);
    } else if (item.keyword == "ASSHOLE:" && !s.offenderRules.empty()) {
      out.Find(cfg, 0, "the first ASSHOLE: rule has zone 0: " + stops);
    } else {
      out.Find(cfg, 0, "a required keyword is missing: " + stops);
    }
  }
}

}  // namespace velt::check
