/*
 * Feeds hand-built reconnect events to TextsOf and compares the six texts it returns with the
 * expected ones. Each table row holds a flavour, an event and its texts, and one loop puts the
 * rows through the same six checks. Times enter as a start second plus a length, so the end texts
 * are sums that TextsOf has to form.
 */
#include "report/event_texts.h"

#include <gtest/gtest.h>

namespace velt {
namespace {

constexpr EpochSeconds k10h = 1797897600 + 36000;  // 2026-12-22 10:00:00

ReconnectEvent Event(CompactAddress node, SessionRecord session, SessionRecord next, std::int32_t pause) {
  return ReconnectEvent{node, session, next, pause, 0};
}

TEST(EventTexts, TheSixTextsOfAnEvent) {
  struct Case {
    const char* what;
    Flavour flavour;
    ReconnectEvent event;
    EventTexts texts;
  };
  // In the OS/2 row the odd second 10:06:43 shows as 10:06:42. In the last row -2147483648 lies
  // 74752 seconds past a midnight, hence 20:45:52, and its pause without sign is one more than an
  // int32 can hold.
  const Case cases[] = {
      {"one pause", Flavour::kW32, Event({2, 5020, 1234, 0}, {k10h, 300}, {k10h + 400, 10}, 100),
       {"2:5020/1234.0", "10:00:00", "10:05:00", "10:06:40", "10:06:50", "100"}},
      {"an end on the next day shows its time of day only", Flavour::kW32,
       Event({2, 5030, 7, 1}, {k10h + 86399, 131}, {k10h + 86399 + 140, 10}, 9),
       {"2:5030/7.1", "09:59:59", "10:02:10", "10:02:19", "10:02:29", "9"}},
      {"the os2 calendar shows even seconds", Flavour::kOs2,
       Event({2, 5020, 1234, 0}, {k10h + 1, 301}, {k10h + 403, 10}, 101),
       {"2:5020/1234.0", "10:00:00", "10:05:02", "10:06:42", "10:06:52", "101"}},
      {"wildcards as stored", Flavour::kW32, Event({-1, -1, -1, -1}, {k10h, 10}, {k10h, 10}, -10),
       {"-1:-1/-1.-1", "10:00:00", "10:00:10", "10:00:00", "10:00:10", "10"}},
      {"the extreme pause without sign", Flavour::kW32, Event({2, 1, 1, 0}, {0, 0}, {INT32_MIN, 0}, INT32_MIN),
       {"2:1/1.0", "00:00:00", "00:00:00", "20:45:52", "20:45:52", "2147483648"}},
  };
  for (const Case& c : cases) {
    const EventTexts t = TextsOf(c.flavour, c.event);
    EXPECT_EQ(t.addressText, c.texts.addressText) << c.what;
    EXPECT_EQ(t.startText, c.texts.startText) << c.what;
    EXPECT_EQ(t.endText, c.texts.endText) << c.what;
    EXPECT_EQ(t.nextStartText, c.texts.nextStartText) << c.what;
    EXPECT_EQ(t.nextEndText, c.texts.nextEndText) << c.what;
    EXPECT_EQ(t.pauseText, c.texts.pauseText) << c.what;
  }
}

}  // namespace
}  // namespace velt
