// The nights daylight saving begins and ends, end to end, in Europe/Berlin
// and America/New_York. A link calls twice across the change: in the autumn
// it pauses 600 s, but its second session starts an hour earlier on the
// local clock than its first ended (the hour repeats); in the spring it
// pauses 60 s, and the local clock jumps an hour between the two. binkd's
// histories of UTC counts give the true pauses (no warning for the autumn
// caller, a warning for the spring one) with local times in every text;
// local counts, of binkd's histories or of the 100-byte and 64-byte
// histories, give the pause of the local clock; binkd's histories without a
// second word hold local counts.
//
// The expected texts do not come from velt: the local times and offsets of
// each UTC instant come from date(1) under the zone's rules, and each night
// also states them, so that a table that does not show the change fails
// before any program runs.
#include <cstdlib>

#include "support/e2e.h"

namespace velt::test {
namespace {

const int kMinPause = 300;

// One night and the link's two sessions, as UTC instants.
struct Night {
  const char* name;
  const char* zone;
  const char* clock;  // the fixed clock: local, the morning after
  const char* first;  // UTC start of the first session ("YYYY-MM-DD HH:MM:SS")
  int firstLength;
  const char* second;  // UTC start of the second session
  int secondLength;
  // What the night shows, as date(1) must confirm: the local texts of the
  // two sessions (E, F, G, H of the templates), the true pause and the
  // pause of the local clock.
  const char* localTimes;
  int truePause;
  int localPause;
};

const Night kNights[] = {
    {"BerlinAutumn", "Europe/Berlin", "2026-10-25 10:00:00", "2026-10-25 00:50:00", 300, "2026-10-25 01:05:00", 60,
     "02:50:00 02:55:00 02:05:00 02:06:00", 600, -3000},
    {"BerlinSpring", "Europe/Berlin", "2026-03-29 10:00:00", "2026-03-29 00:58:00", 60, "2026-03-29 01:00:00", 60,
     "01:58:00 01:59:00 03:00:00 03:01:00", 60, 3660},
    {"NewYorkAutumn", "America/New_York", "2026-11-01 10:00:00", "2026-11-01 05:50:00", 300, "2026-11-01 06:05:00",
     60, "01:50:00 01:55:00 01:05:00 01:06:00", 600, -3000},
    {"NewYorkSpring", "America/New_York", "2026-03-08 10:00:00", "2026-03-08 06:58:00", 60, "2026-03-08 07:00:00", 60,
     "01:58:00 01:59:00 03:00:00 03:01:00", 60, 3660},
};

std::int64_t UtcCount(const char* instant) {
  return std::stoll(ShellOutput(std::string("date -u -d '") + instant + " UTC' +%s"));
}

// The local time of day of a UTC count, and the zone's offset east of UTC
// in seconds then, as date(1) gives them.
std::string LocalTimeOfDay(const char* zone, std::int64_t utc) {
  return ShellOutput(std::string("TZ=") + zone + " date -d @" + std::to_string(utc) + " +%H:%M:%S");
}
std::int64_t OffsetAt(const char* zone, std::int64_t utc) {
  const std::string z = ShellOutput(std::string("TZ=") + zone + " date -d @" + std::to_string(utc) + " +%z");  // +0200
  const int sign = z.at(0) == '-' ? -1 : 1;
  return sign * (std::stoi(z.substr(1, 2)) * 3600 + std::stoi(z.substr(3, 2)) * 60);
}

// A night's sessions as counts: UTC and local (the wall clock of the zone).
struct Counts {
  std::int64_t utc[2];
  std::int64_t local[2];
  int length[2];
  std::string texts;  // the four local times, from date(1)
  std::int64_t truePause, localPause;
};

Counts CountsOf(const Night& n) {
  Counts c{};
  c.utc[0] = UtcCount(n.first);
  c.utc[1] = UtcCount(n.second);
  c.length[0] = n.firstLength;
  c.length[1] = n.secondLength;
  for (int i = 0; i < 2; ++i) {
    c.local[i] = c.utc[i] + OffsetAt(n.zone, c.utc[i]);
    if (i) c.texts += " ";
    c.texts += LocalTimeOfDay(n.zone, c.utc[i]) + " " + LocalTimeOfDay(n.zone, c.utc[i] + c.length[i]);
  }
  c.truePause = c.utc[1] - (c.utc[0] + c.length[0]);
  c.localPause = c.local[1] - (c.local[0] + c.length[0]);
  return c;
}

std::string Field(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

const std::string kSep = "<---------------------------------------------------------------------------->";
const std::string kReportTemplate = "Report @AAAAAAAAA events @BB\r\n" + kSep +
                                    "\r\n@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIII\r\n" + kSep +
                                    "\r\nEnd\r\n";
const std::string kWarningTemplate = TemplateText("Warning of @AAAAAAAAA, minimum @CCCC",
                                                  "@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIII", "Bye");

// The report of the night's day, with the link's event when the pause is
// short, and that event's warning body.
std::string ReportOf(const Night& n, const Counts& c, std::int64_t pause) {
  const std::string date = std::string(n.clock).substr(8, 2) + "/" + std::string(n.clock).substr(5, 2) + "/" +
                           std::string(n.clock).substr(0, 4);
  const bool event = pause < kMinPause;
  std::string r = "Report " + date + " events " + Field(event ? "1" : "0", 3) + "\r\n";
  if (event) {
    r += Field("2:5020/77.0", 15) + " " + c.texts + " " + Field(std::to_string(pause < 0 ? -pause : pause), 6) + "\r\n";
  }
  return r + "End\r\n";
}

// How a history holds the night: the keyword line of velt.cfg, the builder's
// format, and whether its counts are UTC. The builder stores "=COUNT" starts
// as they are in the "local" forms of binkd's formats, so the UTC rows give it
// UTC counts in that form: the file is the same, only velt.cfg tells the two
// apart.
struct Holding {
  const char* keyword;
  const char* format;
  bool utcCounts;
};

class DaylightSaving : public EndToEnd {
 protected:
  // Every row on a clean disk of its own: its own report and packets.
  RunResult RunNight(const ScratchDir& dir, const Night& n, const Counts& c, const Holding& h) {
    dir.Write("velt.cfg",
              ConfigText({.path = "in.his",
                          .rules = "ASSHOLE: 2:5020/77.0 " + std::to_string(kMinPause) + " YES out\r\n",
                          .extra = std::string(h.keyword) + "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n"}));
    dir.Write("rep.tpl", kReportTemplate);
    dir.Write("netmail.tpl", kWarningTemplate);
    std::filesystem::create_directories(dir.path() / "out");
    std::string description = std::string(h.format) + "\n";
    for (int i = 0; i < 2; ++i) {
      description += "2:5020/77 =" + std::to_string(h.utcCounts ? c.utc[i] : c.local[i]) + " " +
                     std::to_string(c.length[i]) + "\n";
    }
    dir.Write("in.his", HistoryFromDescription(description, n.clock));
    RunOptions options;
    options.clock = n.clock;
    options.env["TZ"] = n.zone;
    return RunIn(program(), dir, options);
  }

  // Runs every night under every holding and checks the report, the one
  // warning of an event (its body with the same texts) and the exit code.
  void CheckNights(const std::vector<Holding>& holdings) {
    for (const Night& n : kNights) {
      const Counts c = CountsOf(n);
      ASSERT_EQ(c.texts, n.localTimes) << n.name;
      ASSERT_EQ(c.truePause, n.truePause) << n.name;
      ASSERT_EQ(c.localPause, n.localPause) << n.name;
      for (const Holding& h : holdings) {
        const std::string where = std::string(n.name) + " " + h.keyword + h.format;
        const std::int64_t pause = h.utcCounts ? c.truePause : c.localPause;
        ScratchDir rowDir;
        RunResult r = RunNight(rowDir, n, c, h);
        EXPECT_EQ(r.out, Banner()) << where;
        EXPECT_EQ(r.exitCode, 1) << where;
        EXPECT_EQ(r.files["report.txt"], ReportOf(n, c, pause)) << where;
        const std::vector<std::string> warnings = PacketNames(r.files, "out");
        ASSERT_EQ(warnings.size(), pause < kMinPause ? 1u : 0u) << where;
        if (warnings.empty()) continue;
        auto p = DecodePacket(r.files[warnings[0]]);
        ASSERT_TRUE(p.has_value()) << where;
        EXPECT_EQ(MessageBody(*p),
                  (std::vector<std::string>{
                      "Warning of " + ReportOf(n, c, pause).substr(7, 10) + ", minimum " + Field(std::to_string(kMinPause), 5),
                      Field("2:5020/77.0", 15) + " " + c.texts + " " + Field(std::to_string(pause < 0 ? -pause : pause), 6),
                      "Bye"}))
            << where;
      }
    }
  }
};
VELT_E2E_SUITE(DaylightSaving);

TEST_P(DaylightSaving, UtcCountsGiveTruePausesAndLocalTexts) {
  // Autumn: no false event for the 600 s pause; spring: the 60 s pause found.
  CheckNights({{"HISTORY_FORMAT: FDINHIST UTC\r\n", "format fdinhist local", true},
               {"HISTORY_FORMAT: binlog utc\r\n", "format binlog local", true}});
}

TEST_P(DaylightSaving, LocalCountsGiveThePauseOfTheLocalClock) {
  // Autumn: the repeated hour shows as an overlap of 3000 s; spring: the
  // skipped hour hides the short pause. The 100-byte and 64-byte histories
  // count local seconds too.
  CheckNights({{"HISTORY_FORMAT: FDINHIST LOCAL\r\n", "format fdinhist local", false},
               {"HISTORY_FORMAT: BINLOG local\r\n", "format binlog local", false},
               {"", "format 100", false},
               {"", "format 64", false}});
}

TEST_P(DaylightSaving, BinkdHistoriesWithoutASecondWordHoldLocalCounts) {
  // As a stock binkd (no tzoff line) writes them.
  CheckNights({{"HISTORY_FORMAT: FDINHIST\r\n", "format fdinhist local", false},
               {"HISTORY_FORMAT: BINLOG\r\n", "format binlog local", false}});
}

}  // namespace
}  // namespace velt::test
