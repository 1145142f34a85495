/*
 * Checks which pairs of sessions of one node count as reconnects made too soon, and how a node
 * address becomes a flag file name. Sessions run through two paths, a SessionStore searched
 * afterwards by FindReconnects and a ReconnectFinder fed one session at a time, and both must give
 * equal events in equal order. A table of small cases pins the pauses by hand, and a long
 * generated run compares the two paths at several node counts.
 */
#include "analysis/reconnects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/flags.h"

namespace velt {
namespace {

constexpr EpochSeconds k10h = 1797897600 + 36000;  // 2026-12-22 10:00:00

// Builds a rule for the tests; a pattern field of -1 matches any value, and minPause is in
// seconds.
OffenderRule Rule(CompactAddress pattern, std::int32_t minPause) {
  OffenderRule r;
  r.pattern = pattern;
  r.minPause = minPause;
  return r;
}

struct Session {
  CompactAddress node;
  EpochSeconds start;
  std::int32_t duration;
};

// Compares field by field, so that the two paths must agree on the stored sessions and also on the
// computed pause and minimum.
bool Same(const SessionRecord& a, const SessionRecord& b) {
  return a.start == b.start && a.duration == b.duration && a.zoneOffset == b.zoneOffset;
}
bool Same(const ReconnectEvent& a, const ReconnectEvent& b) {
  return a.node == b.node && Same(a.session, b.session) && Same(a.next, b.next) && a.pause == b.pause &&
         a.minPause == b.minPause;
}

struct Analysed {
  std::vector<ReconnectEvent> overStore, whileRead;
};

// The sessions through both ways of the analysis: over a store of them, and
// as the reader hands them to the finder.
Analysed AnalyseBoth(const std::vector<OffenderRule>& rules, const std::vector<SessionRecord>& sessions,
                     const std::vector<CompactAddress>& nodes) {
  SessionStore store;
  ReconnectFinder finder(rules);
  // Sessions and nodes are paired by index, so nodes must be at least as long as sessions.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    AddSession(store, nodes[i], sessions[i]);
    finder.Add(nodes[i], sessions[i]);
  }
  Analysed a;
  FindReconnects(store, rules, [&](const ReconnectEvent& event) { a.overStore.push_back(event); });
  finder.HandEvents([&](const ReconnectEvent& event) { a.whileRead.push_back(event); });
  // The totals are compared too, since a node without an event would not show up in either list.
  EXPECT_EQ(finder.NodeCount(), store.NodeCount());
  EXPECT_EQ(finder.SessionCount(), store.SessionCount());
  return a;
}

// The events of the sessions; both ways must find the same ones, in the
// same order.
std::vector<ReconnectEvent> Analyse(const std::vector<OffenderRule>& rules, std::vector<Session> sessions) {
  std::vector<SessionRecord> records;
  std::vector<CompactAddress> nodes;
  for (const Session& s : sessions) {
    records.push_back(SessionRecord{s.start, s.duration, 0});
    nodes.push_back(s.node);
  }
  const Analysed a = AnalyseBoth(rules, records, nodes);
  EXPECT_EQ(a.overStore.size(), a.whileRead.size());
  // A failed EXPECT does not end the test, so the loop stops at the shorter list instead of
  // reading past it.
  for (std::size_t i = 0; i < std::min(a.overStore.size(), a.whileRead.size()); ++i) {
    EXPECT_TRUE(Same(a.overStore[i], a.whileRead[i])) << "event " << i;
  }
  return a.whileRead;
}

const CompactAddress kNode{2, 5020, 1234, 0};
const CompactAddress kOther{2, 5030, 7, 1};

TEST(Analysis, MinimumPauseIsTheLastMatchingRule) {
  EXPECT_EQ(MinimumPauseFor({}, Widen(kNode)), 0);
  // The order of the rules decides, not how narrow they are: the wildcard rule stands last, so its
  // 60 replaces the 600 of the exact address.
  EXPECT_EQ(MinimumPauseFor({Rule({2, 5020, 1234, 0}, 600), Rule({-1, -1, -1, -1}, 60)}, Widen(kNode)), 60);
  const std::vector<OffenderRule> rules = {Rule({-1, -1, -1, -1}, 60), Rule({2, 5020, -1, -1}, 600),
                                           Rule({3, -1, -1, -1}, 5)};
  EXPECT_EQ(MinimumPauseFor(rules, Widen(kNode)), 600);
  EXPECT_EQ(MinimumPauseFor(rules, Widen(kOther)), 60);
}

TEST(Analysis, EventCases) {
  struct Case {
    const char* what;
    std::vector<OffenderRule> rules;
    std::vector<Session> sessions;
    std::vector<std::int32_t> pauses;  // of every event, in order
  };
  const std::vector<OffenderRule> t100 = {Rule({2, -1, -1, -1}, 100)};
  const std::vector<OffenderRule> t101 = {Rule({2, -1, -1, -1}, 101)};
  // A pause is the next start minus the end of the session stored before it for that node, and it
  // is an event only when below the minimum. A start at +400 after a session of 300 seconds gives
  // 100: no event at minimum 100, one at 101. Without a rule the minimum is 0, so only a negative
  // pause counts: 200 - (300 + 10) = -110. In the last case INT32_MAX + 1 wraps to INT32_MIN, and
  // the difference wraps back to -1.
  const Case cases[] = {
      {"single session", t101, {{kNode, k10h, 300}}, {}},
      {"pause equal to the minimum", t100, {{kNode, k10h, 300}, {kNode, k10h + 400, 10}}, {}},
      {"pause one below", t101, {{kNode, k10h, 300}, {kNode, k10h + 400, 10}}, {100}},
      {"three sessions too close", t101,
       {{kNode, k10h, 300}, {kNode, k10h + 350, 10}, {kNode, k10h + 400, 10}}, {50, 40}},
      {"no rule: only overlaps", {},
       {{kNode, k10h, 300}, {kNode, k10h + 300, 10}, {kNode, k10h + 200, 10}}, {-110}},
      {"stored order, not time order", t101, {{kNode, k10h + 1000, 10}, {kNode, k10h, 10}}, {-1010}},
      {"all-wildcard rule", {Rule({-1, -1, -1, -1}, 1000)}, {{kOther, k10h, 10}, {kOther, k10h + 20, 10}}, {10}},
      {"general rule last wins", {Rule({2, 5020, 1234, 0}, 5), Rule({-1, -1, -1, -1}, 1000)},
       {{kNode, k10h, 10}, {kNode, k10h + 20, 10}}, {10}},
      {"2:5020/*.* matches 2:5020/1234.0", {Rule({2, 5020, -1, -1}, 1000)},
       {{kNode, k10h, 10}, {kNode, k10h + 20, 10}}, {10}},
      {"nodes do not mix", t101, {{kNode, k10h, 10}, {kOther, k10h + 20, 10}}, {}},
      {"extreme pause", {},
       {{kNode, 0, 0}, {kNode, INT32_MIN, 0}}, {INT32_MIN}},
      {"wrapping end", {Rule({-1, -1, -1, -1}, INT32_MAX)},
       {{kNode, INT32_MAX, 1}, {kNode, INT32_MAX, 0}}, {-1}},
  };
  for (const Case& c : cases) {
    std::vector<ReconnectEvent> events = Analyse(c.rules, c.sessions);
    std::vector<std::int32_t> pauses;
    for (const ReconnectEvent& e : events) pauses.push_back(e.pause);
    EXPECT_EQ(pauses, c.pauses) << c.what;
  }
}

// Each event carries its node, both sessions as stored and the node's own
// minimum pause (which a warning shows as field C).
TEST(Analysis, EventsCarryNodeSessionsAndMinimumPause) {
  // The node kOther matches both rules and takes the later one's 500. Its event comes second
  // although it reconnects at +20, before kNode does at +400, because kNode's first session is
  // stored first.
  const std::vector<ReconnectEvent> events =
      Analyse({Rule({2, -1, -1, -1}, 101), Rule({2, 5030, -1, -1}, 500)},
              {{kNode, k10h, 300}, {kOther, k10h, 10}, {kNode, k10h + 400, 10}, {kOther, k10h + 20, 10}});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].node, kNode);
  EXPECT_EQ(events[0].session.start, k10h);
  EXPECT_EQ(events[0].session.duration, 300);
  EXPECT_EQ(events[0].next.start, k10h + 400);
  EXPECT_EQ(events[0].next.duration, 10);
  EXPECT_EQ(events[0].pause, 100);
  EXPECT_EQ(events[0].minPause, 101);
  EXPECT_EQ(events[1].node, kOther);
  EXPECT_EQ(events[1].pause, 10);
  EXPECT_EQ(events[1].minPause, 500);
}

// A busy day of many nodes, their sessions mixed, zone offsets that change
// and rules of several kinds: the finder, which keeps only each node's last
// session, finds every event of the store's analysis, nodes in the order of
// their first session and each node's events in file order, while its index
// grows many times over.
TEST(Analysis, FinderWhileReadingFindsTheStoresEventsInItsOrder) {
  // A xorshift generator with a fixed seed, so a failure repeats exactly; the seed must not be 0,
  // from which it would never move.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed](std::uint64_t range) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % range;
  };
  // Later rules override earlier ones: 2:5020/7 gets 0, so only its overlaps count, while the rest
  // of 2:5020 gets 900.
  const std::vector<OffenderRule> rules = {Rule({-1, -1, -1, -1}, 300), Rule({2, 5020, -1, -1}, 900),
                                           Rule({2, 5020, 7, -1}, 0), Rule({1, -1, -1, 0}, 3600)};
  for (const std::uint64_t nodeCount : {1u, 3u, 200u, 5000u}) {
    std::vector<SessionRecord> sessions;
    std::vector<CompactAddress> nodes;
    EpochSeconds clock = k10h;
    for (int i = 0; i < 40000; ++i) {
      const std::uint64_t n = next(nodeCount);
      // The remainders by 2 and 3 together with n / 6 give a different address for each n, so
      // nodeCount really is the number of possible nodes. For n = 45 this is 2:5020/7.1, which the
      // rule with minimum 0 matches.
      nodes.push_back(CompactAddress{static_cast<std::int16_t>(1 + n % 2), static_cast<std::int16_t>(5020 + n % 3),
                                     static_cast<std::int16_t>(n / 6), static_cast<std::int16_t>(n % 5 == 0 ? 1 : 0)});
      clock += static_cast<EpochSeconds>(next(40));
      const std::int32_t zone = next(50) == 0 ? 3600 : 7200;
      // The start lies up to 99 seconds behind a clock that moves by at most 39, so stored order
      // is often not time order, and the long durations make sessions overlap.
      sessions.push_back(SessionRecord{clock - static_cast<EpochSeconds>(next(100)), static_cast<std::int32_t>(next(600)), zone});
    }
    const Analysed a = AnalyseBoth(rules, sessions, nodes);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(a.overStore.empty()) << nodeCount;
    ASSERT_EQ(a.whileRead.size(), a.overStore.size()) << nodeCount;
    for (std::size_t i = 0; i < a.overStore.size(); ++i) {
      ASSERT_TRUE(Same(a.whileRead[i], a.overStore[i])) << nodeCount << " nodes, event " << i;
    }
  }
  ReconnectFinder none;
  EXPECT_EQ(none.FirstSession(), nullptr);
  none.HandEvents([](const ReconnectEvent&) { ADD_FAILURE(); });
}

TEST(FlagFiles, Names) {
  struct Case {
    CompactAddress a;
    const char* name;
  };
  // Zone and point take two base-32 digits (0-9, then A-V), net and node three: 5020 = 4*1024 +
  // 28*32 + 28 gives "4SS", and 1234 = 1*1024 + 6*32 + 18 gives "16I". Only the low bits that fit
  // are kept, so zone 1024 becomes "00", -1 becomes all V, and node -32768 becomes "000".
  const Case cases[] = {
      {{2, 5020, 1234, 5}, "024SS16I.05"}, {{2, 5020, 123, 0}, "024SS03R.00"},
      {{2, 50, 10, 1}, "0201I00A.01"},     {{1, 0, 0, 0}, "01000000.00"},
      {{1024, 0, 0, 1024}, "00000000.00"}, {{-1, -1, -1, -1}, "VVVVVVVV.VV"},
      {{0, 32767, -32768, 31}, "00VVV000.0V"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagFileName(c.a), c.name) << c.name;
  EXPECT_EQ(Base32Digits(2, 31), "0V");
  EXPECT_EQ(Base32Digits(3, 32), "010");
}

}  // namespace
}  // namespace velt
