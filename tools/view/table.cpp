#include "view/table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>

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

namespace {

// Each rule's text in the rule column, made once.
std::vector<std::string> RuleTexts(const ViewData& v) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < v.rules.size(); ++i) texts.push_back(std::to_string(i + 1) + ": " + RuleText(v.rules[i]));
  return texts;
}

// One node's row into r (its strings reused from row to row).
void FillRow(const NodeStatistics& n, const std::vector<std::string>& ruleTexts, TableRow& r) {
  r.node = std::string(EventAddressText(n.address).view());
  r.minimum = std::to_string(n.minPause);
  r.sessions.resize(n.sessionsPerDay.size());
  for (std::size_t k = 0; k < n.sessionsPerDay.size(); ++k) r.sessions[k] = std::to_string(n.sessionsPerDay[k]);
  r.dayEvents = std::to_string(n.ReportDayEventCount());
  r.events = std::to_string(n.events);
  r.shortest = Seconds(n.shortestPause);
  r.median = Seconds(n.medianPause);
  r.atHalf = std::to_string(n.eventsAtHalf);
  r.atTwice = std::to_string(n.eventsAtTwice);
  r.rule = n.rule == 0 ? std::string("none") : ruleTexts[static_cast<std::size_t>(n.rule - 1)];
}

// The length of a number's text, as std::to_string writes it.
std::size_t NumberWidth(std::int64_t v) {
  std::size_t n = v < 0 ? 2 : 1;
  for (std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); u >= 10; u /= 10) {
    ++n;
  }
  return n;
}
std::size_t SecondsWidth(const std::optional<std::int32_t>& s) { return s ? NumberWidth(*s) : 1; }

// The widths of a node's cells, as FillRow would make them, without making them.
void WidenFor(const NodeStatistics& n, std::size_t addressWidth, const std::vector<std::string>& ruleTexts,
              std::vector<std::size_t>& width) {
  std::size_t i = 0;
  auto cell = [&](std::size_t w) {
    width[i] = std::max(width[i], w);
    ++i;
  };
  cell(addressWidth);
  cell(NumberWidth(n.minPause));
  for (int sessions : n.sessionsPerDay) cell(NumberWidth(sessions));
  cell(NumberWidth(n.ReportDayEventCount()));
  cell(NumberWidth(n.events));
  cell(SecondsWidth(n.shortestPause));
  cell(SecondsWidth(n.medianPause));
  cell(NumberWidth(n.eventsAtHalf));
  cell(NumberWidth(n.eventsAtTwice));
  cell(n.rule == 0 ? 4 : ruleTexts[static_cast<std::size_t>(n.rule - 1)].size());
}

}  // namespace

std::vector<TableRow> TableRows(const ViewData& v) {
  const std::vector<std::string> ruleTexts = RuleTexts(v);
  std::vector<TableRow> rows(v.nodes.size());
  for (std::size_t i = 0; i < v.nodes.size(); ++i) FillRow(v.nodes[i], ruleTexts, rows[i]);
  return rows;
}

namespace {

// A row is written cell by cell at the end of the text: the first and the
// last cell left-aligned in their columns, the others right-aligned, blanks
// between; a cell wider than the room left writes over what stands there,
// as on a line of blanks. The row's blanks at its end go.
struct RowWriter {
  const std::vector<std::size_t>& width;
  const std::vector<std::size_t>& start;  // where each column starts
  std::string& out;
  std::size_t cell = 0;
  std::size_t rowStart = 0;  // where the row begins in out
  char digits[24];

  RowWriter(const std::vector<std::size_t>& w, const std::vector<std::size_t>& s, std::string& o)
      : width(w), start(s), out(o) {}

  void Put(std::string_view text) {
    if (cell == 0) rowStart = out.size();
    const bool left = cell == 0 || cell + 1 == width.size();
    const std::size_t at =
        rowStart + (left ? start[cell] : start[cell] + width[cell] - std::min(width[cell], text.size()));
    if (at >= out.size()) {
      out.append(at - out.size(), ' ');
      out.append(text);
    } else {
      if (at + text.size() > out.size()) out.resize(at + text.size(), ' ');
      out.replace(at, text.size(), text);
    }
    if (++cell < width.size()) return;
    std::size_t used = out.size();
    while (used > rowStart && out[used - 1] == ' ') --used;
    out.resize(used);
    out += '\n';
    cell = 0;
  }
  void Number(std::int64_t value) {
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    Put(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
  }
  void Seconds(const std::optional<std::int32_t>& s) { s ? Number(*s) : Put("-"); }
};

// The whole text into out; with a stream, out is written to it a piece at a
// time as it grows, so that the text of many nodes is never held whole.
void MakeTableText(const ViewData& v, const std::string& historyName, std::string& out, std::ostream* stream) {
  constexpr std::size_t kPiece = 1 << 20;
  out = "velt-view: " + Cp866ToUtf8(historyName) + ", report day " + ReportDayText(v) + " (DAY: " +
        std::to_string(v.day) + "), " + std::to_string(v.days) + (v.days == 1 ? " day" : " days") + " from " +
        DayLabel(v, 0) + "\n";
  int dayEvents = 0;
  for (const NodeStatistics& n : v.nodes) dayEvents += n.ReportDayEventCount();
  out += "nodes: " + std::to_string(v.nodes.size()) + ", events on the report day: " + std::to_string(dayEvents) +
         "\n\n";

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

  // The head, a row a node, the totals; the columns' widths come first, from
  // the numbers.
  const TableRow head = TableHead(v);
  const std::vector<std::string> ruleTexts = RuleTexts(v);
  std::vector<const std::string*> c;  // one row's cells, left to right
  auto cells = [&c](const TableRow& r) {
    c.assign({&r.node, &r.minimum});
    for (const std::string& s : r.sessions) c.push_back(&s);
    for (const std::string* s : {&r.dayEvents, &r.events, &r.shortest, &r.median, &r.atHalf, &r.atTwice, &r.rule})
      c.push_back(s);
  };
  std::vector<std::size_t> width;
  for (const TableRow* r : {&head, static_cast<const TableRow*>(&total)}) {
    cells(*r);
    width.resize(std::max(width.size(), c.size()), 0);
    for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i]->size());
  }
  // Each node's address, made once, and the widths its cells need.
  std::vector<std::string> addresses(v.nodes.size());
  for (std::size_t i = 0; i < v.nodes.size(); ++i) {
    addresses[i] = std::string(EventAddressText(v.nodes[i].address).view());
    WidenFor(v.nodes[i], addresses[i].size(), ruleTexts, width);
  }
  // Where each column starts: two blanks between columns.
  std::vector<std::size_t> start(width.size(), 0);
  for (std::size_t i = 1; i < width.size(); ++i) start[i] = start[i - 1] + width[i - 1] + 2;
  const std::size_t lineWidth = width.empty() ? 0 : start.back() + width.back();
  out.reserve(stream ? kPiece + lineWidth + 400 : out.size() + (v.nodes.size() + 2) * (lineWidth + 1) + 400);
  RowWriter writer(width, start, out);
  auto flush = [&] {
    if (stream && out.size() >= kPiece) {
      stream->write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  };
  auto row = [&](const TableRow& r) {
    cells(r);
    for (const std::string* text : c) writer.Put(*text);
  };
  row(head);
  for (std::size_t i = 0; i < v.nodes.size(); ++i) {
    const NodeStatistics& n = v.nodes[i];
    writer.Put(addresses[i]);
    writer.Number(n.minPause);
    for (int sessions : n.sessionsPerDay) writer.Number(sessions);
    writer.Number(n.ReportDayEventCount());
    writer.Number(n.events);
    writer.Seconds(n.shortestPause);
    writer.Seconds(n.medianPause);
    writer.Number(n.eventsAtHalf);
    writer.Number(n.eventsAtTwice);
    writer.Put(n.rule == 0 ? std::string_view("none")
                           : std::string_view(ruleTexts[static_cast<std::size_t>(n.rule - 1)]));
    flush();
  }
  row(total);
  out += "\nSessions per day of each node, oldest first; day: events on the report day, events: over all\n"
         "days, at the node's own minimum pause (min, seconds, set by the rule named last); shortest and\n"
         "median pause in seconds; at half, at twice: the events a minimum of half or twice min would give.\n";
  if (stream) {
    stream->write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
}

}  // namespace

std::string TableText(const ViewData& v, const std::string& historyName) {
  std::string out;
  MakeTableText(v, historyName, out, nullptr);
  return out;
}

void WriteTableText(const ViewData& v, const std::string& historyName, std::ostream& stream) {
  std::string out;
  MakeTableText(v, historyName, out, &stream);
}

}  // namespace velt::view
