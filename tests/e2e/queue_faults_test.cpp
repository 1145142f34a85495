// The queue in a binkley-style outbound when things go wrong: a disk that
// fills up in the middle of a flow line, a flow file whose last line has no
// line end, a run killed (SIGKILL, SIGTERM, SIGINT, SIGHUP) at each of its steps, busy flags
// of a velt that no longer lives and of one that does, two runs at once in
// one node directory, names at a flow file that must not be written through;
// and the report's leftovers and permission bits.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "support/e2e.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;

const std::string kWarningTemplate = TemplateText("Count @BB", "@DDDDDDDDDDDD pause @IIII", "Bye");

class QueueFaults : public EndToEnd {
 protected:
  // Three warnings, two of them to 2:5020/1234 (outb/139c04d2.flo), one to
  // the point 2:5030/7.1; queued in outb.
  void Setup(const std::string& extra = "") {
    dir.Write("velt.cfg", ConfigText({.rules = "ASSHOLE: *:*/*.* 400 YES out\r\n", .extra = "BSO: outb\r\n" + extra}));
    dir.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
    dir.Write("netmail.tpl", kWarningTemplate);
    dir.Write("rep.tpl", TemplateText("Report @BB", "@DDDDDDDDDDDD", "End"));
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "outb");
  }

  Program WithFaults(const std::string& under, const std::string& settings) const {
    return ThroughShell(program(), "export LD_PRELOAD=\"$LD_PRELOAD:" + FaultsLibrary() + "\" VELT_FAIL_UNDER='" +
                                       fs::canonical(under).string() + "' " + settings);
  }

  // The packet's absolute name as the mailer reads it from the flow file.
  std::string MailerName(const std::string& relative) const {
    const fs::path full = fs::canonical(dir.path()) / relative;
    if (!UnderWine()) return full.string();
    std::string name = "Z:" + full.string();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  // Every complete packet in out/ named by exactly one line of one flow
  // file, every line of a flow file whole and naming one of them, and
  // neither a busy flag nor a temporary file anywhere.
  void ExpectEveryPacketQueuedOnce(const std::map<std::string, std::string>& files) {
    std::map<std::string, int> named;
    for (const std::string& p : PacketNames(files, "out")) named["^" + MailerName(p)] = 0;
    EXPECT_FALSE(named.empty());
    for (const auto& [name, bytes] : files) {
      EXPECT_FALSE(name.ends_with(".bsy")) << name;
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
      if (!name.ends_with(".flo")) continue;
      EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << name;
      std::size_t at = 0;
      while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? bytes.size() : end + 2;
        auto it = named.find(line);
        if (it == named.end()) {
          ADD_FAILURE() << name << " holds a line that names no packet: " << line;
        } else {
          ++it->second;
        }
      }
    }
    for (const auto& [line, count] : named) EXPECT_EQ(count, 1) << line;
  }

  // The console's "Not queued:" lines for the packets of out/ to that
  // destination's flow file (empty: all).
  std::string NotQueued(const std::map<std::string, std::string>& files, int node = 0) const {
    std::string lines;
    for (const std::string& name : PacketNames(files, "out")) {
      const std::optional<pktlist::Packet> p = DecodePacket(files.at(name));
      if (node == 0 || (p && p->destNode == node)) lines += "Not queued: " + Shown("out\\" + name.substr(4)) + "\r\n";
    }
    return lines;
  }
};
VELT_E2E_SUITE(QueueFaults);

TEST_P(QueueFaults, AFullDiskAtEachByteOfAFlowLineLeavesNoFragment) {
#ifdef VELT_UNDER_ASAN
  GTEST_SKIP() << "the preloaded library would come before AddressSanitizer's runtime";
#endif
  if (FaultsLibrary().empty()) GTEST_SKIP() << "the library that fails a write is not built";
  Setup();
  const std::size_t length = ("^" + MailerName("out/12345678.pkt") + "\r\n").size();
  std::vector<std::size_t> bytes;
  for (std::size_t k = 0; k < length; ++k) {
    if (!UnderWine() || k == 0 || k == length / 2 || k == length - 1) bytes.push_back(k);
  }
  for (const std::size_t k : bytes) {
    SCOPED_TRACE("the disk full after " + std::to_string(k) + " bytes of the line");
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "outb");
    Setup();
    // The first write below outb is the busy flag's, the second the flow
    // line; from there on the disk stays full.
    const RunResult full = RunIn(WithFaults(dir.path() / "outb", "VELT_FAIL_AT=2 VELT_FAIL_FULL=1 VELT_FAIL_PART=" +
                                                                    std::to_string(k)),
                                 dir);
    EXPECT_EQ(full.out, Banner() + NotQueued(full.files));
    EXPECT_EQ(full.exitCode, 3);
    EXPECT_EQ(full.files.at("outb/139c04d2.flo"), "");  // cut back to its length before
    // With space again, the next run queues the packets of the first and its own, each line whole.
    const RunResult next = Run();
    EXPECT_EQ(next.out, Banner());
    EXPECT_EQ(next.exitCode, 1);
    EXPECT_EQ(PacketNames(next.files, "out").size(), 6u);
    ExpectEveryPacketQueuedOnce(next.files);
  }
}

TEST_P(QueueFaults, AFlowFileWithoutAFinalLineEndGetsOneFirst) {
  Setup();
  for (const std::string& last : {std::string("^/elsewhere/0000000a.pkt"), std::string("^/elsewhere/0000000a.pkt\r")}) {
    SCOPED_TRACE(last);
    dir.Write("outb/139c04d2.flo", last);
    const RunResult r = Run();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    std::string expected = "^/elsewhere/0000000a.pkt\r\n";
    for (const std::string& name : PacketNames(r.files, "out")) {
      const std::optional<pktlist::Packet> p = DecodePacket(r.files.at(name));
      if (p && p->destNode == 1234) expected += "^" + MailerName(name) + "\r\n";
    }
    EXPECT_EQ(r.files.at("outb/139c04d2.flo").substr(0, expected.size()), expected);
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out");
  }
}

TEST_P(QueueFaults, AKillAtEachStepOfQueueingLosesNoPacket) {
#ifdef VELT_UNDER_ASAN
  GTEST_SKIP() << "the preloaded library would come before AddressSanitizer's runtime";
#endif
  if (UnderWine()) GTEST_SKIP() << "the steps are counted at the system calls of the Linux builds";
  if (FaultsLibrary().empty()) GTEST_SKIP() << "the library that kills a run is not built";
  const std::map<int, std::string> names = {{SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
                                             {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, signalName] : names) {
    bool ranToTheEnd = false;
    // Each step of the run below the node directory in turn: the packet's
    // temporary file, its write, flush, name and the removal of the
    // temporary name; the busy flag's creation, write and flush; the flow
    // line's write and flush; the flag's removal.
    for (int step = 1; !ranToTheEnd && step < 200; ++step) {
      SCOPED_TRACE(signalName + " at step " + std::to_string(step));
      fs::remove_all(dir.path() / "out");
      fs::remove_all(dir.path() / "outb");
      Setup();
      const RunResult killed = RunIn(
          WithFaults(dir.path(), "VELT_KILL_AT=" + std::to_string(step) + " VELT_KILL_SIGNAL=" + std::to_string(signal)),
          dir);
      ranToTheEnd = killed.exitCode != -1;
      if (signal != SIGKILL) {
        // The handler removed the flag before the process ended.
        for (const auto& [name, bytes] : killed.files) EXPECT_FALSE(name.ends_with(".bsy")) << name;
      }
      const RunResult next = Run();
      EXPECT_EQ(next.out, Banner());
      EXPECT_EQ(next.exitCode, 1);
      ExpectEveryPacketQueuedOnce(next.files);
    }
    EXPECT_TRUE(ranToTheEnd);
  }
}

TEST_P(QueueFaults, AFlagOfAVeltThatNoLongerLivesIsTakenOverAndALiveOneWaitedFor) {
  Setup();
  // A process id that no process has: a child that ended and was reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  dir.Write("outb/139c04d2.bsy", std::to_string(child) + " velt\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  ExpectEveryPacketQueuedOnce(r.files);

  // One of this test's own id lives: a minute of waiting on a clock sixty
  // times as fast, then the node's packets are not queued and the flag stays.
  if (UnderWine()) return;  // the ids of Linux processes name no Windows process
  fs::remove_all(dir.path() / "out");
  fs::remove_all(dir.path() / "outb");
  Setup();
  const std::string live = std::to_string(::getpid()) + " velt\r\n";
  dir.Write("outb/139c04d2.bsy", live);
  r = Run({.clock = std::string(kFixedClock) + " x60"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, Banner() + NotQueued(r.files, 1234));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.files.at("outb/139c04d2.bsy"), live);
  EXPECT_FALSE(r.files.count("outb/139c04d2.flo"));
}

TEST_P(QueueFaults, OfTwoRunsInOneNodeDirectoryTheSecondWritesNothing) {
  Setup();
  // The first run is held in its busy wait by a mailer's flag.
  dir.Write("outb/139c04d2.bsy", "");
  StartedRun first = Start(program().command, dir);
  ASSERT_TRUE(WaitForFileEndingIn(dir.path() / "out", ".pkt"));
  const RunResult second = Run({.collectFiles = false});
  EXPECT_EQ(second.out, Banner() + "Not run: another run holds this directory\r\n");
  EXPECT_EQ(second.exitCode, 3);
  fs::remove(dir.path() / "outb/139c04d2.bsy");
  const RunResult r = Finish(first);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(PacketNames(r.files, "out").size(), 3u);  // each warning made once
  ExpectEveryPacketQueuedOnce(r.files);
}

TEST_P(QueueFaults, NamesTakenAtAFlowFileAreNeverWrittenThrough) {
  if (UnderWine()) GTEST_SKIP() << "Wine shows a link of the host as the file it leads to";
  ScratchDir outside;
  outside.Write("precious", "not a flow file\r\n");
  const fs::path precious = outside.path() / "precious";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(precious, p); }},
      {"a hard link", [&](const fs::path& p) { fs::create_hard_link(precious, p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"a directory", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "outb");
    Setup();
    const fs::path flow = dir.path() / "outb/139c04d2.flo";
    c.make(flow);
    const fs::file_type type = fs::symlink_status(flow).type();
    const RunResult r = Run();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, Banner() + NotQueued(r.files, 1234));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(ReadFileBytes(precious), "not a flow file\r\n");
    EXPECT_EQ(fs::symlink_status(flow).type(), type);
    EXPECT_FALSE(r.files.count("outb/139c04d2.bsy"));
  }
}

TEST_P(QueueFaults, AHundredTemporaryReportNamesOfKilledRunsAreRemoved) {
  Setup("REPORT: rep.tpl file report.txt\r\n");
  dir.Write("report.txt.tmp", "left by a killed run");
  for (int i = 1; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "report.txt.t%02d", i);
    dir.Write(name, "left by a killed run");
  }
  const RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  for (const auto& [name, bytes] : r.files) EXPECT_EQ(name.rfind("report.txt.", 0), std::string::npos) << name;
  ASSERT_TRUE(r.files.count("report.txt"));
  EXPECT_EQ(r.files.at("report.txt").rfind("Report 3", 0), 0u);
}

TEST_P(QueueFaults, TheReportKeepsThePermissionBitsOfTheOldOne) {
  if (UnderWine()) GTEST_SKIP() << "a Windows file takes its access rules from its directory";
  Setup("REPORT: rep.tpl file report.txt\r\n");
  for (const mode_t mode : {0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    dir.Write("report.txt", "yesterday");
    ASSERT_EQ(::chmod((dir.path() / "report.txt").c_str(), mode), 0);
    const RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1);
    struct stat st;
    ASSERT_EQ(::stat((dir.path() / "report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_NE(r.files.at("report.txt"), "yesterday");
  }
}

}  // namespace
}  // namespace velt::test
