// velt-view's numbers: a node's sessions and pauses over the last days up
// to the report day, and what other minimum pauses would have given.
//
// Each day is the report day that velt would see with DAY: set to that many
// days back, as the clock stood when the view began: its sessions are the
// records velt's reader takes for that day (a session that starts at
// 00:00:00 belongs to both days that meet there, as for velt), and its events
// are those of velt's own analysis over that day's sessions with velt.cfg's
// rules. So the report day's events are the ones velt finds; the other
// minimums come from the same analysis with every rule's minimum halved or
// doubled, which halves or doubles each node's minimum, as the last matching
// rule sets it.
//
// The history file is read once, front to back, through velt's reader; a
// record far from every day of the view costs no more than its record test.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "fido/address.h"
#include "history/events.h"
#include "history/reader.h"
#include "history/store.h"
#include "util/datetime.h"
#include "util/flavour.h"

namespace velt::view {

inline constexpr int kDefaultDays = 7;
inline constexpr int kMaxDays = 366;

// A pause of the report day's timeline: between session `first` and the
// next one of the node; `event` when velt finds an event there.
struct TimelinePause {
  std::size_t first = 0;
  std::int32_t pause = 0;
  ReconnectEvent event;
};

struct NodeStatistics {
  CompactAddress address;
  std::int32_t minPause = 0;
  int rule = 0;                          // 1-based ASSHOLE: line that sets it; 0: none
  std::vector<int> sessionsPerDay;       // oldest day first, the report day last
  std::vector<int> eventsPerDay;         // at the node's own minimum
  int events = 0, eventsAtHalf = 0, eventsAtTwice = 0;  // over all days
  std::optional<std::int32_t> shortestPause, medianPause;  // over all days
  // The report day: its sessions in velt's order (held by the view's
  // report-day store), and its too-short pauses.
  NodeSessions reportDaySessions;
  std::vector<TimelinePause> reportDayEvents;
  int ReportDayEventCount() const { return static_cast<int>(reportDayEvents.size()); }
};

struct ViewData {
  Flavour flavour = Flavour::kW32;
  int days = kDefaultDays;
  std::uint8_t day = 0;                  // DAY: of velt.cfg: the report day
  EpochSeconds reportDayStart = 0;       // 00:00:00 of the report day
  // Nodes with events on the report day first, in the order of velt's
  // events; then nodes with events on the other days; then the rest, each
  // group in the order of the node's first session in the file.
  std::vector<NodeStatistics> nodes;
  std::vector<int> eventsPerDay;         // all nodes, oldest day first
  std::vector<int> sessionsPerDay;
  // Per day, its sessions that start at 00:00:00 of the next day: velt
  // counts such a session in both days that meet there.
  std::vector<int> midnightSessions;
  EventList reportDayEvents;             // as velt finds them, in its order
  std::vector<OffenderRule> rules;
  // The report day's sessions, which the nodes' reportDaySessions show.
  std::shared_ptr<const SessionStore> reportDayStore;
};

// The pause between a session and the next one of the same node, as velt's
// analysis takes it.
std::int32_t PauseBetween(const SessionRecord& earlier, const SessionRecord& later);

// The rule's minimum times a factor (1/2 or 2), kept within 32 bits.
std::int32_t ScaledMinimum(std::int32_t minPause, int numerator, int denominator);

// Reads the opened history to its end and gathers the view of `days` days
// ending with the report day of `day`, with the clock at `now`.
ViewData GatherView(Flavour flavour, HistoryReader& reader, const std::vector<OffenderRule>& rules,
                    std::uint8_t day, int days, EpochSeconds now);

// The same over a history held in memory (tests).
ViewData GatherViewOfBytes(Flavour flavour, std::string_view history, const Settings& settings, int days,
                           EpochSeconds now);

// ASSHOLE: pattern and minimum of a rule, as velt.cfg would write it.
std::string RuleText(const OffenderRule& rule);

}  // namespace velt::view
