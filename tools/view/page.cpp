/*
 * Builds the whole page as one string. PageHtml writes the head and the heading, then Timeline,
 * Table and Chart each append their part to the same string, so the order of the calls is the
 * order on the page. The view data is only read, and its per-day vectors are indexed from 0 (the
 * oldest day) to v.days - 1 throughout. The small helpers at the top turn numbers, times and pixel
 * positions into text, and HtmlText is the escape that names and configuration texts go through
 * before they reach the markup.
 */
#include "view/page.h"

#include <algorithm>

#include "report/event_texts.h"
#include "view/table.h"
#include "util/wrap.h"

namespace velt::view {
namespace {

using namespace timeline;

// The class names here must match the ones written by the functions below. The font sizes of
// .label and .pause-text also belong to kLabelCharWidth and kPauseCharWidth: a larger font without
// larger widths would let labels run into each other.
constexpr const char* kStyle = R"(body{margin:0;font:13px/1.35 sans-serif;color:#222;background:#fff}
svg{display:block}
.hours text,.label{font:11px monospace;fill:#333}
.hourline{stroke:#ccc;stroke-width:1}
.rowline{stroke:#eee;stroke-width:1}
.session{fill:#3b6fb6}
.pause{fill:#d00000}
.pause-text{font:10px monospace;fill:#d00000}
header{padding:8px 12px 0 12px}
header h1{margin:0;font-size:18px}
.caption{margin:2px 0 0 0}
.caption span{white-space:nowrap}
.caption .address{font-family:monospace}
main{padding:0 12px 16px 12px}
table{border-collapse:collapse;margin:8px 0}
th,td{border:1px solid #bbb;padding:2px 6px;text-align:right;font:12px monospace}
th{background:#eee}
td.node,td.rule{text-align:left}
td.day-events{color:#555}
tfoot td{font-weight:bold;background:#f6f6f6}
.midnight-note{font-size:12px;color:#555}
tr.has-events td.node{color:#d00000;font-weight:bold}
.bar{fill:#777}
.chart text{font:10px monospace;fill:#333}
)";

// HtmlText escapes both kinds of quotes as well, so its result can stand inside a quoted
// attribute.
std::string Attr(std::string_view utf8) { return HtmlText(utf8); }

std::string Num(double v) {
  // Coordinates to a tenth of a pixel.
  const long long tenths = static_cast<long long>(v * 10 + (v >= 0 ? 0.5 : -0.5));
  std::string s = std::to_string(tenths / 10);
  const long long f = (tenths < 0 ? -tenths : tenths) % 10;
  // Integer division loses the sign between -1 and 0: -0.3 is -3 tenths, and -3 / 10 is 0, so the
  // "-0" is put in by hand before ".3" follows.
  if (tenths < 0 && tenths / 10 == 0) s = "-0";
  // A whole number gets no decimal part, so 746.0 prints as "746".
  if (f != 0) s += "." + std::to_string(f);
  return s;
}

// x of a count of seconds on the day's axis, kept on the axis.
double AxisX(std::int64_t secondsIntoDay) {
  // A session may begin before the day or run past its end; clamping cuts it at the axis. Noon,
  // 43200 s, gives 170 + 43200 * 1152 / 86400 = 746, and any second from 86400 on gives the right
  // end, 1322.
  const std::int64_t clamped = std::clamp<std::int64_t>(secondsIntoDay, 0, 86400);
  return kLabelWidth + static_cast<double>(clamped) * kAxisWidth / 86400.0;
}

// The view is copied into a string within the same expression, while the temporary text it comes
// from still exists.
std::string TimeText(const ViewData& v, EpochSeconds s) { return std::string(TimeOfDayText(v.flavour, s).view()); }

// The widths a label of the timeline takes, in the page's monospace fonts,
// a little more than any common one needs, so that a label shown never runs
// into another.
constexpr double kPauseCharWidth = 6.5;  // 10 px
constexpr double kLabelCharWidth = 7.0;  // 11 px
constexpr double kLabelGap = 3;

// The spans of the labels of one row already placed.
struct PlacedLabels {
  std::vector<std::pair<double, double>> spans;
  // Two labels need at least kLabelGap between them. With 100 to 120 taken, a label starting at
  // 122 is refused and one starting at 123 fits.
  bool Free(double from, double to) const {
    for (const auto& [a, b] : spans) {
      if (from < b + kLabelGap && a < to + kLabelGap) return false;
    }
    return true;
  }
};

void Timeline(std::string& out, const ViewData& v) {
  // At least one row is kept even without nodes, so that the "no session" line at the end has
  // room.
  const int rows = std::max<int>(1, static_cast<int>(v.nodes.size()));
  const int height = kTop + rows * kRowHeight + 8;
  out += "<svg id=\"timeline\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(height) + "\" role=\"img\" aria-label=\"sessions of the report day\">\n";
  out += "<g class=\"hours\">\n";
  // There are 25 lines but 24 labels: the line of hour 24 closes the axis, and a label there would
  // stand outside the day.
  for (int h = 0; h <= 24; ++h) {
    const int x = kLabelWidth + h * kHourWidth;
    out += "<line class=\"hourline\" x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(kTop - 6) +
           "\" x2=\"" + std::to_string(x) + "\" y2=\"" + std::to_string(height - 8) + "\"/>";
    if (h < 24) {
      out += "<text x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(kTop - 10) + "\">" +
             (h < 10 ? "0" : "") + std::to_string(h) + "</text>";
    }
    out += "\n";
  }
  out += "</g>\n";
  for (std::size_t i = 0; i < v.nodes.size(); ++i) {
    const NodeStatistics& n = v.nodes[i];
    const int y = kTop + static_cast<int>(i) * kRowHeight;
    const std::string address(EventAddressText(n.address).view());
    out += "<g class=\"node\" data-node=\"" + Attr(address) + "\">\n";
    out += "<line class=\"rowline\" x1=\"0\" y1=\"" + std::to_string(y + kRowHeight) + "\" x2=\"" +
           std::to_string(kWidth) + "\" y2=\"" + std::to_string(y + kRowHeight) + "\"/>";
    // The node and its minimum where both fit beside the axis, else the node
    // alone, the minimum in the tooltip.
    const std::string label = address + " (" + std::to_string(n.minPause) + " s)";
    // The text starts at x = 8, which leaves 170 - 8 - 3 = 159 px. At 7 px a character, 22
    // characters (154 px) fit and 23 (161 px) do not.
    const bool whole = static_cast<double>(label.size()) * kLabelCharWidth <= kLabelWidth - 8 - kLabelGap;
    out += "<text class=\"label\" x=\"8\" y=\"" + std::to_string(y + 13) + "\"><title>" + HtmlText(label) +
           "</title>" + HtmlText(whole ? label : address) + "</text>\n";
    for (const SessionRecord& s : n.reportDaySessions) {
      // The subtraction is done in 64 bits, so a session far from the report day gives a large
      // offset for AxisX to clamp instead of an overflow.
      const std::int64_t from = std::int64_t{s.start} - v.reportDayStart;
      const std::int64_t to = from + s.duration;
      // Taking the smaller end as the left edge and the larger as the right keeps the width from
      // going negative when the end falls before the start.
      const double x = AxisX(std::min(from, to));
      // One pixel stands for 75 seconds, so a one-minute session would be 0.8 px wide; the minimum
      // of 2 px keeps it visible.
      const double w = std::max(2.0, AxisX(std::max(from, to)) - x);
      // A session in the day's last seconds is moved left to 1320 at most, so that its minimum
      // width still ends on the axis.
      out += "<rect class=\"session\" x=\"" + Num(std::min(x, double(kLabelWidth + kAxisWidth) - 2)) + "\" y=\"" +
             std::to_string(y + 5) + "\" width=\"" + Num(w) + "\" height=\"8\"><title>" + HtmlText(address) +
             ": session " + TimeText(v, s.start) + "-" + TimeText(v, WrapAdd(s.start, s.duration)) + ", " +
             std::to_string(s.duration) + " s</title></rect>\n";
    }
    // The lengths first, then the marks over them and over the sessions. A
    // length is shown beside its mark where it fits between the others of
    // the row, else only in the mark's tooltip.
    std::string marks;
    // Labels are only compared within their own row, so each node starts with an empty set. Pauses
    // are handled in order, and an earlier one takes its place before a later one.
    PlacedLabels placed;
    for (const TimelinePause& p : n.reportDayEvents) {
      // An event holds the index of the session before the pause, and the session after it is the
      // next in the same vector. The sessions must therefore keep the order they had when the
      // events were found, and p.first + 1 must be a valid index.
      const SessionRecord& a = n.reportDaySessions[p.first];
      const SessionRecord& b = n.reportDaySessions[p.first + 1];
      const std::int64_t end = std::int64_t{WrapAdd(a.start, a.duration)} - v.reportDayStart;
      const std::int64_t next = std::int64_t{b.start} - v.reportDayStart;
      // When the next session starts before the first one ends, next is less than end; the mark
      // then covers the overlap instead of getting a negative width.
      double x = AxisX(std::min(end, next));
      double w = AxisX(std::max(end, next)) - x;
      // Pauses under 300 seconds would be narrower than 4 px. They are widened evenly around their
      // middle: a 75-second pause, 1 px wide, moves left by 1.5 px and becomes 4 px wide.
      if (w < 4) {
        x -= (4 - w) / 2;
        w = 4;
      }
      // This must come after the widening, which can push a mark over either end of the axis. The
      // upper bound stays at or above the lower one because w is at most the axis width.
      x = std::clamp(x, double(kLabelWidth), double(kLabelWidth + kAxisWidth) - w);
      const EventTexts t = TextsOf(v.flavour, p.event);
      const std::string pause(t.pauseText.view());
      const std::string shown = pause + " s";
      const double width = static_cast<double>(shown.size()) * kPauseCharWidth;
      // The right side is tried first, then the left. For "45 s", 26 px wide, beside a mark at 500
      // with width 4, the places are 506 to 532 and 472 to 498. A label may use the margin right
      // of the axis, but not the column of node labels.
      for (const double at : {x + w + 2, x - 2 - width}) {
        if (at < kLabelWidth || at + width > kWidth || !placed.Free(at, at + width)) continue;
        // The place is recorded before the loop ends, so later pauses of this row keep clear of
        // it; the break prevents a second copy on the left.
        placed.spans.emplace_back(at, at + width);
        out += "<text class=\"pause-text\" x=\"" + Num(at) + "\" y=\"" + std::to_string(y + 3 + 8) + "\">" +
               shown + "</text>\n";
        break;
      }
      marks += "<rect class=\"pause\" data-node=\"" + Attr(address) + "\" data-pause=\"" + pause + "\" x=\"" +
               Num(x) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" + Num(w) + "\" height=\"14\"><title>" +
               HtmlText(address) + ": pause of " + pause + " s (minimum " + std::to_string(n.minPause) +
               " s) from " + std::string(t.endText.view()) + " to " +
               std::string(t.nextStartText.view()) + "; sessions " + std::string(t.startText.view()) +
               "-" + std::string(t.endText.view()) + " and " + std::string(t.nextStartText.view()) +
               "-" + std::string(t.nextEndText.view()) + "</title></rect>\n";
    }
    // SVG paints elements in document order, so the marks are collected apart and appended after
    // the bars and lengths of the row.
    out += marks;
    out += "</g>\n";
  }
  if (v.nodes.empty()) {
    out += "<text class=\"label\" x=\"" + std::to_string(kLabelWidth + 8) + "\" y=\"" + std::to_string(kTop + 13) +
           "\">no session on the report day</text>\n";
  }
  out += "</svg>\n";
}

// A day's two cells: its sessions and, beside them, its events.
std::string DayCells(const ViewData& v, int k, const std::string& sessions, int events) {
  // Both cells carry the same data-day. The sessions come as text because a node's row has them
  // formatted already, while the totals row converts its own counts.
  const std::string day = DayLabel(v, k);
  return "<td class=\"sessions\" data-day=\"" + day + "\">" + sessions + "</td><td class=\"day-events\" data-day=\"" +
         day + "\">" + std::to_string(events) + "</td>";
}

// Head, body and foot must keep the same columns: node, minimum, two for each day, then seven
// more. The day headings span two columns, and the second head row fills only those, since the
// other headings span both rows.
void Table(std::string& out, const ViewData& v) {
  const TableRow head = TableHead(v);
  out += "<table id=\"nodes\">\n<thead><tr><th rowspan=\"2\">" + head.node + "</th><th rowspan=\"2\">" +
         head.minimum + "</th>";
  for (int k = 0; k < v.days; ++k) {
    // The star points to the note written below the table for the same day, under the same
    // condition.
    const bool midnight = v.midnightSessions[static_cast<std::size_t>(k)] > 0;
    out += "<th colspan=\"2\">" + head.sessions[static_cast<std::size_t>(k)] + (midnight ? " *" : "") + "</th>";
  }
  for (const std::string* h : {&head.dayEvents, &head.events, &head.shortest, &head.median, &head.atHalf,
                               &head.atTwice, &head.rule}) {
    out += "<th rowspan=\"2\">" + *h + "</th>";
  }
  out += "</tr>\n<tr>";
  for (int k = 0; k < v.days; ++k) out += "<th>sessions</th><th>events</th>";
  out += "</tr></thead>\n<tbody>\n";
  // rows[i] and v.nodes[i] are read together below, so TableRows must give one row per node in the
  // order of v.nodes.
  const std::vector<TableRow> rows = TableRows(v);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows[i];
    const NodeStatistics& n = v.nodes[i];
    out += std::string("<tr") + (n.ReportDayEventCount() > 0 ? " class=\"has-events\"" : "") +
           "><td class=\"node\">" + HtmlText(r.node) + "</td><td>" + r.minimum + "</td>";
    for (int k = 0; k < v.days; ++k) {
      out += DayCells(v, k, r.sessions[static_cast<std::size_t>(k)], n.eventsPerDay[static_cast<std::size_t>(k)]);
    }
    out += "<td>" + r.dayEvents + "</td><td>" + r.events + "</td><td>" + r.shortest + "</td><td>" + r.median +
           "</td><td>" + r.atHalf + "</td><td>" + r.atTwice + "</td><td class=\"rule\">" + HtmlText(r.rule) +
           "</td></tr>\n";
  }
  out += "</tbody>\n";
  // The totals, as the text table's last row.
  int dayEvents = 0, events = 0;
  // The report day's total is added up over the nodes, the overall total over the days. The cells
  // for shortest, median, half and twice stay empty in this row.
  for (const NodeStatistics& n : v.nodes) dayEvents += n.ReportDayEventCount();
  for (int e : v.eventsPerDay) events += e;
  out += "<tfoot><tr class=\"all-nodes\"><td class=\"node\">all nodes</td><td></td>";
  for (int k = 0; k < v.days; ++k) {
    out += DayCells(v, k, std::to_string(v.sessionsPerDay[static_cast<std::size_t>(k)]),
                    v.eventsPerDay[static_cast<std::size_t>(k)]);
  }
  out += "<td>" + std::to_string(dayEvents) + "</td><td>" + std::to_string(events) +
         "</td><td></td><td></td><td></td><td></td><td class=\"rule\"></td></tr></tfoot>\n</table>\n";
  // A session at 00:00:00 is in both days that meet there: said, so that the
  // two days' counts do not read as a counting error.
  for (int k = 0; k < v.days; ++k) {
    const int n = v.midnightSessions[static_cast<std::size_t>(k)];
    if (n == 0) continue;
    // The count is stored with the day that ends at that midnight. The last day has no following
    // column to name, so plain words take the place of a label.
    const std::string next = k + 1 < v.days ? DayLabel(v, k + 1) : std::string("the next day");
    out += "<p class=\"midnight-note\" data-day=\"" + DayLabel(v, k) + "\">* " + DayLabel(v, k) + ": " +
           std::to_string(n) + (n == 1 ? " session starts" : " sessions start") + " at 00:00:00 of " + next +
           ", which counts " + (n == 1 ? "it" : "them") + " too: velt takes a session at midnight into both "
           "days that meet there.</p>\n";
  }
}

void Chart(std::string& out, const ViewData& v) {
  const int barWidth = 36, chartHeight = 80, top = 16, bottom = 30;
  const int width = v.days * barWidth + 20, height = top + chartHeight + bottom;
  // The lower limit of 1 avoids a division by zero when no day has an event. The vector must hold
  // at least one day, because the result of max_element is dereferenced.
  const int most = std::max(1, *std::max_element(v.eventsPerDay.begin(), v.eventsPerDay.end()));
  out += "<svg class=\"chart\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"events per day\">\n";
  for (int k = 0; k < v.days; ++k) {
    const int n = v.eventsPerDay[static_cast<std::size_t>(k)];
    // The highest day gets the full 80 px and the others a share rounded down: 3 events where the
    // most is 7 give 240 / 7 = 34 px.
    const int h = n * chartHeight / most;
    const int x = 10 + k * barWidth;
    // The top edge uses the true height while the drawn height is at least 1, so a day without
    // events still shows a thin line at the base.
    out += "<rect class=\"bar\" x=\"" + std::to_string(x + 4) + "\" y=\"" + std::to_string(top + chartHeight - h) +
           "\" width=\"" + std::to_string(barWidth - 8) + "\" height=\"" + std::to_string(std::max(h, 1)) +
           "\"><title>" + DayLabel(v, k) + ": " + std::to_string(n) + (n == 1 ? " event" : " events") +
           "</title></rect>";
    const std::string count = std::to_string(n);
    // A bar is 28 px wide and 25 px of it may be used, so three digits (19.5 px) are shown and
    // four (26 px) are left to the tooltip.
    if (static_cast<double>(count.size()) * kPauseCharWidth <= barWidth - 8 - kLabelGap) {
      out += "<text x=\"" + std::to_string(x + 6) + "\" y=\"" + std::to_string(top + chartHeight - h - 3) + "\">" +
             count + "</text>";
    }
    out += "<text x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(top + chartHeight + 14) + "\">" +
           DayLabel(v, k) + "</text>\n";
  }
  out += "</svg>\n";
}

}  // namespace

std::string HtmlText(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    // Where plain char is signed, bytes of multi-byte UTF-8 characters are negative and would fail
    // the test against 0x20; as unsigned values they pass through unchanged. Tabs and line breaks
    // are dropped with the other control bytes.
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (b >= 0x20 && b != 0x7F) out += c;
        break;
    }
  }
  return out;
}

// The configuration texts are converted from code page 866 first and escaped after that, since
// HtmlText expects UTF-8.
std::string PageHtml(const ViewData& v, const PageTexts& texts) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>VELT view: " +
                    HtmlText(Cp866ToUtf8(texts.origin)) + ", " + ReportDayText(v) + "</title>\n<style>\n" + kStyle +
                    "</style>\n</head>\n<body>\n";
  // The heading first, then the timeline it names.
  out += "<header>\n<h1>" + HtmlText(Cp866ToUtf8(texts.origin)) + "</h1>\n<p class=\"caption\"><span>node <span "
         "class=\"address\">" + HtmlText(Cp866ToUtf8(texts.fromAddress)) + "</span></span>, <span>sessions of " +
         ReportDayText(v) + "</span></p>\n</header>\n";
  Timeline(out, v);
  int dayEvents = 0;
  // This is the same sum as in the totals row of Table, so the sentence and the table agree.
  for (const NodeStatistics& n : v.nodes) dayEvents += n.ReportDayEventCount();
  out += "<main>\n<p>History " +
         HtmlText(Cp866ToUtf8(texts.history)) + ", report day " + ReportDayText(v) + " (DAY: " +
         std::to_string(v.day) + "): " + std::to_string(v.nodes.size()) + " nodes, " + std::to_string(dayEvents) +
         (dayEvents == 1 ? " event" : " events") + ". The table covers " + std::to_string(v.days) +
         (v.days == 1 ? " day" : " days") + " from " + DayLabel(v, 0) +
         ": sessions and events per day; day: events on the report day; events: over all days at the node's own minimum "
         "pause (min, seconds, set by the rule named last); shortest and median pause in seconds; at half, at "
         "twice: the events a minimum of half or twice min would give.</p>\n";
  Table(out, v);
  // This section is finished HTML and goes in as it is; escaping it would show its tags as text.
  // An empty string adds nothing.
  out += texts.refusals;
  out += "<h2>Events per day</h2>\n";
  Chart(out, v);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace velt::view
