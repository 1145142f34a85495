// Durability end to end: the order in which real runs write, flush and name
// their files, read from the calls they make to the operating system
// (support/file_calls.h reads the traces and holds the rules). The checker
// itself is tested on hand-made traces in the wrong order. A flush that fails
// (injected by strace at the system call) leaves no .pkt and no temporary
// file, is no reason to stop, and names the file it cost.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "support/e2e.h"
#include "support/file_calls.h"

namespace velt::test {
namespace {
namespace fs = std::filesystem;

// ---- the checker on hand-made traces ------------------------------------------

// A run in /run that writes one packet into out/, one flag file and a report
// file in the run's directory, in the right order (strace -f -y -s 0).
const std::vector<std::string> kGoodStrace = {
    R"(7 openat(AT_FDCWD</run>, "024SS16I.00", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 5</run/024SS16I.00>)",
    R"(7 fsync(5</run/024SS16I.00>) = 0)",
    R"(7 close(5</run/024SS16I.00>) = 0)",
    R"(7 openat(AT_FDCWD</run>, "out/15f9d000.tmp", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 5</run/out/15f9d000.tmp>)",
    R"(7 write(5</run/out/15f9d000.tmp>, ""..., 281) = 281)",
    R"(7 fsync(5</run/out/15f9d000.tmp>) = 0)",
    R"(7 close(5</run/out/15f9d000.tmp>) = 0)",
    R"(7 link("out/15f9d000.tmp", "out/15f9d000.pkt") = 0)",
    R"(7 unlink("out/15f9d000.tmp") = 0)",
    R"(7 openat(AT_FDCWD</run>, "report.txt", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 5</run/report.txt>)",
    R"(7 write(5</run/report.txt>, ""..., 40) = 40)",
    R"(7 fsync(5</run/report.txt>) = 0)",
    R"(7 close(5</run/report.txt>) = 0)",
    R"(7 openat(AT_FDCWD</run>, ".", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4</run>)",
    R"(7 fsync(4</run>) = 0)",
    R"(7 close(4</run>) = 0)",
    R"(7 openat(AT_FDCWD</run>, "out", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4</run/out>)",
    R"(7 fsync(4</run/out>) = 0)",
    R"(7 close(4</run/out>) = 0)",
};

// The same run as velt.exe makes it, in Wine's relay log.
const std::vector<std::string> kGoodRelay = {
    R"(016c:Call KERNEL32.CreateFileW(00c962e0 L"024SS16I.00",40000000,00000001,00000000,00000002,00000080,00000000) ret=14001ab22)",
    R"(016c:Ret  KERNEL32.CreateFileW() retval=00000044 ret=14001ab22)",
    R"(016c:Call KERNEL32.FlushFileBuffers(00000044) ret=14001a92a)",
    R"(016c:Ret  KERNEL32.FlushFileBuffers() retval=00000001 ret=14001a92a)",
    R"(016c:Call KERNEL32.CloseHandle(00000044) ret=14001a90d)",
    R"(016c:Ret  KERNEL32.CloseHandle() retval=00000001 ret=14001a90d)",
    R"(016c:Call KERNEL32.CreateFileW(00c96a00 L"out\\15f9d004.tmp",40000000,00000001,00000000,00000001,100000080,00000000) ret=14001ac12)",
    R"(016c:Ret  KERNEL32.CreateFileW() retval=00000044 ret=14001ac12)",
    R"(016c:Call KERNEL32.WriteFile(00000044,00c96bd0,00000119,0021d58c,00000000) ret=14001a891)",
    R"(016c:Ret  ntdll.NtWriteFile() retval=00000000 ret=7b020b40)",
    R"(016c:Ret  KERNEL32.WriteFile() retval=00000001 ret=14001a891)",
    R"(016c:Call KERNEL32.FlushFileBuffers(00000044) ret=14001a8dc)",
    R"(016c:Ret  KERNEL32.FlushFileBuffers() retval=00000001 ret=14001a8dc)",
    R"(016c:Call KERNEL32.CloseHandle(00000044) ret=14001a90d)",
    R"(016c:Ret  KERNEL32.CloseHandle() retval=00000001 ret=14001a90d)",
    R"(016c:Call KERNEL32.CreateHardLinkW(00c96a60 L"out\\15f9d004.pkt",00c96a30 L"out\\15f9d004.tmp",00000000) ret=14001ad8b)",
    R"(016c:Ret  KERNEL32.CreateHardLinkW() retval=00000001 ret=14001ad8b)",
    R"(016c:Call KERNEL32.DeleteFileW(00c96a30 L"out\\15f9d004.tmp") ret=14001ae43)",
    R"(016c:Ret  KERNEL32.DeleteFileW() retval=00000001 ret=14001ae43)",
    R"(016c:Call KERNEL32.CreateFileW(00c962e0 L"report.txt",40000000,00000001,00000000,00000002,00000080,00000000) ret=14001ab22)",
    R"(016c:Ret  KERNEL32.CreateFileW() retval=00000048 ret=14001ab22)",
    R"(016c:Call KERNEL32.WriteFile(00000048,00c96bd0,00000028,0021d58c,00000000) ret=14001a891)",
    R"(016c:Ret  KERNEL32.WriteFile() retval=00000001 ret=14001a891)",
    R"(016c:Call KERNEL32.FlushFileBuffers(00000048) ret=14001a92a)",
    R"(016c:Ret  KERNEL32.FlushFileBuffers() retval=00000001 ret=14001a92a)",
    R"(016c:Call KERNEL32.CloseHandle(00000048) ret=14001a90d)",
    R"(016c:Ret  KERNEL32.CloseHandle() retval=00000001 ret=14001a90d)",
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A trace with the lines of `line` moved to just after line `to` (indices
// of the good trace; a missing `to` drops them).
std::vector<std::string> Moved(std::vector<std::string> lines, std::size_t line, std::size_t count, long to) {
  std::vector<std::string> moving(lines.begin() + static_cast<long>(line), lines.begin() + static_cast<long>(line + count));
  lines.erase(lines.begin() + static_cast<long>(line), lines.begin() + static_cast<long>(line + count));
  if (to >= 0) {
    long at = to < static_cast<long>(line) ? to + 1 : to + 1 - static_cast<long>(count);
    lines.insert(lines.begin() + at, moving.begin(), moving.end());
  }
  return lines;
}

struct WrongOrder {
  const char* what;
  bool relay;
  std::vector<std::string> trace;
  const char* breach;  // a part of the breach that must be found
};

TEST(DurabilityChecker, RightOrderPasses) {
  EXPECT_EQ(CheckOrder(ParseStrace(Joined(kGoodStrace), "/run"), {"out/15f9d000.pkt"}, true),
            std::vector<std::string>{});
  std::vector<FileCall> relay = ParseRelay(Joined(kGoodRelay), "/run");
  EXPECT_EQ(relay.size(), 13u);  // 3 creates, 2 writes, 3 flushes, 3 closes, link, delete
  EXPECT_EQ(CheckOrder(relay, {"out/15f9d004.pkt"}, false), std::vector<std::string>{});
}

TEST(DurabilityChecker, ACallSplitByAnotherThreadIsReadAsOne) {
  // strace splits a call when another thread of the process runs meanwhile
  // (the sanitizers' threads do).
  std::vector<std::string> split = kGoodStrace;
  split[0] = R"(7 openat(AT_FDCWD</run>, "024SS16I.00", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666 <unfinished ...>)";
  split.insert(split.begin() + 1, {R"(8 futex(0x7f, FUTEX_WAKE_PRIVATE, 1) = 0)",
                                   R"(7 <... openat resumed>) = 5</run/024SS16I.00>)"});
  const std::vector<FileCall> calls = ParseStrace(Joined(split), "/run");
  const std::vector<FileCall> good = ParseStrace(Joined(kGoodStrace), "/run");
  ASSERT_EQ(calls.size(), good.size());
  EXPECT_EQ(calls[0].kind, FileCall::Kind::kCreate);
  EXPECT_EQ(calls[0].path, "024SS16I.00");
  EXPECT_EQ(calls[0].handle, "5");
  EXPECT_EQ(CheckOrder(calls, {"out/15f9d000.pkt"}, true), std::vector<std::string>{});
}

TEST(DurabilityChecker, EveryWrongOrderIsFound) {
  const std::vector<WrongOrder> cases = {
      {"packet flushed after its link", false, Moved(kGoodStrace, 5, 1, 7), "named before its data was flushed"},
      {"packet never flushed", false, Moved(kGoodStrace, 5, 1, -1), "named before its data was flushed"},
      {"packet written after its flush", false, Moved(kGoodStrace, 4, 1, 5), "closed without a flush"},
      {"directory synced before the packet's link", false, Moved(kGoodStrace, 16, 3, 6),
       "its directory was not synced"},
      {"directory never synced", false, Moved(kGoodStrace, 16, 3, -1), "out: not synced after its last new name"},
      {"run directory synced before the report was created", false, Moved(kGoodStrace, 13, 3, 8),
       ".: not synced after its last new name"},
      {"report closed before its flush", false, Moved(kGoodStrace, 11, 1, 12), "report.txt: closed without a flush"},
      {"flag file never flushed", false, Moved(kGoodStrace, 1, 1, -1), "024SS16I.00: closed without a flush"},
      {"velt.exe: packet flushed after its link", true, Moved(kGoodRelay, 11, 2, 16),
       "named before its data was flushed"},
      {"velt.exe: packet written after its flush", true, Moved(kGoodRelay, 8, 3, 12), "closed without a flush"},
      {"velt.exe: report closed before its flush", true, Moved(kGoodRelay, 23, 2, 26),
       "report.txt: closed without a flush"},
      {"velt.exe: flag file never flushed", true, Moved(kGoodRelay, 2, 2, -1), "024SS16I.00: closed without a flush"},
  };
  for (const WrongOrder& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FileCall> calls = c.relay ? ParseRelay(Joined(c.trace), "/run") : ParseStrace(Joined(c.trace), "/run");
    std::vector<std::string> breaches =
        CheckOrder(calls, {c.relay ? "out/15f9d004.pkt" : "out/15f9d000.pkt"}, !c.relay);
    std::string all;
    for (const std::string& b : breaches) all += b + "\n";
    EXPECT_NE(all.find(c.breach), std::string::npos) << all;
  }
}

TEST(DurabilityChecker, APacketWhoseFlushFailedMustBeRemovedAndNeverNamed) {
  std::vector<std::string> failed = kGoodStrace;
  failed[5] = R"(7 fsync(5</run/out/15f9d000.tmp>) = -1 EIO (Input/output error) (INJECTED))";
  std::vector<std::string> dropped = failed;
  dropped.erase(dropped.begin() + 7);  // no link, the unlink stays
  EXPECT_EQ(CheckOrder(ParseStrace(Joined(dropped), "/run"), {}, true), std::vector<std::string>{});
  std::vector<std::string> breaches = CheckOrder(ParseStrace(Joined(failed), "/run"), {"out/15f9d000.pkt"}, true);
  EXPECT_NE(std::find(breaches.begin(), breaches.end(), "out/15f9d000.tmp: named although its flush failed"),
            breaches.end());
  std::vector<std::string> kept = dropped;
  kept.erase(kept.begin() + 7);  // nor the unlink
  EXPECT_EQ(CheckOrder(ParseStrace(Joined(kept), "/run"), {}, true),
            std::vector<std::string>{"out/15f9d000.tmp: left behind although its flush failed"});
}

TEST(DurabilityChecker, ABusyFlagsRemovalMustBeFollowedByTheSyncOfItsDirectory) {
  // The queue's part of a run: the flag, the flow line, the flag's removal.
  const std::vector<std::string> good = {
      R"(7 openat(AT_FDCWD</run>, "outb/139c04d2.bsy.7", O_WRONLY|O_CREAT|O_TRUNC|O_NOFOLLOW|O_CLOEXEC, 0666) = 5</run/outb/139c04d2.bsy.7>)",
      R"(7 write(5</run/outb/139c04d2.bsy.7>, ""..., 8) = 8)",
      R"(7 fsync(5</run/outb/139c04d2.bsy.7>) = 0)",
      R"(7 close(5</run/outb/139c04d2.bsy.7>) = 0)",
      R"(7 link("outb/139c04d2.bsy.7", "outb/139c04d2.bsy") = 0)",
      R"(7 unlink("outb/139c04d2.bsy.7") = 0)",
      R"(7 openat(AT_FDCWD</run>, "outb/139c04d2.flo", O_RDWR|O_CREAT|O_APPEND|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC, 0666) = 5</run/outb/139c04d2.flo>)",
      R"(7 write(5</run/outb/139c04d2.flo>, ""..., 30) = 30)",
      R"(7 fsync(5</run/outb/139c04d2.flo>) = 0)",
      R"(7 close(5</run/outb/139c04d2.flo>) = 0)",
      R"(7 unlink("outb/139c04d2.bsy") = 0)",
      R"(7 openat(AT_FDCWD</run>, "outb", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4</run/outb>)",
      R"(7 fsync(4</run/outb>) = 0)",
      R"(7 close(4</run/outb>) = 0)",
  };
  EXPECT_EQ(CheckOrder(ParseStrace(Joined(good), "/run"), {}, true), std::vector<std::string>{});
  const std::vector<std::string> breaches = CheckOrder(ParseStrace(Joined(Moved(good, 11, 3, -1)), "/run"), {}, true);
  EXPECT_NE(std::find(breaches.begin(), breaches.end(),
                      "outb/139c04d2.bsy: removed without a sync of its directory after"),
            breaches.end());
}

// ---- real runs ----------------------------------------------------------------

const std::string kHistory = kThreeEventsHistory;

struct Scenario {
  const char* name;
  const char* report;  // the REPORT: line's value
  std::map<std::string, int> packets;  // directory -> packets expected there
  std::vector<std::string> otherFiles;  // the files besides the inputs and packets
  std::vector<std::string> lost;        // the files a run whose every flush fails names, in order
  const char* extra = "";               // further lines of velt.cfg
};

// Warnings (into the first rule's outbound), flag files, and the report
// either as a netmail into an outbound of its own or as a file in a
// directory of its own.
const std::vector<Scenario> kScenarios = {
    {"report netmail", "rep.tpl pkt rep", {{"out", 3}, {"rep", 1}}, {"024SS16I.00", "024T6007.01"},
     {"024SS16I.00", "out\\????????.pkt", "024SS16I.00", "out\\????????.pkt", "024T6007.01", "out\\????????.pkt",
      "rep\\????????.pkt"}},
    {"report file", "rep.tpl file reports\\day.txt", {{"out", 3}}, {"024SS16I.00", "024T6007.01", "reports/day.txt"},
     {"024SS16I.00", "out\\????????.pkt", "024SS16I.00", "out\\????????.pkt", "024T6007.01", "out\\????????.pkt",
      "reports\\day.txt"}},
    // Every packet also queued in a binkley-style outbound: each flow file
    // and busy flag flushed before it is closed, their names synced.
    {"queued in the outbound", "rep.tpl pkt rep", {{"out", 3}, {"rep", 1}},
     {"024SS16I.00", "024T6007.01", "outb/139c04d2.flo", "outb/13a60007.pnt/00000001.flo",
      "outb/139c0001.pnt/00000001.flo"},
     {"024SS16I.00", "out\\????????.pkt", "024SS16I.00", "out\\????????.pkt", "024T6007.01", "out\\????????.pkt",
      "rep\\????????.pkt"},
     "BSO: outb\r\n"},
};

void SetUpNode(const ScratchDir& dir, const Scenario& s) {
  ConfigItems config;
  config.rules = "ASSHOLE: 2:5020/*.* 300 YES out\r\nASSHOLE: 2:5030/*.* 300 YES\r\n";
  config.extra = "CREATE_FLAGS: YES\r\nREPORT: " + std::string(s.report) + "\r\n" + s.extra;
  dir.Write("velt.cfg", ConfigText(config));
  dir.Write("hist.dat", HistoryFromDescription(kHistory));
  dir.Write("netmail.tpl", TemplateText("Pause @CCCC", "@DDDDDDDDDDDD @IIII", "Bye"));
  dir.Write("rep.tpl", TemplateText("Report @BB", "@DDDDDDDDDDDD @IIII", "End"));
  for (const char* d : {"out", "rep", "reports", "outb"}) fs::create_directories(dir.path() / d);
}

// What a run wrote, in a form that does not depend on the hundredth of a
// second: each packet as its directory, addressee and body lines; every
// other file as its name and bytes.
std::multiset<std::string> Written(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) {
    if (name.ends_with(".pkt")) {
      auto p = DecodePacket(bytes);
      std::string text = DirectoryOf(name) + "/*.pkt";
      if (p) {
        const pktlist::Message& m = p->messages.at(0);
        text += " " + m.toName + " " + std::to_string(m.destNet) + "/" + std::to_string(m.destNode) + ":";
        for (const std::string& l : MessageBody(*p)) text += " | " + l;
      } else {
        text += " undecodable";
      }
      out.insert(text);
    } else if (name.ends_with(".flo")) {
      // A flow file: its lines name the packets by their absolute names.
      out.insert(name + " = " + std::to_string(std::count(bytes.begin(), bytes.end(), '^')) + " lines");
    } else {
      out.insert(name + " = " + bytes);
    }
  }
  return out;
}

const std::set<std::string> kInputs = {"velt.cfg", "hist.dat", "netmail.tpl", "rep.tpl"};

// The files a run made: all but the inputs.
std::map<std::string, std::string> Outputs(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return kInputs.count(file.first) != 0; });
  return files;
}

class Durability : public EndToEnd {};
VELT_E2E_SUITE(Durability);

TEST_P(Durability, FilesAreFlushedBeforeTheyCountAndTheirNamesSynced) {
  if (!IsWindows(program())) {
    ASSERT_TRUE(HaveStrace()) << "strace is missing (bash scripts/install-deps.sh)";
  }
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    ScratchDir plainDir, tracedDir, logs;
    SetUpNode(plainDir, s);
    SetUpNode(tracedDir, s);
    const RunResult plain = RunIn(program(), plainDir);
    ASSERT_EQ(plain.out, Banner());
    ASSERT_EQ(plain.exitCode, 1);

    const std::string log = (logs.path() / "trace.txt").string();
    RunOptions options;
    options.timeoutSeconds = 120;
    const RunResult traced = RunIn(Traced(program(), log, options), tracedDir, options);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.exitCode, plain.exitCode);
    EXPECT_EQ(Written(traced.files), Written(plain.files));

    std::vector<std::string> packets;
    for (const auto& [d, count] : s.packets) {
      std::vector<std::string> names = PacketNames(traced.files, d);
      EXPECT_EQ(names.size(), static_cast<std::size_t>(count)) << d;
      packets.insert(packets.end(), names.begin(), names.end());
    }
    for (const std::string& f : s.otherFiles) EXPECT_TRUE(traced.files.count(f)) << f;

    const std::string runDir = fs::canonical(tracedDir.path()).string();
    const std::string trace = ReadFileBytes(log);
    const std::vector<FileCall> calls = IsWindows(program()) ? ParseRelay(trace, runDir) : ParseStrace(trace, runDir);
    EXPECT_EQ(CheckOrder(calls, packets, !IsWindows(program())), std::vector<std::string>{});

    // The trace saw the whole run: every creation of a flag file (once per
    // event of its node) and of the report file.
    std::map<std::string, int> creates;
    for (const FileCall& c : calls) {
      if (c.kind == FileCall::Kind::kCreate) ++creates[c.path];
    }
    EXPECT_EQ(creates["024SS16I.00"], 2);
    EXPECT_EQ(creates["024T6007.01"], 1);
    if (std::string(s.report).find("file") != std::string::npos) {
      // The report is written under a temporary name and renamed over the
      // old one once flushed.
      EXPECT_EQ(creates["reports/day.txt.tmp"], 1);
      EXPECT_EQ(creates["reports/day.txt"], 0);
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const FileCall& c) {
                                return c.kind == FileCall::Kind::kName && c.path == "reports/day.txt" &&
                                       c.from == "reports/day.txt.tmp";
                              }),
                1);
    }
  }
}

TEST_P(Durability, APacketWhoseFlushFailsIsDroppedAndTheRunGoesOn) {
  ASSERT_TRUE(HaveStrace()) << "strace is missing (bash scripts/install-deps.sh)";
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    ScratchDir plainDir, failingDir;
    SetUpNode(plainDir, s);
    SetUpNode(failingDir, s);
    const RunResult plain = RunIn(program(), plainDir);
    RunOptions options;
    options.timeoutSeconds = 120;
    const RunResult failing = RunIn(FlushesFailing(program()), failingDir, options);
    // Not a reason to stop: every file is tried, each one lost is named
    // when the run gives it up, and the run ends with exit code 3.
    ASSERT_EQ(plain.out, Banner());
    EXPECT_EQ(WithoutPacketNumbers(failing.out), Lost(s.lost));
    EXPECT_EQ(failing.exitCode, 3);
    // No packet (and so no flow file line), no report file and no temporary
    // file; the flag files as ever (each stands empty under its name, its
    // flush not known to hold).
    std::map<std::string, std::string> expected = Outputs(plain.files);
    std::erase_if(expected, [](const auto& file) {
      return file.first.ends_with(".pkt") || file.first.ends_with(".flo") || file.first == "reports/day.txt";
    });
    EXPECT_EQ(Outputs(failing.files), expected);
    EXPECT_EQ(failing.files.size(), expected.size() + kInputs.size());
  }
}

}  // namespace
}  // namespace velt::test
