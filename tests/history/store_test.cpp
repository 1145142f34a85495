/*
 * Checks how a SessionStore groups sessions by address, how the pause between two sessions is
 * counted, and which starts belong to a report day. The store tests add sessions in a chosen order
 * with AddSession and compare Nodes() with that order, also when more are added after Nodes() was
 * called. SessionPause needs no store, just two records. The report-day tests depend on the time
 * of day, so each sets a FixedClock before it asks IsInReportDay.
 */
#include "history/store.h"
#include "history/report_day.h"

#include <gtest/gtest.h>

#include "support/fixed_clock.h"

namespace velt {
namespace {

// The start of the day most clocks below are set to; the bounds of the report day are written as
// distances from it.
constexpr EpochSeconds kMidnight = 1797897600;  // 2026-12-22 00:00:00

// A node's place comes from its first record, not from its address or its start: b starts at 5 and
// a at 10, yet a stands first. An address that differs in the point alone is a node of its own.
TEST(SessionStore, NodesInOrderOfFirstRecordSessionsInFileOrder) {
  const CompactAddress a{2, 5020, 1, 0}, b{2, 5020, 2, 0}, c{2, 5020, 3, 0}, aPoint{2, 5020, 1, 1};
  SessionStore s;
  AddSession(s, a, 10, 1);
  AddSession(s, b, 5, 2);
  AddSession(s, a, 3, 3);  // earlier than the first: kept in file order
  AddSession(s, c, 7, 4);
  AddSession(s, b, 5, 2);  // equal sessions are both kept
  AddSession(s, aPoint, 1, -30);
  ASSERT_EQ(s.Nodes().size(), 4u);
  EXPECT_EQ(s.Nodes()[0].address, a);
  EXPECT_EQ(s.Nodes()[1].address, b);
  EXPECT_EQ(s.Nodes()[2].address, c);
  EXPECT_EQ(s.Nodes()[3].address, aPoint);
  ASSERT_EQ(s.Nodes()[0].sessions.size(), 2u);
  EXPECT_EQ(s.Nodes()[0].sessions[0].start, 10);
  EXPECT_EQ(s.Nodes()[0].sessions[1].start, 3);
  EXPECT_EQ(s.Nodes()[1].sessions.size(), 2u);
  EXPECT_EQ(s.Nodes()[3].sessions[0].duration, -30);
  // The first session added, not the earliest: starts of 3 and 1 were added after it.
  EXPECT_EQ(s.FirstSession()->start, 10);
  EXPECT_EQ(s.Nodes()[0].sessions[0].zoneOffset, 0);
  // Sessions added after the nodes were asked for, one with a zone offset:
  // each goes after its node's own, the nodes' order unchanged.
  AddSession(s, c, 8, 5, 3600);
  AddSession(s, a, 4, 6);
  const CompactAddress d{2, 5020, 4, 0};
  AddSession(s, d, 9, 7);
  // Asked for again after the additions, rather than relying on what the earlier calls returned.
  const std::vector<NodeHistory>& nodes = s.Nodes();
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[4].address, d);
  ASSERT_EQ(nodes[0].sessions.size(), 3u);
  EXPECT_EQ(nodes[0].sessions[2].start, 4);
  ASSERT_EQ(nodes[2].sessions.size(), 2u);
  EXPECT_EQ(nodes[2].sessions[0].zoneOffset, 0);
  EXPECT_EQ(nodes[2].sessions[1].zoneOffset, 3600);
  EXPECT_EQ(nodes[2].sessions[1].duration, 5);
  // Six sessions from before and three from after: 3 of a, 2 each of b and c, 1 each of aPoint and
  // d.
  EXPECT_EQ(s.SessionCount(), 9u);
  EXPECT_EQ(s.FirstSession()->start, 10);
}

// Many nodes, whose addresses differ in one part or in several, taken in
// turn: the index grows many times and its slots collide, and still every
// node stands at the place of its first record with its sessions in order.
TEST(SessionStore, ManyNodesKeepTheirOrderWhileTheIndexGrows) {
  struct Case {
    const char* name;
    CompactAddress (*address)(int);
  };
  const Case cases[] = {
      {"nodes of one net", [](int n) { return CompactAddress{2, 5020, static_cast<std::int16_t>(n), 0}; }},
      {"points of one node", [](int n) { return CompactAddress{2, 5020, 1, static_cast<std::int16_t>(n)}; }},
      {"nets and zones",
       [](int n) {
         // Net -n alone keeps the addresses apart, while zone and point repeat: n = 10 gives zone
         // 0, net -10, node 0, point 1. Negative parts are covered too.
         return CompactAddress{static_cast<std::int16_t>(n % 7 - 3), static_cast<std::int16_t>(-n), 0,
                               static_cast<std::int16_t>(n / 7)};
       }},
  };
  constexpr int kNodes = 5000, kRounds = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStore s;
    for (int r = 0; r < kRounds; ++r) {
      // The start names both round and node, so a session put under the wrong node or out of order
      // is seen: round 2 of node 3 starts at 10003. Between two sessions of one node, all the
      // other nodes get theirs.
      for (int n = 0; n < kNodes; ++n) AddSession(s, c.address(n), r * kNodes + n, n);
    }
    ASSERT_EQ(s.Nodes().size(), static_cast<std::size_t>(kNodes));
    for (int n = 0; n < kNodes; ++n) {
      const NodeHistory& node = s.Nodes()[static_cast<std::size_t>(n)];
      ASSERT_EQ(node.address, c.address(n));
      ASSERT_EQ(node.sessions.size(), static_cast<std::size_t>(kRounds));
      for (int r = 0; r < kRounds; ++r) {
        EXPECT_EQ(node.sessions[static_cast<std::size_t>(r)].start, r * kNodes + n);
        EXPECT_EQ(node.sessions[static_cast<std::size_t>(r)].duration, n);
      }
    }
  }
}

TEST(SessionStore, PauseFromTheEndOfASessionToTheNextStart) {
  struct Case {
    const char* what;
    SessionRecord prev, next;
    std::int32_t pause;
  };
  // The pause is the next start less the previous start and duration, with each start's offset
  // taken off first. In the repeated hour, 2:50 plus 5 minutes to 2:05 gives -3000 seconds; the
  // offsets add 7200 - 3600, which makes 600. In the wrapping case the first session ends at
  // INT32_MIN + 9, and 11 seconds remain to INT32_MIN + 20.
  const Case cases[] = {
      {"local counts", {kMidnight, 300, 0}, {kMidnight + 400, 60, 0}, 100},
      {"an overlap", {kMidnight, 300, 0}, {kMidnight + 100, 60, 0}, -200},
      {"wrapping", {INT32_MAX - 10, 20, 0}, {INT32_MIN + 20, 5, 0}, 11},
      // Berlin, UTC counts: the offsets of both starts taken out of the pause.
      {"the hour that repeats", {kMidnight + 2 * 3600 + 50 * 60, 300, 7200}, {kMidnight + 2 * 3600 + 5 * 60, 60, 3600},
       600},
      {"the hour skipped", {kMidnight + 3600 + 58 * 60, 60, 3600}, {kMidnight + 3 * 3600, 60, 7200}, 60},
      {"the same offset", {kMidnight, 300, 3600}, {kMidnight + 400, 60, 3600}, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionPause(c.prev, c.next), c.pause) << c.what;
}

TEST(SessionStore, ReportDayBounds) {
  struct Case {
    std::uint8_t day;
    EpochSeconds start;
    bool in;
  };
  // Both bounds belong to the day, so kMidnight itself is in day 0 and in day 1. Day 255 reaches
  // back 22032000 seconds; INT32_MAX plus that no longer fits 32 bits, and the start must still be
  // refused.
  const Case cases[] = {
      {0, kMidnight - 1, false},          {0, kMidnight, true},
      {0, kMidnight + 86400, true},       {0, kMidnight + 86401, false},
      {1, kMidnight, true},               {1, kMidnight - 86400, true},
      {1, kMidnight - 86401, false},      {1, kMidnight + 1, false},
      {255, kMidnight - 255 * 86400, true}, {255, kMidnight - 255 * 86400 - 1, false},
      {0, INT32_MIN, false},              {255, INT32_MAX, false},
  };
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0));
  // Both flavours share one table because the clock stands on an even second, where their
  // midnights agree.
  for (Flavour f : {Flavour::kW32, Flavour::kOs2}) {
    for (const Case& c : cases) {
      EXPECT_EQ(IsInReportDay(f, c.day, c.start), c.in) << int(c.day) << " " << c.start - kMidnight;
    }
  }
}

// At 10:00:01 the os2 day runs from kMidnight + 1 to kMidnight + 86401, so its first second drops
// out and one more comes in at the end. The w32 day does not move.
TEST(SessionStore, Os2MidnightIsOneSecondLateOnOddSeconds) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 1));
  EXPECT_FALSE(IsInReportDay(Flavour::kOs2, 0, kMidnight));
  EXPECT_TRUE(IsInReportDay(Flavour::kOs2, 0, kMidnight + 86401));
  EXPECT_TRUE(IsInReportDay(Flavour::kW32, 0, kMidnight));
}

// The start is 00:00:05 of 23 December: outside the day while the clock shows the 22nd, inside
// once it shows the 23rd. At 00:00:01 it still lies ahead of the clock, which does not matter, as
// the day counts and not the present moment.
TEST(SessionStore, EveryTestReadsTheClockAnew) {
  test::FixedClock clock(test::At(2026, 12, 22, 23, 59, 59));
  EXPECT_FALSE(IsInReportDay(Flavour::kW32, 0, kMidnight + 86400 + 5));
  clock.Set(test::At(2026, 12, 23, 0, 0, 1));
  EXPECT_TRUE(IsInReportDay(Flavour::kW32, 0, kMidnight + 86400 + 5));
}

}  // namespace
}  // namespace velt
