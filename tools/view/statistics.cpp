#include "view/statistics.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "analysis/reconnects.h"
#include "history/binkd.h"
#include "history/formats.h"
#include "history/reader.h"
#include "history/report_day.h"
#include "util/datetime.h"
#include "util/wrap.h"

namespace velt::view {
namespace {

// The days of the view whose report-day test takes a start: DAY: values
// `first` to `last`, each taking start when midnight <= start + DAY x 86400
// <= midnight + 86400, the sum wrapping at 32 bits as velt's does.
struct DayWindows {
  std::int64_t midnight;
  int first, last;

  template <typename Each>
  void ForEachDay(EpochSeconds start, Each&& each) const {
    if (static_cast<std::int64_t>(start) + std::int64_t{last} * 86400 <= INT32_MAX) {
      // No sum wraps: at most two neighbouring days take the start.
      const std::int64_t q = midnight - start;
      const std::int64_t lo = std::max<std::int64_t>(first, -FloorDiv(-q, 86400));
      const std::int64_t hi = std::min<std::int64_t>(last, FloorDiv(q + 86400, 86400));
      for (std::int64_t d = lo; d <= hi; ++d) each(static_cast<int>(d));
      return;
    }
    for (int d = first; d <= last; ++d) {
      const std::int64_t x = WrapAdd(start, d * 86400);
      if (midnight <= x && x <= midnight + 86400) each(d);
    }
  }

  // Whether a start from lo to hi may lie in one of the days: false only
  // where ForEachDay would find none for any of them, and cheaper to ask.
  bool MayTakeRange(std::int64_t lo, std::int64_t hi) const {
    if (hi + std::int64_t{last} * 86400 > INT32_MAX || lo < INT32_MIN) return true;  // sums that may wrap
    return hi + std::int64_t{last} * 86400 >= midnight && lo + std::int64_t{first} * 86400 <= midnight + 86400;
  }
  bool MayTake(EpochSeconds start) const { return MayTakeRange(start, start); }
  // The one day whose report-day test takes a start, where the start lies
  // strictly inside it (no midnight, which two days take) and no sum wraps.
  std::optional<int> InsideDay(std::int64_t start) const {
    if (start < INT32_MIN || start + std::int64_t{last} * 86400 > INT32_MAX) return std::nullopt;
    const std::int64_t d = FloorDiv(midnight - start, 86400) + 1;
    const std::int64_t x = start + d * 86400;
    if (d < first || d > last || x <= midnight || x >= midnight + 86400) return std::nullopt;
    return static_cast<int>(d);
  }
  // The same for a stored count that becomes a start within `slack` seconds
  // of itself (binkd's UTC counts before their conversion).
  bool MayTakeAround(std::int64_t count, std::int64_t slack) const {
    return MayTakeRange(count - slack, count + slack);
  }
};

// The stored count of a record as the number it stands for: signed seconds
// in the mailer's own formats, unsigned in binkd's.
template <typename F>
std::int64_t CountOf(const std::uint8_t* rec) {
  if constexpr (F::kBinkd) return std::int64_t{F::Count(rec)};
  return std::int64_t{static_cast<EpochSeconds>(F::Count(rec))};
}

// Whether no record of a group can lie in a day of the view, by the
// group's lowest and highest count alone (a file in time order has its old
// records in such groups): `slack` is the most a count moves when it
// becomes a start.
template <typename F>
bool FarGroup(const std::uint8_t* p, const DayWindows& windows, std::int64_t slack) {
  // An or of the stored counts first: where it has no sign bit, no count of
  // the group is negative or above it, and most old records lie before the
  // view's first day by it alone.
  std::uint32_t bound = F::Count(p);
  for (std::size_t k = 1; k < kRecordGroup; ++k) bound |= F::Count(p + k * F::kRecordSize);
  if (bound <= INT32_MAX && !windows.MayTakeRange(0, std::int64_t{bound} + slack)) return true;
  const auto count = [](const std::uint8_t* rec) { return CountOf<F>(rec); };
  return !windows.MayTakeRange(GroupLowest<F>(p, count) - slack, GroupHighest<F>(p, count) + slack);
}

// The day that takes every record of a group, where their starts all lie
// inside one day of the view, and the zone offset they share (0 for local
// counts); none where the group's records must go one by one through
// ViewRecord. A record taken so is taken as ViewRecord would take it.
template <typename F>
std::optional<std::pair<int, std::int32_t>> GroupDay(const std::uint8_t* p, const DayWindows& windows,
                                                     TimeBase timeBase, const binkd::UtcHours& hours) {
  const auto count = [](const std::uint8_t* rec) { return CountOf<F>(rec); };
  const std::int64_t low = GroupLowest<F>(p, count), high = GroupHighest<F>(p, count);
  std::int64_t offset = 0;
  if (F::kBinkd && timeBase == TimeBase::kUtc) {
    const std::optional<std::int64_t> known =
        hours.OffsetOver(static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high));
    // No record may be ruled out before its conversion, as a zone a day
    // off UTC would be.
    if (!known || !windows.MayTakeAround(low, binkd::kLargestZoneOffset) ||
        !windows.MayTakeAround(high, binkd::kLargestZoneOffset)) {
      return std::nullopt;
    }
    offset = *known;
  } else if (F::kBinkd && high > INT32_MAX) {
    return std::nullopt;  // no local count
  }
  const std::optional<int> day = windows.InsideDay(low + offset);
  if (!day || windows.InsideDay(high + offset) != day) return std::nullopt;
  return std::pair{*day, static_cast<std::int32_t>(offset)};
}

// A session that may lie in a day of the view, with its local start.
struct WindowSession {
  CompactAddress address;
  SessionRecord session;
};

// One record through the format's record test and the view's days: out
// gets the session when it may lie in one of them.
// (UTC counts become local starts through `hours`.)
template <typename F, typename Out>
inline void ViewRecord(const std::uint8_t* rec, const DayWindows& windows, TimeBase timeBase, binkd::UtcHours& hours,
                       Out&& out) {
  // A start far from the view's days first: most records of a file are.
  if constexpr (F::kBinkd) {
    const std::uint32_t count = F::Count(rec);
    std::optional<EpochSeconds> start;
    if (timeBase == TimeBase::kUtc) {
      // No zone is a day off UTC: a count that far from every day of the
      // view needs no conversion to be ruled out.
      if (!windows.MayTakeAround(count, binkd::kLargestZoneOffset)) return;
      if (!F::Test(rec)) return;
      start = hours.LocalStart(count);
    } else {
      if (!F::Test(rec)) return;
      start = binkd::LocalStart(count, timeBase);
    }
    if (!start) return;
    const auto zoneOffset = static_cast<std::int32_t>(std::int64_t{*start} - std::int64_t{count});
    out(WindowSession{hist::DecodeAddress(rec), SessionRecord{*start, F::Duration(rec), zoneOffset}});
  } else {
    // A start of another day, told before the days are walked.
    const auto start = static_cast<EpochSeconds>(F::Count(rec));
    if (!windows.MayTake(start)) return;
    if (!F::Test(rec)) return;
    out(WindowSession{hist::DecodeAddress(rec), SessionRecord{start, F::Duration(rec), 0}});
  }
}

int SettingRule(const std::vector<OffenderRule>& rules, const CompactAddress& a) {
  int which = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (AddressMatches(Widen(rules[i].pattern), Widen(a))) which = static_cast<int>(i) + 1;
  }
  return which;
}

}  // namespace

std::int32_t PauseBetween(const SessionRecord& earlier, const SessionRecord& later) {
  return SessionPause(earlier, later);
}

std::int32_t ScaledMinimum(std::int32_t minPause, int numerator, int denominator) {
  const std::int64_t v = std::int64_t{minPause} * numerator / denominator;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

ViewData GatherView(Flavour flavour, HistoryReader& reader, const std::vector<OffenderRule>& rules,
                    std::uint8_t day, int days, EpochSeconds now) {
  days = std::clamp(days, 1, kMaxDays);
  ViewData v;
  v.flavour = flavour;
  v.days = days;
  v.day = day;
  v.rules = rules;
  v.reportDayStart = ReportDayStart(flavour, now, day);
  const DayWindows windows{MidnightOf(flavour, now), day, day + days - 1};

  // One store per day, as velt's reader fills it for that day: index 0 is the
  // oldest day, days - 1 the report day.
  std::vector<SessionStore> stores(static_cast<std::size_t>(days));
  std::vector<CompactAddress> firstSeen;  // nodes in the order of their first taken record
  std::unordered_map<std::uint64_t, std::size_t> seen;
  std::vector<std::vector<std::size_t>> rowsOf(stores.size());  // each day's nodes' rows
  v.midnightSessions.assign(static_cast<std::size_t>(days), 0);
  // A session into the store of a day (index k); a node seen for the first
  // time is new in its day's store too.
  auto takeInto = [&](std::size_t k, std::uint64_t key, const SessionRecord& session) {
    if (stores[k].Add(key, session) && seen.try_emplace(key, firstSeen.size()).second) {
      firstSeen.push_back(AddressOfKey(key));
    }
  };
  auto take = [&](const WindowSession& w) {
    windows.ForEachDay(w.session.start, [&](int d) {
      const std::size_t k = static_cast<std::size_t>(day + days - 1 - d);
      if (std::int64_t{WrapAdd(w.session.start, static_cast<std::int32_t>(d * 86400))} == windows.midnight + 86400) {
        ++v.midnightSessions[k];
      }
      takeInto(k, AddressKey(w.address), w.session);
    });
  };
  // The format's own record test and fields, chosen once for the file.
  WithFormat(
      reader.Format(),
      [&](auto format) {
        using F = decltype(format);
        binkd::UtcHours hours;
        const TimeBase base = reader.CountsBase();
        const std::int64_t slack = F::kBinkd && base == TimeBase::kUtc ? binkd::kLargestZoneOffset : 0;
        // A group far from the view's days is passed over whole, one inside
        // a day taken whole by its record tests alone.
        const auto group = [&](const std::uint8_t* p) {
          if (FarGroup<F>(p, windows, slack)) return true;
          const auto inside = GroupDay<F>(p, windows, base, hours);
          if (!inside) return false;
          const auto [d, zoneOffset] = *inside;
          const std::size_t k = static_cast<std::size_t>(day + days - 1 - d);
          // The group's nodes looked for all at once (see TakeGroup).
          for (std::size_t i = 0; i < kRecordGroup; ++i)
            stores[k].Expect(hist::DecodeAddressKey(p + i * F::kRecordSize));
          for (std::size_t i = 0; i < kRecordGroup; ++i) {
            const std::uint8_t* rec = p + i * F::kRecordSize;
            if (!F::Test(rec)) continue;
            const auto start = static_cast<EpochSeconds>(CountOf<F>(rec) + zoneOffset);
            takeInto(k, hist::DecodeAddressKey(rec), SessionRecord{start, F::Duration(rec), zoneOffset});
          }
          return true;
        };
        WalkRecords<F>(
            reader, group, [&](const std::uint8_t* rec) { ViewRecord<F>(rec, windows, base, hours, take); }, [] {});
      },
      [] {});

  std::vector<NodeStatistics> nodes(firstSeen.size());
  // Every node's pauses over the days in one array, node after node; the
  // row of each node of each day's store looked up once.
  std::vector<std::size_t> pauseStart(firstSeen.size() + 1, 0);
  for (std::size_t k = 0; k < stores.size(); ++k) {
    const std::vector<NodeHistory>& dayNodes = stores[k].Nodes();
    rowsOf[k].resize(dayNodes.size());
    for (std::size_t i = 0; i < dayNodes.size(); ++i) {
      rowsOf[k][i] = seen.at(AddressKey(dayNodes[i].address));
      pauseStart[rowsOf[k][i] + 1] += dayNodes[i].sessions.size() - 1;
    }
  }
  for (std::size_t i = 0; i < firstSeen.size(); ++i) pauseStart[i + 1] += pauseStart[i];
  std::vector<std::int32_t> pauses(pauseStart.back());
  std::vector<std::size_t> pauseEnd(pauseStart.begin(), pauseStart.end() - 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    NodeStatistics& n = nodes[i];
    n.address = firstSeen[i];
    n.minPause = MinimumPauseFor(rules, Widen(n.address));
    n.rule = SettingRule(rules, n.address);
    n.sessionsPerDay.assign(static_cast<std::size_t>(days), 0);
    n.eventsPerDay.assign(static_cast<std::size_t>(days), 0);
  }
  auto row = [&](const CompactAddress& a) -> NodeStatistics& { return nodes[seen.at(AddressKey(a))]; };

  v.eventsPerDay.assign(static_cast<std::size_t>(days), 0);
  v.sessionsPerDay.assign(static_cast<std::size_t>(days), 0);
  for (std::size_t k = 0; k < stores.size(); ++k) {
    const SessionStore& dayStore = stores[k];
    const std::vector<NodeHistory>& store = dayStore.Nodes();
    const std::vector<std::size_t>& rowOf = rowsOf[k];
    for (std::size_t i = 0; i < store.size(); ++i) {
      const NodeHistory& nh = store[i];
      const std::size_t at = rowOf[i];
      nodes[at].sessionsPerDay[k] = static_cast<int>(nh.sessions.size());
      v.sessionsPerDay[k] += static_cast<int>(nh.sessions.size());
      for (std::size_t s = 0; s + 1 < nh.sessions.size(); ++s) {
        pauses[pauseEnd[at]++] = PauseBetween(nh.sessions[s], nh.sessions[s + 1]);
      }
    }
    // The analysis goes node by node in store order, and through a node's
    // sessions in order: a cursor over the store's nodes finds each event's
    // node, and on the report day the pair of neighbouring sessions the event
    // was found at, where the timeline places it.
    const bool reportDay = k + 1 == stores.size();
    std::size_t cursorNode = 0, cursorPair = 0;
    auto nodeOf = [&](const ReconnectEvent& e, std::size_t& cursor) -> std::size_t {
      while (cursor < store.size() && !(store[cursor].address == e.node)) ++cursor;
      return cursor;
    };
    FindReconnects(dayStore, rules, [&](const ReconnectEvent& e) {
      const std::size_t before = cursorNode;
      const std::size_t i = nodeOf(e, cursorNode);
      if (i != before) cursorPair = 0;
      NodeStatistics& n = i < store.size() ? nodes[rowOf[i]] : row(e.node);
      ++n.eventsPerDay[k];
      ++n.events;
      ++v.eventsPerDay[k];
      if (!reportDay) return;
      v.reportDayEvents.push_back(e);
      if (cursorNode == store.size()) return;  // not of the store: cannot be
      const NodeSessions& ss = store[cursorNode].sessions;
      while (cursorPair + 1 < ss.size() && SessionPause(ss[cursorPair], ss[cursorPair + 1]) >= e.minPause) {
        ++cursorPair;
      }
      if (cursorPair + 1 >= ss.size()) return;
      n.reportDayEvents.push_back({cursorPair, PauseBetween(ss[cursorPair], ss[cursorPair + 1]), e});
      ++cursorPair;
    });
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto first = pauses.begin() + static_cast<std::ptrdiff_t>(pauseStart[i]);
    const auto last = pauses.begin() + static_cast<std::ptrdiff_t>(pauseStart[i + 1]);
    if (first == last) continue;
    // The events at half and at twice the node's minimum pause: its pauses
    // of each day below that minimum, as the analysis would find them with
    // every rule's minimum scaled so.
    NodeStatistics& n = nodes[i];
    const std::int32_t halfPause = ScaledMinimum(n.minPause, 1, 2), twicePause = ScaledMinimum(n.minPause, 2, 1);
    for (auto p = first; p != last; ++p) {
      n.eventsAtHalf += *p < halfPause;
      n.eventsAtTwice += *p < twicePause;
    }
    const auto median = first + (last - first - 1) / 2;  // the lower middle one
    std::nth_element(first, median, last);
    nodes[i].medianPause = *median;
    nodes[i].shortestPause = *std::min_element(first, median + 1);
  }

  // The report day's timeline: its sessions, where its store holds them
  // (kept by the view), and the order of its nodes.
  std::vector<std::size_t> reportDayOrder(nodes.size(), SIZE_MAX);
  auto reportDayStore = std::make_shared<SessionStore>(std::move(stores.back()));
  const std::vector<NodeHistory>& reportDay = reportDayStore->Nodes();
  for (std::size_t r = 0; r < reportDay.size(); ++r) {
    const std::size_t at = rowsOf.back()[r];
    reportDayOrder[at] = r;
    nodes[at].reportDaySessions = reportDay[r].sessions;
  }
  v.reportDayStore = std::move(reportDayStore);

  // Nodes with events on the report day in velt's order of events, then those
  // with events on other days, then the rest.
  // Each node's place as one key: its group, then its place in the group.
  std::vector<std::pair<std::uint64_t, std::size_t>> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint64_t group = nodes[i].ReportDayEventCount() > 0 ? 0 : nodes[i].events > 0 ? 1 : 2;
    order[i] = {(group << 62) | (group == 0 ? reportDayOrder[i] : i), i};
  }
  std::sort(order.begin(), order.end());
  v.nodes.reserve(nodes.size());
  for (const auto& [key, i] : order) v.nodes.push_back(std::move(nodes[i]));
  return v;
}

ViewData GatherViewOfBytes(Flavour flavour, std::string_view history, const Settings& settings, int days,
                           EpochSeconds now) {
  HistoryReader reader;
  OpenHistoryBytes(reader, history, settings.historyFormat);
  ViewData v = GatherView(flavour, reader, settings.offenderRules, settings.day, days, now);
  CloseHistory(reader);
  return v;
}

std::string RuleText(const OffenderRule& rule) {
  auto part = [](std::int16_t v) { return v == -1 ? std::string("*") : std::to_string(v); };
  const CompactAddress& p = rule.pattern;
  return part(p.zone) + ":" + part(p.net) + "/" + part(p.node) + "." + part(p.point) + " " +
         std::to_string(rule.minPause);
}

}  // namespace velt::view
