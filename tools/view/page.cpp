/*
 * Builds the whole page as one string: PageHtml writes the head with the inline style, then
 * Timeline, Table and Chart each append their part to the same buffer in page order. The figures
 * come ready in ViewData, so little is worked out here beyond coordinates, bar heights and the sum
 * of the day's events. The texts of PageTexts are turned from code page 866 into UTF-8 first and
 * escaped second, because HtmlText passes bytes from 0x80 up unchanged.
 */
#include "view/page.h"

#include <algorithm>

#include "report/event_texts.h"
#include "view/table.h"
#include "util/wrap.h"

namespace velt::view {
namespace {

using namespace timeline;

// These selectors match class names written as literals by Timeline, Table and Chart, so a class
// has to be renamed in both places.
constexpr const char* kStyle = R"(body{margin:0;font:13px/1.35 sans-serif;color:#222;background:#fff}
svg{display:block}
.hours text,.label{font:11px monospace;fill:#333}
.hourline{stroke:#ccc;stroke-width:1}
.rowline{stroke:#eee;stroke-width:1}
.session{fill:#3b6fb6}
.pause{fill:#d00000}
.pause-text{font:10px sans-serif;fill:#d00000}
.title{font:bold 15px sans-serif;fill:#222}
main{padding:0 12px 16px 12px}
table{border-collapse:collapse;margin:8px 0}
th,td{border:1px solid #bbb;padding:2px 6px;text-align:right;font:12px monospace}
th{background:#eee}
td.node,td.rule{text-align:left}
tr.has-events td.node{color:#d00000;font-weight:bold}
.bar{fill:#777}
.chart text{font:10px monospace;fill:#333}
)";

// Element text and attribute values can share one escaping because HtmlText also replaces both
// kinds of quotation mark.
std::string Attr(std::string_view utf8) { return HtmlText(utf8); }

// Works in whole tenths, so the decimal point does not depend on the locale, and leaves out a zero
// fraction: 12.34 becomes 123 tenths and "12.3", while 12.0 becomes "12".
std::string Num(double v) {
  // Coordinates to a tenth of a pixel.
  const long long tenths = static_cast<long long>(v * 10 + (v >= 0 ? 0.5 : -0.5));
  std::string s = std::to_string(tenths / 10);
  const long long f = (tenths < 0 ? -tenths : tenths) % 10;
  // Integer division loses the sign between -1 and 0: -0.5 is -5 tenths and -5 / 10 is 0, so the
  // minus is put back here.
  if (tenths < 0 && tenths / 10 == 0) s = "-0";
  if (f != 0) s += "." + std::to_string(f);
  return s;
}

// x of a count of seconds on the day's axis, kept on the axis.
double AxisX(std::int64_t secondsIntoDay) {
  // A session reaching over midnight is cut at the edge of the axis instead of running into the
  // labels. Noon, 43200, gives 170 + 43200 * 1152 / 86400 = 746.
  const std::int64_t clamped = std::clamp<std::int64_t>(secondsIntoDay, 0, 86400);
  return kLabelWidth + static_cast<double>(clamped) * kAxisWidth / 86400.0;
}

std::string TimeText(const ViewData& v, EpochSeconds s) { return std::string(TimeOfDayText(v.flavour, s).view()); }

void Timeline(std::string& out, const ViewData& v, const PageTexts& texts) {
  // At least one row, so that the line shown for a day without nodes has room. Three nodes give a
  // height of 48 + 3 * 18 + 8 = 110.
  const int rows = std::max<int>(1, static_cast<int>(v.nodes.size()));
  const int height = kTop + rows * kRowHeight + 8;
  out += "<svg id=\"timeline\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
         std::to_string(height) + "\" role=\"img\" aria-label=\"sessions of the report day\">\n";
  out += "<text class=\"title\" x=\"8\" y=\"20\">" + HtmlText(Cp866ToUtf8(texts.origin)) + " " +
         HtmlText(Cp866ToUtf8(texts.fromAddress)) + ": sessions of " + ReportDayText(v) + "</text>\n";
  out += "<g class=\"hours\">\n";
  // Runs to 24 inclusive: the last line closes the axis at x = 1322 and gets no hour label.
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
    out += "<text class=\"label\" x=\"8\" y=\"" + std::to_string(y + 13) + "\">" + HtmlText(address) + " (" +
           std::to_string(n.minPause) + " s)</text>\n";
    for (const SessionRecord& s : n.reportDaySessions) {
      // Widened to 64 bits before subtracting, so that counts far apart cannot overflow.
      const std::int64_t from = std::int64_t{s.start} - v.reportDayStart;
      const std::int64_t to = from + s.duration;
      // min and max keep the bar running left to right even if the duration is negative.
      const double x = AxisX(std::min(from, to));
      // One pixel stands for 75 seconds, so a session of 60 seconds would be 0.8 pixels wide; two
      // pixels keep it visible.
      const double w = std::max(2.0, AxisX(std::max(from, to)) - x);
      // A session at the very end of the day is moved left to x = 1320, so that its two pixels
      // still fit on the axis.
      out += "<rect class=\"session\" x=\"" + Num(std::min(x, double(kLabelWidth + kAxisWidth) - 2)) + "\" y=\"" +
             std::to_string(y + 5) + "\" width=\"" + Num(w) + "\" height=\"8\"><title>" + HtmlText(address) +
             ": session " + TimeText(v, s.start) + "-" + TimeText(v, WrapAdd(s.start, s.duration)) + ", " +
             std::to_string(s.duration) + " s</title></rect>\n";
    }
    // The lengths first, then the marks over them and over the sessions.
    std::string marks;
    for (const TimelinePause& p : n.reportDayEvents) {
      // p.first is the earlier of two neighbouring sessions, so p.first + 1 must exist too;
      // GatherView records a pause only where it does.
      const SessionRecord& a = n.reportDaySessions[p.first];
      const SessionRecord& b = n.reportDaySessions[p.first + 1];
      const std::int64_t end = std::int64_t{WrapAdd(a.start, a.duration)} - v.reportDayStart;
      const std::int64_t next = std::int64_t{b.start} - v.reportDayStart;
      // The next session may start before the earlier one ends; ordering the two ends keeps the
      // width from going negative.
      double x = AxisX(std::min(end, next));
      double w = AxisX(std::max(end, next)) - x;
      // Short pauses are widened around their middle: 75 seconds is 1 pixel, so x moves left by
      // 1.5 and the mark becomes 4 wide.
      if (w < 4) {
        x -= (4 - w) / 2;
        w = 4;
      }
      // Has to follow the widening, which can push the mark past either end of the axis.
      x = std::clamp(x, double(kLabelWidth), double(kLabelWidth + kAxisWidth) - w);
      const EventTexts t = TextsOf(v.flavour, p.event);
      // One text serves the label, data-pause and the tooltip, so the three cannot differ.
      const std::string pause(t.pauseText.view());
      out += "<text class=\"pause-text\" x=\"" + Num(x + w + 2) + "\" y=\"" + std::to_string(y + 3 + 8) +
             "\">" + pause + " s</text>\n";
      marks += "<rect class=\"pause\" data-node=\"" + Attr(address) + "\" data-pause=\"" + pause + "\" x=\"" +
               Num(x) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" + Num(w) + "\" height=\"14\"><title>" +
               HtmlText(address) + ": pause of " + pause + " s (minimum " + std::to_string(n.minPause) +
               " s) from " + std::string(t.endText.view()) + " to " +
               std::string(t.nextStartText.view()) + "; sessions " + std::string(t.startText.view()) +
               "-" + std::string(t.endText.view()) + " and " + std::string(t.nextStartText.view()) +
               "-" + std::string(t.nextEndText.view()) + "</title></rect>\n";
    }
    // SVG paints in document order, so what is appended last lies on top.
    out += marks;
    out += "</g>\n";
  }
  if (v.nodes.empty()) {
    out += "<text class=\"label\" x=\"" + std::to_string(kLabelWidth + 8) + "\" y=\"" + std::to_string(kTop + 13) +
           "\">no session on the report day</text>\n";
  }
  out += "</svg>\n";
}

void Table(std::string& out, const ViewData& v) {
  const TableRow head = TableHead(v);
  out += "<table id=\"nodes\">\n<thead><tr><th>" + head.node + "</th><th>" + head.minimum + "</th>";
  // The number of day columns varies with the view; the cells line up only while TableHead and
  // TableRows give equally many.
  for (const std::string& d : head.sessions) out += "<th>" + d + "</th>";
  out += "<th>" + head.dayEvents + "</th><th>" + head.events + "</th><th>" + head.shortest + "</th><th>" +
         head.median + "</th><th>" + head.atHalf + "</th><th>" + head.atTwice + "</th><th>" + head.rule +
         "</th></tr></thead>\n<tbody>\n";
  const std::vector<TableRow> rows = TableRows(v);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows[i];
    // Row i of TableRows is taken to be v.nodes[i]. If TableRows sorted or skipped nodes, the
    // highlight would land on the wrong row.
    out += std::string("<tr") + (v.nodes[i].ReportDayEventCount() > 0 ? " class=\"has-events\"" : "") +
           "><td class=\"node\">" + HtmlText(r.node) + "</td><td>" + r.minimum + "</td>";
    for (const std::string& s : r.sessions) out += "<td>" + s + "</td>";
    out += "<td>" + r.dayEvents + "</td><td>" + r.events + "</td><td>" + r.shortest + "</td><td>" + r.median +
           "</td><td>" + r.atHalf + "</td><td>" + r.atTwice + "</td><td class=\"rule\">" + HtmlText(r.rule) +
           "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

void Chart(std::string& out, const ViewData& v) {
  const int barWidth = 36, chartHeight = 80, top = 16, bottom = 30;
  // Ten pixels of margin on each side: 7 days give a width of 7 * 36 + 20 = 272.
  const int width = v.days * barWidth + 20, height = top + chartHeight + bottom;
  // The floor of 1 avoids a division by zero when no day has events. eventsPerDay must not be
  // empty, which GatherView ensures by clamping days to at least 1.
  const int most = std::max(1, *std::max_element(v.eventsPerDay.begin(), v.eventsPerDay.end()));
  out += "<svg class=\"chart\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"events per day\">\n";
  for (int k = 0; k < v.days; ++k) {
    const int n = v.eventsPerDay[static_cast<std::size_t>(k)];
    // Scaled to the busiest day and rounded down: 3 events where the most is 7 give 240 / 7 = 34
    // pixels. A result of 0 is still drawn one pixel high.
    const int h = n * chartHeight / most;
    const int x = 10 + k * barWidth;
    out += "<rect class=\"bar\" x=\"" + std::to_string(x + 4) + "\" y=\"" + std::to_string(top + chartHeight - h) +
           "\" width=\"" + std::to_string(barWidth - 8) + "\" height=\"" + std::to_string(std::max(h, 1)) +
           "\"><title>" + DayLabel(v, k) + ": " + std::to_string(n) + (n == 1 ? " event" : " events") +
           "</title></rect>";
    out += "<text x=\"" + std::to_string(x + 6) + "\" y=\"" + std::to_string(top + chartHeight - h - 3) + "\">" +
           std::to_string(n) + "</text>";
    out += "<text x=\"" + std::to_string(x + 2) + "\" y=\"" + std::to_string(top + chartHeight + 14) + "\">" +
           DayLabel(v, k) + "</text>\n";
  }
  out += "</svg>\n";
}

}  // namespace

std::string HtmlText(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would fail
    // the 0x20 test below, so the test uses the unsigned value.
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Tabs and line breaks fall below 0x20 and are dropped as well, not turned into spaces.
        if (b >= 0x20 && b != 0x7F) out += c;
        break;
    }
  }
  return out;
}

std::string PageHtml(const ViewData& v, const PageTexts& texts) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>VELT view: " +
                    HtmlText(Cp866ToUtf8(texts.origin)) + ", " + ReportDayText(v) + "</title>\n<style>\n" + kStyle +
                    "</style>\n</head>\n<body>\n";
  // Stays outside main, whose padding would shift the drawing away from the page's top left
  // corner.
  Timeline(out, v, texts);
  int dayEvents = 0;
  for (const NodeStatistics& n : v.nodes) dayEvents += n.ReportDayEventCount();
  out += "<main>\n<h1>" + HtmlText(Cp866ToUtf8(texts.origin)) + "</h1>\n<p>History " +
         HtmlText(Cp866ToUtf8(texts.history)) + ", report day " + ReportDayText(v) + " (DAY: " +
         std::to_string(v.day) + "): " + std::to_string(v.nodes.size()) + " nodes, " + std::to_string(dayEvents) +
         (dayEvents == 1 ? " event" : " events") + ". The table covers " + std::to_string(v.days) +
         (v.days == 1 ? " day" : " days") + " from " + DayLabel(v, 0) +
         ": sessions per day; day: events on the report day; events: over all days at the node's own minimum "
         "pause (min, seconds, set by the rule named last); shortest and median pause in seconds; at half, at "
         "twice: the events a minimum of half or twice min would give.</p>\n";
  Table(out, v);
  out += "<h2>Events per day</h2>\n";
  Chart(out, v);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace velt::view
