// The companion programs as a sysop runs them: help, exit status, and a
// clear message on standard error for bad input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/file_calls.h"
#include "support/test_support.h"

namespace velt::test {
namespace {

// The program with its arguments (split at blanks) in the directory, under
// the fixed clock of the scenarios, so that "today" is the history's day.
RunResult RunTool(const ScratchDir& dir, const std::string& program, const std::string& args) {
  std::vector<std::string> command = {program};
  // Splitting at blanks means that no single argument can contain one. An empty string gives no
  // argument at all, which is how the rows about missing arguments are written.
  std::istringstream words(args);
  for (std::string word; words >> word;) command.push_back(word);
  return RunIn(command, dir, {.captureStderr = true});
}

// One record for one session, so the listings can be expected to say "1 of 1 records".
std::string GoodHistory() { return HistoryFromDescription("2:5020/1234 T+08:00:00 300\n"); }

TEST(CompanionPrograms, HelpErrorsAndExitStatus) {
  ScratchDir dir;
  dir.Write("hist.dat", GoodHistory());
  // The seven letters after the whole record are the leftover bytes that velt-histlist must
  // mention while still exiting with 0.
  dir.Write("cut.dat", GoodHistory() + "partial");
  dir.Write("junk.dat", "not a history file");
  // This is also the file that --cfg reads when no name follows it, as the row with --cfg alone
  // shows.
  dir.Write("velt.cfg", "PATH: hist.dat\nDAY: 0\n");
  // Seventy bytes get past the length check that the four bytes of short.pkt fail. The packet type
  // is then two bytes of 2, which is 0x0202 or 514.
  dir.Write("junk.pkt", std::string(70, '\x02'));
  dir.Write("short.pkt", "tiny");

  struct Case {
    const char* program;
    const char* args;
    // Status 2 is for a wrong command line, 1 for a file that cannot be read or recognised, and 0
    // for the rest, the cut history included.
    int status;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error ("" = nothing at all)
  } cases[] = {
      {VELT_HISTLIST_PATH, "--help", 0, "Usage: velt-histlist", ""},
      {VELT_HISTLIST_PATH, "hist.dat", 0, "1 of 1 records taken", ""},
      {VELT_HISTLIST_PATH, "--cfg", 0, "hist.dat: 100-byte records", ""},
      {VELT_HISTLIST_PATH, "--cfg velt.cfg --day 1 --taken", 0, "0 of 1 records taken", ""},
      {VELT_HISTLIST_PATH, "cut.dat", 0, "The last 7 bytes are not a whole record", ""},
      {VELT_HISTLIST_PATH, "", 2, "", "velt-histlist: expected a history file or --cfg"},
      {VELT_HISTLIST_PATH, "--day", 2, "", "--day needs a number"},
      {VELT_HISTLIST_PATH, "--day x hist.dat", 2, "", "not a DAY: number: x"},
      {VELT_HISTLIST_PATH, "--bogus hist.dat", 2, "", "unknown option --bogus"},
      {VELT_HISTLIST_PATH, "hist.dat cut.dat", 2, "", "one history file at a time"},
      {VELT_HISTLIST_PATH, "missing.dat", 1, "", "velt-histlist: cannot open missing.dat"},
      {VELT_HISTLIST_PATH, "junk.dat", 1, "", "junk.dat: not a history file"},
      {VELT_HISTLIST_PATH, "--cfg none.cfg", 1, "", "cannot open none.cfg"},
      {VELT_PKTLIST_PATH, "--help", 0, "Usage: velt-pktlist", ""},
      {VELT_PKTLIST_PATH, "", 2, "", "velt-pktlist: expected one or more packet files"},
      {VELT_PKTLIST_PATH, "--bogus x.pkt", 2, "", "unknown option --bogus"},
      {VELT_PKTLIST_PATH, "missing.pkt", 1, "", "velt-pktlist: cannot read missing.pkt"},
      {VELT_PKTLIST_PATH, "short.pkt", 1, "", "short.pkt: not a complete packet: only 4 bytes"},
      {VELT_PKTLIST_PATH, "junk.pkt", 1, "", "junk.pkt: not a complete packet: packet type 514"},
      {VELT_PKTLIST_PATH, ".", 1, "", "velt-pktlist: cannot read ."},
  };
  for (const Case& c : cases) {
    RunResult o = RunTool(dir, c.program, c.args);
    const std::string what = std::string(c.program) + " " + c.args;
    EXPECT_FALSE(o.timedOut) << what;
    EXPECT_EQ(o.exitCode, c.status) << what << "\n" << o.out << o.err;
    // An empty expected text is found in any output, so rows that expect an error set no condition
    // on standard output. An empty err, by contrast, demands that nothing was written.
    EXPECT_NE(o.out.find(c.out), std::string::npos) << what << "\n" << o.out;
    if (*c.err == '\0') {
      EXPECT_EQ(o.err, "") << what;
    } else {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << what << "\n" << o.err;
    }
  }
}

TEST(CompanionPrograms, PacketsOfARealRunAreListedAndABadOneDoesNotStopTheRest) {
  ScratchDir dir;
  // The first session ends at 08:01:00 and the second starts at 08:01:10. That pause of 10 s is
  // below the rule's 120 s, so velt writes one warning, and the 10 is looked for in the listing
  // below.
  dir.Write("hist.dat", HistoryFromDescription("2:5030/7 T+08:00:00 60\n2:5030/7 T+08:01:10 60\n",
                                               kFixedClock));
  dir.Write("velt.cfg", MinimalConfig("ASSHOLE: *:*/*.* 120 YES\n"));
  dir.Write("netmail.tpl", TemplateText("Warning", "@DDDDDDDDDDD pause @IIII", "Bye", "\n"));
  RunResult run = RunIn(ProgramNamed("velt"), dir);
  // Status 1 is what velt returns for this run with an event, and is not a failure here.
  ASSERT_EQ(run.exitCode, 1) << run.out;
  std::vector<std::string> packets = PacketNames(run.files);
  // This must stop the test on failure, because packets[0] is used next.
  ASSERT_EQ(packets.size(), 1u);
  dir.Write("bad.pkt", "x");

  // The good packet's listing must be on standard output even though the bad one turns the exit
  // status to 1.
  RunResult o = RunTool(dir, VELT_PKTLIST_PATH, packets[0] + " bad.pkt");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.out.find("Netmail     from 2:5020/1.0 to 2:5030/7.0"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("      | 2:5030/7.0   pause 10"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("bad.pkt: not a complete packet"), std::string::npos) << o.err;
}

// velt and velt-view read a large history (40 MB, most of it far from the
// report day) in one thread: strace -f sees no thread made, no clone() with
// CLONE_THREAD and no clone3().
TEST(CompanionPrograms, VeltAndVeltViewStartNoThread) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  // The first two bytes are the file's header; without them the record can be appended again and
  // again to a history that already has one.
  const std::string old = HistoryFromDescription("2:5030/9 T-400d08:00:00 10\n").substr(2);
  std::string history = HistoryFromDescription("2:5020/7 T+08:00:00 60\n2:5020/7 T+08:02:00 60\n");
  // Reserving once keeps the 40 MB string from being moved while it grows.
  history.reserve(history.size() + 400000 * old.size());
  for (int i = 0; i < 400000; ++i) history += old;
  dir.Write("hist.dat", history);
  dir.Write("velt.cfg", MinimalConfig());
  for (const std::vector<std::string>& program :
       {std::vector<std::string>{ProgramNamed("velt").command}, std::vector<std::string>{VELT_VIEW_PATH, "--days", "30"}}) {
    SCOPED_TRACE(program.front());
    const std::string log = (dir.path() / "clone.log").string();
    // Only the two calls that can make a thread are traced, and they go to a file of their own, so
    // the program's output does not mix with them.
    std::vector<std::string> command = {"strace", "-f", "-qq", "-o", log, "-e", "trace=clone,clone3"};
    command.insert(command.end(), program.begin(), program.end());
    // The files are not read back, which would copy the 40 MB history for nothing.
    const RunResult r = RunIn(command, dir, {.collectFiles = false});
    EXPECT_EQ(r.exitCode, 0);
    const std::string calls = ReadFileBytes(log);
    EXPECT_EQ(calls.find("CLONE_THREAD"), std::string::npos) << calls;
    // For clone3() any call at all fails the test, whatever its flags, while clone() is only
    // refused with CLONE_THREAD.
    EXPECT_EQ(calls.find("clone3("), std::string::npos) << calls;
  }
}

}  // namespace
}  // namespace velt::test
