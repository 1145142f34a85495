#include "analysis/reconnects.h"

#include <gtest/gtest.h>

#include "analysis/flags.h"

namespace velt {
namespace {

constexpr EpochSeconds k10h = 1797897600 + 36000;  // 2026-12-22 10:00:00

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

std::vector<ReconnectEvent> Analyse(const std::vector<OffenderRule>& rules, std::vector<Session> sessions) {
  SessionStore store;
  for (const Session& s : sessions) AddSession(store, s.node, s.start, s.duration);
  std::vector<ReconnectEvent> events;
  FindReconnects(store, rules, [&](const ReconnectEvent& event) { events.push_back(event); });
  return events;
}

const CompactAddress kNode{2, 5020, 1234, 0};
const CompactAddress kOther{2, 5030, 7, 1};

TEST(Analysis, MinimumPauseIsTheLastMatchingRule) {
  EXPECT_EQ(MinimumPauseFor({}, Widen(kNode)), 0);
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

TEST(FlagFiles, Names) {
  struct Case {
    CompactAddress a;
    const char* name;
  };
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
