// velt-gate's decision: the rule that sets a node's pause, the end of its
// last accepted session read back from binkd's binlog in either time base
// (a daylight-saving night among them), and the program's answers and
// journal as binkd's hook script meets them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gate/decision.h"
#include "history/formats.h"
#include "support/test_support.h"
#include "support/time_zone.h"
#include "util/datetime.h"

namespace velt::test {
namespace {

// Feeds velt-gate's decision with hand-made sessions and compares its answer with text written out
// in the test. A row of this type becomes a raw binlog record in BinlogBytes, and Answer puts
// those bytes in a scratch directory, reads the last session ends back and returns the refusal
// line or an empty string. The later tests start the built program instead and look at its exit
// status, its two output streams and its journal. Times are plain second counts, so each expected
// wait follows from count, duration and start.
struct Rec {
  const char* address;
  std::int64_t count;  // as binkd stored it
  std::int32_t duration;
  // Only rows about refused or outgoing calls name a status; the rest are accepted incoming
  // sessions, the kind that starts a node's pause.
  std::uint16_t status = Binlog::kIncomingDone;
};

// The records are joined in the order given with nothing before them, so an empty list gives an
// empty binlog. The order matters, because the search for a node's last session depends on the
// place in the file and not on the times alone.
std::string BinlogBytes(const std::vector<Rec>& records) {
  std::string bytes;
  for (const Rec& r : records) {
    std::uint8_t raw[Binlog::kRecordSize] = {};
    HistoryRecord h;
    // The result is dereferenced without a check, so a row must hold an address that
    // ParseSessionAddress accepts.
    h.address = *gate::ParseSessionAddress(r.address);
    // The count passes through 32 unsigned bits on its way into the record; the counts used here,
    // such as 1799064000, fit without loss.
    h.start = static_cast<EpochSeconds>(static_cast<std::uint32_t>(r.count));
    h.duration = r.duration;
    h.status = r.status;
    Binlog::Encode(raw, h);
    // The length is given explicitly because a raw record holds zero bytes, at which a plain C
    // string would end.
    bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  return bytes;
}

// What velt-gate answers for the session: the refusal line or "".
std::string Answer(const std::string& rules, TimeBase base, const std::string& binlog, std::int64_t utcStart,
                   const std::vector<std::string>& addresses) {
  ScratchDir dir;
  dir.Write("binlog", binlog);
  Settings settings = ReadConfigurationText(ConfigText({.rules = rules}));
  std::vector<CompactAddress> parsed;
  for (const std::string& a : addresses) parsed.push_back(*gate::ParseSessionAddress(a));
  platform::File file = platform::OpenForReading((dir.path() / "binlog").string());
  std::uint64_t size = 0;
  EXPECT_TRUE(file.SizeNow(size));
  // The new session's start is moved into the time base of the stored counts before anything is
  // subtracted. In Berlin in July a local count is the UTC count plus 7200, so comparing unlike
  // bases would put every pause two hours out.
  const std::int64_t start = gate::StartInTimeBase(utcStart, base);
  bool failed = false;
  // The last argument but one is the oldest time still of interest: the start less the longest
  // pause any rule asks for, less a margin for records written out of order. A record 12 hours old
  // therefore does not end the search, while one a day and 301 s old does when the longest pause
  // is 300 s.
  const auto ends = gate::LastSessionEnds(
      file, size, parsed, start - gate::LargestMinimumPause(settings.offenderRules) - gate::kOutOfOrderMargin, failed);
  // A read failure is reported apart from the ends, so that it cannot pass for a node without
  // sessions.
  EXPECT_FALSE(failed);
  const auto refusal = gate::Decide(settings.offenderRules, parsed, ends, start);
  return refusal ? gate::RefusalLine(*refusal) : "";
}

// The sentence is spelled out here and not taken from gate::RefusalLine, so a change of its
// wording makes the tests fail. The wait is the minimum less the pause so far.
std::string Refusal(int minPause, int wait) {
  return "Too frequent calls: minimum pause " + std::to_string(minPause) + " s, next call in " + std::to_string(wait) +
         " s";
}

constexpr std::int64_t kNoon = 1799064000;  // 2027-01-04 12:00:00 UTC
// The order is part of the data: the last match wins, so the wildcard must come first. Node
// 2:5020/2.0 then gets 30 s, 2:5020/4.0 gets 0 and any other node of zone 2 gets 300 s.
const std::string kRules = "ASSHOLE: 2:*/*.* 300\r\nASSHOLE: 2:5020/2.0 30\r\nASSHOLE: 2:5020/4.0 0\r\n";

TEST(GateDecision, TheLastMatchingRuleSetsThePauseMeasuredFromTheLastAcceptedSession) {
  const std::int64_t t = kNoon;
  // A session ends at count plus duration. In the first row that is t - 60 + 40 = t - 20, a pause
  // of 20 s against 30, so the wait is 10 s. With 30 s of duration the pause is exactly 30 and the
  // call is let through.
  struct Case {
    const char* what;
    std::string rules;
    std::vector<Rec> records;
    std::vector<std::string> addresses;
    std::string answer;
  } cases[] = {
      {"the node's own rule, last", kRules, {{"2:5020/2", t - 60, 40}}, {"2:5020/2@fidonet"}, Refusal(30, 10)},
      {"past its pause", kRules, {{"2:5020/2", t - 60, 30}}, {"2:5020/2@fidonet"}, ""},
      {"exactly its pause", kRules, {{"2:5020/2", t - 60, 30}}, {"2:5020/2.0@fidonet"}, ""},
      {"the wildcard rule", kRules, {{"2:5020/3", t - 160, 60}}, {"2:5020/3"}, Refusal(300, 200)},
      {"a later wildcard rule wins", "ASSHOLE: 2:5020/2.0 30\r\nASSHOLE: 2:*/*.* 300\r\n",
       {{"2:5020/2", t - 60, 40}}, {"2:5020/2"}, Refusal(300, 280)},
      {"a pause of 0", kRules, {{"2:5020/4", t - 2, 1}}, {"2:5020/4"}, ""},
      {"no rule matches", kRules, {{"1:1/1", t - 2, 1}}, {"1:1/1"}, ""},
      {"a point is its own node", kRules, {{"2:5020/2.1", t - 20, 0}}, {"2:5020/2"}, ""},
      {"no session yet", kRules, {}, {"2:5020/2"}, ""},
      {"only other nodes' sessions", kRules, {{"2:5020/3", t - 20, 0}}, {"2:5020/2"}, ""},
      {"a refused session moves no clock", kRules,
       {{"2:5020/2", t - 100, 40}, {"2:5020/2", t - 5, 0, Binlog::kFailed}}, {"2:5020/2"}, ""},
      {"our own call is not the node's", kRules,
       {{"2:5020/2", t - 100, 40}, {"2:5020/2", t - 10, 5, Binlog::kOutgoingDone}}, {"2:5020/2"}, ""},
      {"the last record of the file, not the latest end", kRules,
       {{"2:5020/2", t - 200, 190}, {"2:5020/2", t - 100, 50}}, {"2:5020/2"}, ""},
      {"ended out of order by hours, still found", kRules,
       {{"2:5020/2", t - 30, 20}, {"2:5020/3", t - 12 * 3600, 0}}, {"2:5020/2"}, Refusal(30, 20)},
      {"a failed record of no time stops nothing", kRules,
       {{"2:5020/2", t - 30, 20}, {"2:5020/3", 0, 0, Binlog::kFailed}}, {"2:5020/2"}, Refusal(30, 20)},
      {"behind a record a day and the largest pause old, not read", kRules,
       {{"2:5020/2", t - 30, 20}, {"2:5020/3", t - 86400 - 301, 0}}, {"2:5020/2"}, ""},
      {"an AKA inside its pause", kRules, {{"2:5020/2", t - 60, 45}, {"2:5020/3", t - 400, 0}},
       {"2:5020/3@fidonet", "2:5020/2@fidonet"}, Refusal(30, 15)},
      {"the longest wait of the AKAs", kRules, {{"2:5020/2", t - 60, 45}, {"2:5020/3", t - 200, 0}},
       {"2:5020/2@fidonet", "2:5020/3@fidonet"}, Refusal(300, 100)},
  };
  test::ScopedTimeZone utc("UTC");
  // In the row about the last record, the first session ends at t - 10 and the second at t - 50.
  // The later record counts, so the pause is 50 s and nothing is refused. With two AKAs the waits
  // are 30 - 15 = 15 s and 300 - 200 = 100 s, and the longer is the one told.
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(c.rules, TimeBase::kUtc, BinlogBytes(c.records), t, c.addresses), c.answer) << c.what;
  }
}

TEST(GateDecision, ATruncatedLastRecordIsNoRecord) {
  test::ScopedTimeZone utc("UTC");
  const std::string whole = BinlogBytes({{"2:5020/2", kNoon - 60, 50}});
  // A piece that, read as the last record, would be the node's session just ended.
  const std::string piece = BinlogBytes({{"2:5020/2", kNoon - 1, 0}}).substr(0, 27);
  // The whole record ended 10 s before noon, which leaves 20 s to wait. Had the 27 bytes been
  // taken for a record, its end one second before noon would have given 29 s.
  EXPECT_EQ(Answer(kRules, TimeBase::kUtc, whole + piece, kNoon, {"2:5020/2"}), Refusal(30, 20));
  EXPECT_EQ(Answer(kRules, TimeBase::kUtc, piece, kNoon, {"2:5020/2"}), "");
}

TEST(GateDecision, LocalAndUtcCountsAroundDaylightSaving) {
  test::ScopedTimeZone berlin("Europe/Berlin");
  // 2026-03-29 01:00:00 UTC: 02:00 CET becomes 03:00 CEST; 2026-10-25
  // 01:00:00 UTC: 03:00 CEST becomes 02:00 CET.
  const std::int64_t spring = 1774746000, autumn = 1792890000, july = 1783771200;
  const std::string rules = "ASSHOLE: 2:*/*.* 60\r\n";
  // In the spring night the UTC session ends at spring - 10 and the new one starts at spring + 40:
  // 50 s of pause, 10 s to wait. In local counts the end is spring + 3590 and the start spring +
  // 7240, a pause of 3650 s, so the same call is let through.
  struct Case {
    const char* what;
    TimeBase base;
    std::int64_t count;  // the node's last session, stored so
    std::int32_t duration;
    std::int64_t start;  // binkd's start of the new session, UTC
    std::string answer;
  } cases[] = {
      {"UTC, the spring night: true seconds", TimeBase::kUtc, spring - 60, 50, spring + 40, Refusal(60, 10)},
      {"local, the spring night: the wall clock jumps an hour", TimeBase::kLocal, spring - 60 + 3600, 50, spring + 40,
       ""},
      {"UTC, the autumn night", TimeBase::kUtc, autumn - 60, 50, autumn + 20, Refusal(60, 30)},
      // The hour that repeats: local counts cannot tell the two apart.
      {"local, the autumn night", TimeBase::kLocal, autumn - 60 + 7200, 50, autumn + 20, Refusal(60, 3630)},
      {"local, summer: the offset at that instant", TimeBase::kLocal, july - 60 + 7200, 40, july, Refusal(60, 40)},
      {"local, summer, past the pause", TimeBase::kLocal, july - 100 + 7200, 30, july, ""},
  };
  // In the autumn night the local end is autumn + 7190, still with the summer offset, but the new
  // start is autumn + 3620. The pause comes out as -3570 s and the wait as 60 + 3570 = 3630 s.
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(rules, c.base, BinlogBytes({{"2:5020/2", c.count, c.duration}}), c.start, {"2:5020/2@fidonet"}),
              c.answer)
        << c.what;
  }
}

TEST(GateDecision, SessionAddressesAsBinkdGivesThem) {
  struct Case {
    const char* text;
    // No value means that the text is not an address. A missing point reads as 0 and the domain is
    // dropped; 65535 is accepted and becomes -1 in the signed 16-bit field, while 65536 is
    // refused.
    std::optional<CompactAddress> address;
  } cases[] = {
      {"2:5020/2@fidonet", CompactAddress{2, 5020, 2, 0}},
      {"2:5020/2.7@fidonet", CompactAddress{2, 5020, 2, 7}},
      {"1:1/1", CompactAddress{1, 1, 1, 0}},
      {"65535:0/0.65535", CompactAddress{-1, 0, 0, -1}},
      {"5020/2@fidonet", std::nullopt},
      {"2:5020/x", std::nullopt},
      {"2:65536/1", std::nullopt},
      {"2:5020/2.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gate::ParseSessionAddress(c.text), c.address) << c.text;
}

// ---- the program ---------------------------------------------------------------

RunResult Gate(const ScratchDir& dir, std::vector<std::string> args) {
  // The list is taken by value, so putting the program's path in front leaves the caller's row as
  // it was.
  args.insert(args.begin(), VELT_GATE_PATH);
  // Files are not collected, because the tests look for the journal in the directory themselves.
  return RunIn(args, dir, {.env = {{"TZ", "UTC"}}, .captureStderr = true, .collectFiles = false});
}

TEST(GateProgram, AnswersJournalsAndTheSetUpsThatRefuseNothing) {
  const std::string start = std::to_string(kNoon);
  // This session ends 11 s before noon: the pause is 11 s and the wait 30 - 11 = 19 s, the numbers
  // in the journal line and in the answer.
  const std::string binlog = BinlogBytes({{"2:5020/2", kNoon - 60, 49}});
  const std::string journal = "2027-01-04 12:00:00 refused 2:5020/2.0 from 192.0.2.7: pause 11 s, minimum 30 s\n";
  struct Case {
    const char* what;
    std::string extra;  // velt.cfg's lines after the rules
    // A refusal also exits with 0; what tells it from a call let through is the line on standard
    // output. Status 4 goes with settings the gate cannot work by.
    int status;
    std::string out, err, journal;
  } cases[] = {
      {"refused", "HISTORY_FORMAT: BINLOG UTC\r\n", 0, Refusal(30, 19) + "\n", "", journal},
      {"GATE: YES", "HISTORY_FORMAT: binlog utc\r\nGATE: yes\r\n", 0, Refusal(30, 19) + "\n", "", journal},
      {"GATE: DRY", "HISTORY_FORMAT: BINLOG UTC\r\nGATE: DRY\r\n", 0, "", "",
       "2027-01-04 12:00:00 would refuse 2:5020/2.0 from 192.0.2.7: pause 11 s, minimum 30 s\n"},
      {"GATE: NO", "HISTORY_FORMAT: BINLOG UTC\r\nGATE: NO\r\n", 0, "", "", ""},
      {"a bad GATE: word", "HISTORY_FORMAT: BINLOG UTC\r\nGATE: MAYBE\r\n", 4, "",
       "velt-gate: GATE: is not YES, DRY or NO\n", ""},
      {"fdinhist", "HISTORY_FORMAT: FDINHIST UTC\r\n", 4, "", "velt-gate: HISTORY_FORMAT: FDINHIST", ""},
      {"no HISTORY_FORMAT:", "", 4, "", "velt-gate: HISTORY_FORMAT: is not BINLOG", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("binlog", binlog);
    dir.Write("velt.cfg", ConfigText({.path = "binlog", .rules = kRules, .extra = c.extra}));
    const RunResult r = Gate(dir, {dir.path().string(), start, "192.0.2.7", "2:5020/2@fidonet"});
    EXPECT_EQ(r.exitCode, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      // Searching backwards from position 0 can only match at the very start, so this is a test
      // for a prefix and the rest of the message is free.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
    }
    // A journal that was never created counts as an empty one, which is what the rows with nothing
    // to log expect.
    EXPECT_EQ(dir.Exists("velt-gate.log") ? dir.Read("velt-gate.log") : "", c.journal) << c.what;
  }
}

TEST(GateProgram, WhatKeepsItFromDeciding) {
  ScratchDir dir;
  const std::string start = std::to_string(kNoon);
  dir.Write("node/velt.cfg", ConfigText({.path = "binlog", .rules = kRules, .extra = "HISTORY_FORMAT: BINLOG\r\n"}));
  dir.Write("bad/velt.cfg", "PATH: binlog\r\n");
  // A PATH: of "." names the directory itself as the binlog. It exists but cannot be opened as a
  // file, and so gives status 5, whereas a binlog that does not exist yet gives 0.
  dir.Write("dirlog/velt.cfg", ConfigText({.path = ".", .extra = "HISTORY_FORMAT: BINLOG\r\n"}));
  const std::string node = (dir.path() / "node").string();
  // The statuses tell the causes apart: 2 for bad arguments, 3 for a directory or velt.cfg that
  // cannot be used, 5 for the binlog. In each row standard output must stay empty, since text
  // there would be read as a refusal.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{node, start, "-", "2:5020/2@fidonet"}, 0, ""},  // no binlog yet: nobody's pause runs
      {{(dir.path() / "none").string(), start, "-", "2:5020/2"}, 3, "velt-gate: cannot enter"},
      {{dir.path().string(), start, "-", "2:5020/2"}, 3, "velt-gate: velt.cfg in"},
      {{(dir.path() / "bad").string(), start, "-", "2:5020/2"}, 3, "velt-gate: velt.cfg in"},
      {{(dir.path() / "dirlog").string(), start, "-", "2:5020/2"}, 5, "velt-gate: cannot open the binlog"},
      {{node, "12x", "-", "2:5020/2"}, 2, "velt-gate: START is not"},
      {{node, start, "-", "nowhere"}, 2, "velt-gate: no address"},
      {{node, start, "-"}, 2, "velt-gate: usage"},
  };
  for (const Case& c : cases) {
    const RunResult r = Gate(dir, c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args[0] << ": " << r.err;
  }
}

}  // namespace
}  // namespace velt::test
