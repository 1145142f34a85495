// The calls that velt-gate refused at binkd's handshake, from its journal
// velt-gate.log in the node directory (one line a refusal, "YYYY-MM-DD
// HH:MM:SS refused ADDRESS from IP: pause P s, minimum N s", or "would
// refuse" under GATE: DRY), counted per node and day of the view, for the
// lines under the table and the page's section. Such sessions are no
// sessions for velt (binkd's binlog gives them status 3), so they show
// beside the table's sessions, not among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "view/statistics.h"

namespace velt::view {

inline constexpr std::string_view kGateJournal = "velt-gate.log";

struct NodeRefusals {
  CompactAddress address;
  bool dry = false;         // "would refuse" lines (GATE: DRY)
  std::vector<int> perDay;  // oldest day first, as the table's days
};

// The journal's lines of the view's days, one entry per node and kind in the
// order of their first line; lines of other days and lines that are not the
// journal's are passed over.
std::vector<NodeRefusals> CountRefusals(std::string_view journal, const ViewData& v);

// The lines under the table: a head with the days, a line per entry; "" for none.
std::string RefusalsText(const std::vector<NodeRefusals>& refusals, const ViewData& v);
// The page's section: a heading and a table; "" for none.
std::string RefusalsHtml(const std::vector<NodeRefusals>& refusals, const ViewData& v);

}  // namespace velt::view
