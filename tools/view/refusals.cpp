/*
 * Counts the refusals noted in velt-gate's journal per node and day, and writes the counts as a
 * text table or an HTML section. CountRefusals splits the journal into lines and passes over those
 * whose date or address does not parse or whose day lies outside the view. The counts are indexed
 * by the days of the ViewData given, so both writers need the same view for their headings to
 * match.
 */
#include "view/refusals.h"

#include <algorithm>
#include <optional>

#include "util/datetime.h"
#include "view/page.h"
#include "view/table.h"

namespace velt::view {

namespace {

// A sign, a space or an empty piece makes the text no number, while leading zeros are accepted:
// "08" gives 8.
std::optional<int> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "zone:net/node.point" as velt-gate writes it.
std::optional<CompactAddress> AddressOf(std::string_view s) {
  const std::size_t colon = s.find(':'), slash = s.find('/'), dot = s.find('.');
  // The order check also keeps the lengths below from wrapping under zero. "2:5020/1042.0" gives
  // 2, 5020, 1042 and 0; without the point part it is refused.
  if (colon == std::string_view::npos || slash == std::string_view::npos || dot == std::string_view::npos ||
      !(colon < slash && slash < dot)) {
    return std::nullopt;
  }
  const auto z = Digits(s.substr(0, colon)), n = Digits(s.substr(colon + 1, slash - colon - 1)),
             f = Digits(s.substr(slash + 1, dot - slash - 1)), p = Digits(s.substr(dot + 1));
  if (!z || !n || !f || !p || *z > 0xFFFF || *n > 0xFFFF || *f > 0xFFFF || *p > 0xFFFF) return std::nullopt;
  // The address stores signed 16-bit parts, so values above 32767 keep their bits and turn
  // negative: 40000 becomes -25536.
  const auto part = [](int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); };
  return CompactAddress{part(*z), part(*n), part(*f), part(*p)};
}

// The day of the view (0: the oldest) of a "YYYY-MM-DD" date.
std::optional<int> DayOf(std::string_view date, const ViewData& v) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto y = Digits(date.substr(0, 4)), m = Digits(date.substr(5, 2)), d = Digits(date.substr(8, 2));
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  // Counted back from the report day, which is 0, and then turned round: in a view of 7 days, a
  // date two days earlier gives back = 2 and index 4.
  const std::int64_t back = (std::int64_t{v.reportDayStart} - CivilSeconds(*y, *m, *d, 0, 0, 0)) / 86400;
  if (back < 0 || back >= v.days) return std::nullopt;
  return static_cast<int>(v.days - 1 - back);
}

}  // namespace

std::vector<NodeRefusals> CountRefusals(std::string_view journal, const ViewData& v) {
  std::vector<NodeRefusals> out;
  while (!journal.empty()) {
    const std::size_t end = journal.find('\n');
    std::string_view line = journal.substr(0, end);
    // A last line without a line break takes all that is left. Something is removed on each pass,
    // so the loop ends.
    journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The date takes the first ten characters and the message starts at the twentieth offset; the
    // ten between are not looked at. Shorter lines must go before substr(20), which throws past
    // the end.
    if (line.size() < 20) continue;
    const std::optional<int> day = DayOf(line.substr(0, 10), v);
    if (!day) continue;
    std::string_view rest = line.substr(20);
    bool dry = false;
    if (rest.starts_with("refused ")) {
      rest.remove_prefix(8);
    } else if (rest.starts_with("would refuse ")) {
      rest.remove_prefix(13);
      dry = true;
    } else {
      continue;
    }
    const std::optional<CompactAddress> address = AddressOf(rest.substr(0, rest.find(' ')));
    if (!address) continue;
    // A real refusal and a dry one of the same node are counted apart, so a node can have two
    // entries. Entries stand in the order of their first line in the journal.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const NodeRefusals& r) { return r.address == *address && r.dry == dry; });
    if (it == out.end()) {
      out.push_back({*address, dry, std::vector<int>(static_cast<std::size_t>(v.days), 0)});
      // push_back may move the vector's storage, so the iterator is taken anew.
      it = out.end() - 1;
    }
    // DayOf has already limited the index to the view's days, which is the length of perDay.
    ++it->perDay[static_cast<std::size_t>(*day)];
  }
  return out;
}

namespace {
std::string NodeLabel(const NodeRefusals& r) {
  return std::string(FormatNodeAddress(Widen(r.address)).view()) + (r.dry ? " (would refuse)" : "");
}
}  // namespace

std::string RefusalsText(const std::vector<NodeRefusals>& refusals, const ViewData& v) {
  if (refusals.empty()) return "";
  // Starts at the length of the heading "node", then grows to the longest label, including the
  // "(would refuse)" ending.
  std::size_t width = 4;
  for (const NodeRefusals& r : refusals) width = std::max(width, NodeLabel(r).size());
  const auto padded = [](std::string s, std::size_t w, bool right) {
    if (s.size() < w) s = right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
    return s;
  };
  std::string out = "\nCalls refused at binkd's handshake (velt-gate.log), per day:\n" + padded("node", width, false);
  for (int k = 0; k < v.days; ++k) out += "  " + DayLabel(v, k);
  out += "\n";
  for (const NodeRefusals& r : refusals) {
    out += padded(NodeLabel(r), width, false);
    // Counts are set right in five places, in line with day labels of that length; a longer number
    // is not cut but shifts the rest of its row.
    for (int n : r.perDay) out += "  " + padded(std::to_string(n), 5, true);
    out += "\n";
  }
  return out;
}

std::string RefusalsHtml(const std::vector<NodeRefusals>& refusals, const ViewData& v) {
  // Without refusals there is no heading either, so the page shows no empty section.
  if (refusals.empty()) return "";
  std::string out = "<h2>Calls refused at binkd's handshake</h2>\n<table class=\"refusals\">\n<tr><th>node</th>";
  for (int k = 0; k < v.days; ++k) out += "<th>" + DayLabel(v, k) + "</th>";
  out += "</tr>\n";
  for (const NodeRefusals& r : refusals) {
    out += "<tr><td class=\"address\">" + HtmlText(NodeLabel(r)) + "</td>";
    for (int n : r.perDay) out += "<td>" + std::to_string(n) + "</td>";
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace velt::view
