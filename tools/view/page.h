// velt-view's page: one self-contained HTML5 document (inline CSS and SVG,
// no script, nothing fetched), so that it opens from a file and the node's
// web server can serve it as it is.
//
// The heading comes first: the node's name (ORIGIN:), then its address and
// the report day apart. Then the report day's timeline: a row per node in
// the table's order, a 24-hour axis with hour marks, a bar (class "session")
// per session and, over each pause shorter than the node's minimum, a red
// mark (class "pause", data-node and data-pause), each with a tooltip giving
// the times and the pause; a label (a pause's length, a node's minimum) is
// shown only where it runs into no other, and is always in the tooltip. Then
// the table (each day's sessions with its events beside them, the "all
// nodes" row as in the text table, a note on a day with a session at
// midnight, which the next day counts too) and a chart of the events per
// day.
#pragma once

#include <string>

#include "view/statistics.h"

namespace velt::view {

// Texts of velt.cfg shown on the page (code page 866).
struct PageTexts {
  std::string origin;       // ORIGIN:
  std::string fromAddress;  // FROM_ADDRESS:
  std::string history;      // PATH:
  std::string refusals;     // the section of velt-gate's refusals (view/refusals.h), or ""
};

// Geometry of the timeline, for the page and for whoever checks it.
namespace timeline {
inline constexpr int kLabelWidth = 170, kHourWidth = 48, kTop = 48, kRowHeight = 18;
inline constexpr int kAxisWidth = 24 * kHourWidth;
inline constexpr int kWidth = kLabelWidth + kAxisWidth + 20;
}  // namespace timeline

std::string PageHtml(const ViewData& v, const PageTexts& texts);

// Text made safe for HTML: &, <, >, " and ' escaped, control bytes dropped.
std::string HtmlText(std::string_view utf8);

}  // namespace velt::view
