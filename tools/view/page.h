// velt-view's page: one self-contained HTML5 document (inline CSS and SVG,
// no script, nothing fetched), so that it opens from a file and the node's
// web server can serve it as it is.
//
// The report day's timeline comes first, at the top left of the page, so
// that its SVG coordinates are the page's: a row per node in the table's
// order, a 24-hour axis with hour marks, a bar (class "session") per session
// and, over each pause shorter than the node's minimum, a red mark (class
// "pause", data-node and data-pause) with its length, each with a tooltip
// giving the times and the pause. Then the table and a chart of the events
// per day.
#pragma once

#include <string>

#include "view/statistics.h"

namespace velt::view {

// Texts of velt.cfg shown on the page (code page 866).
struct PageTexts {
  std::string origin;       // ORIGIN:
  std::string fromAddress;  // FROM_ADDRESS:
  std::string history;      // PATH:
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
