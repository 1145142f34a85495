#include "view/table.h"

#include <algorithm>

#include "platform/cp866.h"
#include "report/event_texts.h"
#include "util/wrap.h"

namespace velt::view {
namespace {

std::string Seconds(const std::optional<std::int32_t>& s) { return s ? std::to_string(*s) : "-"; }

}  // namespace

std::string Cp866ToUtf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      platform::AppendUtf8(out, platform::Cp866ToUnicode(b));
    }
  }
  return out;
}

std::string DayLabel(const ViewData& v, int k) {
  const EpochSeconds start = WrapSub(v.reportDayStart, (v.days - 1 - k) * 86400);
  return std::string(DateText(v.flavour, start).view()).substr(0, 5);
}

std::string ReportDayText(const ViewData& v) { return std::string(DateText(v.flavour, v.reportDayStart).view()); }

TableRow TableHead(const ViewData& v) {
  TableRow h{"node", "min", {}, "day", "events", "shortest", "median", "at half", "at twice", "rule"};
  for (int k = 0; k < v.days; ++k) h.sessions.push_back(DayLabel(v, k));
  return h;
}

std::vector<TableRow> TableRows(const ViewData& v) {
  std::vector<TableRow> rows;
  for (const NodeStatistics& n : v.nodes) {
    TableRow r;
    r.node = std::string(EventAddressText(n.address).view());
    r.minimum = std::to_string(n.minPause);
    for (int s : n.sessionsPerDay) r.sessions.push_back(std::to_string(s));
    r.dayEvents = std::to_string(n.ReportDayEventCount());
    r.events = std::to_string(n.events);
    r.shortest = Seconds(n.shortestPause);
    r.median = Seconds(n.medianPause);
    r.atHalf = std::to_string(n.eventsAtHalf);
    r.atTwice = std::to_string(n.eventsAtTwice);
    r.rule = n.rule == 0 ? std::string("none")
                         : std::to_string(n.rule) + ": " + RuleText(v.rules[static_cast<std::size_t>(n.rule - 1)]);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string TableText(const ViewData& v, const std::string& historyName) {
  std::string out = "velt-view: " + Cp866ToUtf8(historyName) + ", report day " + ReportDayText(v) + " (DAY: " +
                    std::to_string(v.day) + "), " + std::to_string(v.days) + (v.days == 1 ? " day" : " days") +
                    " from " + DayLabel(v, 0) + "\n";
  int dayEvents = 0;
  for (const NodeStatistics& n : v.nodes) dayEvents += n.ReportDayEventCount();
  out += "nodes: " + std::to_string(v.nodes.size()) + ", events on the report day: " + std::to_string(dayEvents) +
         "\n\n";

  std::vector<TableRow> rows = TableRows(v);
  const TableRow head = TableHead(v);
  rows.insert(rows.begin(), head);
  // Totals of sessions and events per day, under the columns of the days.
  TableRow total;
  total.node = "all nodes";
  int events = 0;
  for (int k = 0; k < v.days; ++k) {
    total.sessions.push_back(std::to_string(v.sessionsPerDay[static_cast<std::size_t>(k)]));
    events += v.eventsPerDay[static_cast<std::size_t>(k)];
  }
  total.dayEvents = std::to_string(dayEvents);
  total.events = std::to_string(events);
  rows.push_back(total);

  auto cells = [](const TableRow& r) {
    std::vector<std::string> c{r.node, r.minimum};
    c.insert(c.end(), r.sessions.begin(), r.sessions.end());
    for (const std::string* s : {&r.dayEvents, &r.events, &r.shortest, &r.median, &r.atHalf, &r.atTwice, &r.rule})
      c.push_back(*s);
    return c;
  };
  std::vector<std::size_t> width;
  for (const TableRow& r : rows) {
    const std::vector<std::string> c = cells(r);
    width.resize(std::max(width.size(), c.size()), 0);
    for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i].size());
  }
  for (const TableRow& r : rows) {
    const std::vector<std::string> c = cells(r);
    std::string line;
    for (std::size_t i = 0; i < c.size(); ++i) {
      const std::size_t pad = width[i] - c[i].size();
      if (i == 0 || i + 1 == c.size()) {
        line += c[i];
        if (i + 1 < c.size()) line.append(pad, ' ');
      } else {
        line.append(pad, ' ');
        line += c[i];
      }
      if (i + 1 < c.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  out += "\nSessions per day of each node, oldest first; day: events on the report day, events: over all\n"
         "days, at the node's own minimum pause (min, seconds, set by the rule named last); shortest and\n"
         "median pause in seconds; at half, at twice: the events a minimum of half or twice min would give.\n";
  return out;
}

}  // namespace velt::view
