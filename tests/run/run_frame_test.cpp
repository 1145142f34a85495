// The run frame in process: velt's phases over a scratch node, every file
// going to recording writers (as velt-check's dry run puts in its own), so
// that what a run writes, in which order, what it says of a lost file and
// its exit code are seen without starting the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fido/address.h"
#include "run/run.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace velt {
namespace {

namespace fs = std::filesystem;

// The scratch node as the working directory while the run lasts.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// Writers that write nothing: each call joins the log as one line ("flag
// NAME", "packet warning|report TO", "queue NAME", "report NAME", "console
// LINE"), a packet's and the report's lines after it indented, and each
// says its file stands complete unless its name (the flag file's, the
// report's, the packet's destination, or "queue") is among those that fail.
struct Recording {
  std::vector<std::string> log;
  std::set<std::string> failing;
  int packets = 0;

  Writers Make() {
    Writers w;
    w.consoleLine = [this](std::string_view line) { log.push_back("console " + std::string(line)); };
    w.flagFile = [this](const ShortText& name) {
      log.push_back("flag " + name.str());
      return !failing.count(name.str());
    };
    w.packet = [this](PacketKind kind, const OutgoingMessage& m, const PacketBody& body) {
      const std::string to = FormatNodeAddress(m.messageDestination).str();
      log.push_back(std::string("packet ") + (kind == PacketKind::kWarning ? "warning " : "report ") + to);
      body([this](const ShortText& line) { log.push_back("  " + line.str()); });
      const std::string name = m.outboundDir.str() + "\\" + std::to_string(++packets) + ".pkt";
      return PacketOutcome{name, !failing.count(to)};
    };
    w.queuePacket = [this](const Settings&, const OutgoingMessage&, const std::string& name) {
      log.push_back("queue " + name);
      return !failing.count("queue");
    };
    w.reportFile = [this](const ShortText& name, const ReportBody& body) {
      log.push_back("report " + name.str());
      body([this](const ShortText& line) { log.push_back("  " + line.str()); });
      return !failing.count(name.str());
    };
    return w;
  }
};

struct Outcome {
  std::vector<std::string> log;
  int exitCode;
};

const std::string kTemplates = "@DDDDDDDDDDDD @EEEEEEE";

// One run of the frame over a node with velt.cfg's extra lines and a
// history description, under a fixed clock that moves on by `stepMs` at
// every reading.
Outcome RunFrame(const std::string& extra, const std::string& history, const std::set<std::string>& failing = {},
                 platform::ClockReading clock = test::At(2026, 12, 22, 10, 0, 0), int stepMs = 10) {
  test::ScratchDir dir;
  dir.Write("velt.cfg", test::MinimalConfig(extra));
  dir.Write("hist.dat", test::HistoryFromDescription(history));
  dir.Write("netmail.tpl", test::TemplateText("Warned @BB min @CCC", kTemplates, "End"));
  dir.Write("rep.tpl", test::TemplateText("Report @AAAAAAAAA events @BB", kTemplates, "End"));
  test::FixedClock fixed(clock, stepMs);
  const InDirectory in(dir.path());
  Recording r;
  r.failing = failing;
  RunState state(Flavour::kW32);
  const std::optional<RunStop> stop = RunPhases(state, r.Make());
  return {r.log, stop ? ProcessExitCode(stop->exitCode) : ProcessExitCode(ExitCodeOf(state.outcome))};
}

// The log without the lines of bodies.
std::vector<std::string> Heads(const std::vector<std::string>& log) {
  std::vector<std::string> heads;
  for (const std::string& line : log) {
    if (line.rfind("  ", 0) != 0) heads.push_back(line);
  }
  return heads;
}

// Two events of 2:5020/1 (three sessions too close), then one of 2:5020/2.
const std::string kHistory =
    "2:5020/1 T+08:00:00 60\n"
    "2:5020/2 T+08:00:00 60\n"
    "2:5020/1 T+08:02:00 60\n"
    "2:5020/2 T+08:01:30 60\n"
    "2:5020/1 T+08:04:00 60\n";
// 2:5020/1 matches two rules with a warning word, 2:5020/2 one (the first
// rule, of the scenarios' velt.cfg, has none).
const std::string kRules =
    "CREATE_FLAGS: YES\r\nASSHOLE: 2:5020/1.* 300 YES\r\nASSHOLE: 2:5020/*.* 300 YES\r\n"
    "REPORT: rep.tpl file report.txt\r\n";

TEST(RunFrame, EachEventItsFlagAndWarningsThenTheReport) {
  const Outcome o = RunFrame(kRules, kHistory);
  EXPECT_EQ(o.log, (std::vector<std::string>{
                       "flag 024SS001.00",
                       "packet warning 2:5020/1.0", "  Warned 0   min 300 ", "  2:5020/1.0    08:00:00", "  End",
                       "queue \\1.pkt",
                       "packet warning 2:5020/1.0", "  Warned 0   min 300 ", "  2:5020/1.0    08:00:00", "  End",
                       "queue \\2.pkt",
                       "flag 024SS001.00",
                       "packet warning 2:5020/1.0", "  Warned 1   min 300 ", "  2:5020/1.0    08:02:00", "  End",
                       "queue \\3.pkt",
                       "packet warning 2:5020/1.0", "  Warned 1   min 300 ", "  2:5020/1.0    08:02:00", "  End",
                       "queue \\4.pkt",
                       "flag 024SS002.00",
                       "packet warning 2:5020/2.0", "  Warned 2   min 300 ", "  2:5020/2.0    08:00:00", "  End",
                       "queue \\5.pkt",
                       "report report.txt", "  Report 22/12/2026 events 3  ", "  2:5020/1.0    08:00:00",
                       "  2:5020/1.0    08:02:00", "  2:5020/2.0    08:00:00", "  End"}));
  EXPECT_EQ(o.exitCode, 1);
}

// A file the writers cannot make is named at once (a packet with '/' on
// POSIX), the run goes on with everything else, and it ends with exit code 3.
TEST(RunFrame, ALostFileIsNamedAtOnceAndTheRunGoesOn) {
  const std::vector<std::string> clean = Heads(RunFrame(kRules, kHistory).log);
  struct Case {
    std::string failing;
    std::string after;      // the call it follows
    std::string console;    // what it says
  };
  const std::vector<Case> cases = {
      {"024SS001.00", "flag 024SS001.00", "console Not written: 024SS001.00"},
      {"2:5020/2.0", "packet warning 2:5020/2.0", "console Not written: /5.pkt"},
      {"queue", "queue \\3.pkt", "console Not queued: \\3.pkt"},
      {"report.txt", "report report.txt", "console Not written: report.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    const Outcome o = RunFrame(kRules, kHistory, {c.failing});
    std::vector<std::string> expected;
    for (const std::string& line : clean) {
      if (c.failing == "2:5020/2.0" && line == "queue \\5.pkt") continue;  // a packet not written is not queued
      expected.push_back(line);
      if (line == c.after || (c.failing == "queue" && line.rfind("queue ", 0) == 0)) {
        expected.push_back(c.failing == "queue" ? "console Not queued: /" + line.substr(7) : c.console);
      }
    }
    EXPECT_EQ(Heads(o.log), expected);
    EXPECT_EQ(o.exitCode, 3);
  }
}

// WARN_DIGEST: YES: the flag files at each event, then one warning a node
// and rule over all of the node's events, then the report.
TEST(RunFrame, TheDigestWarnsEachNodeOnceAfterTheAnalysis) {
  const Outcome o = RunFrame(kRules + "WARN_DIGEST: YES\r\n", kHistory);
  const std::vector<std::string> digestOf1 = {"packet warning 2:5020/1.0", "  Warned 2   min 300 ",
                                              "  2:5020/1.0    08:00:00", "  2:5020/1.0    08:02:00", "  End"};
  std::vector<std::string> expected = {"flag 024SS001.00", "flag 024SS001.00", "flag 024SS002.00"};
  for (int i = 1; i <= 2; ++i) {
    expected.insert(expected.end(), digestOf1.begin(), digestOf1.end());
    expected.push_back("queue \\" + std::to_string(i) + ".pkt");
  }
  for (const char* line : {"packet warning 2:5020/2.0", "  Warned 1   min 300 ", "  2:5020/2.0    08:00:00", "  End",
                           "queue \\3.pkt", "report report.txt"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(std::vector<std::string>(o.log.begin(), o.log.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  EXPECT_EQ(o.exitCode, 1);
}

TEST(RunFrame, AHistoryNotRecognisedWritesNothing) {
  test::ScratchDir dir;
  dir.Write("velt.cfg", test::MinimalConfig(kRules));
  dir.Write("hist.dat", "not a history");
  const InDirectory in(dir.path());
  Recording r;
  RunState state(Flavour::kW32);
  EXPECT_FALSE(RunPhases(state, r.Make()));
  EXPECT_EQ(r.log, std::vector<std::string>{"console Result: FAIL - bad history file"});
  EXPECT_EQ(ProcessExitCode(ExitCodeOf(state.outcome)), 4);
}

// The clock passes midnight while the history is read (a fifth of a second
// at each reading, 23:59:59 at first): the records of the blocks read
// before that reading are tested against the old day, the rest against the
// new. Along a file of some megabytes a node of the old day and one of the
// new come back too soon in turn, between old sessions; the report shows the
// old day's up to one place, the new day's after it.
TEST(RunFrame, TheReportDayMovesOnWithTheClockInFileOrder) {
  std::string history;
  constexpr int kMarks = 60;
  std::string filler;
  for (int i = 0; i < 1000; ++i) filler += "2:5030/9 2025-11-01T08:00:00 10\n";
  for (int m = 1; m <= kMarks; ++m) {
    const std::string n = std::to_string(m);
    history += "2:5020/" + n + " 2026-12-22T12:00:00 1\n2:5020/" + n + " 2026-12-22T12:00:01 1\n" + "2:5021/" + n +
               " 2026-12-23T00:10:00 1\n2:5021/" + n + " 2026-12-23T00:10:01 1\n" + filler;
  }
  const Outcome o = RunFrame("REPORT: rep.tpl file report.txt\r\n", history, {}, test::At(2026, 12, 22, 23, 59, 59), 200);
  std::vector<std::string> nodes;
  for (const std::string& line : o.log) {
    if (line.rfind("  2:", 0) == 0) nodes.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::size_t old = 0;
  while (old < nodes.size() && nodes[old].rfind("2:5020/", 0) == 0) ++old;
  ASSERT_GT(old, 0u);
  ASSERT_LT(old, nodes.size());
  EXPECT_EQ(nodes[old - 1], "2:5020/" + std::to_string(old) + ".0");
  // Every old-day node from the first, every new-day node to the last.
  for (std::size_t i = 0; i < old; ++i) EXPECT_EQ(nodes[i], "2:5020/" + std::to_string(i + 1) + ".0");
  const std::size_t firstNew = kMarks - (nodes.size() - old) + 1;
  EXPECT_GE(firstNew, old);
  EXPECT_LE(firstNew, old + 1);
  for (std::size_t i = old; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i], "2:5021/" + std::to_string(firstNew + (i - old)) + ".0");
  }
}

}  // namespace
}  // namespace velt
