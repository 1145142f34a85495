// Faults end to end: places that cannot be written, templates and history
// files that cannot be read, a history file that grows while it is read,
// packet names already taken, too little memory, two copies of the program
// at once, and kills in the middle of the warnings. Every scenario checks the
// console bytes, the exit code and every file left behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "fido/packet.h"
#include "histbuild/histfile.h"
#include "platform/platform.h"
#include "support/e2e.h"
#include "support/file_calls.h"
#include "util/short_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELT_UNDER_ASAN 1
#endif
#endif

namespace velt::test {
namespace {
namespace fs = std::filesystem;

const std::string kNetmailTemplate =
    TemplateText("Warning @BBBBB", "@DDDDDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH pause @IIIII", "Bye");
const std::string kReportTemplate =
    TemplateText("Report @AAAAAAAAA events @BBBBB", "@DDDDDDDDDDDDD @EEEEEEE-@FFFFFFF @GGGGGGG-@HHHHHHH @IIIII", "End");

// Two events of 2:5020/7.
const std::string kTwoEvents =
    "2:5020/7 T+08:00:00 60\n"
    "2:5020/7 T+08:02:00 60\n"
    "2:5020/7 T+08:03:10 30\n";

// A clock ten times as fast: the packet numbering waits for the clock, and
// hundreds of warnings then take a tenth of the time.
const std::string kFastClock = std::string(kFixedClock) + " x10";

std::string Config(const std::string& rule, const std::string& extra = "") {
  return ConfigText({.rules = "ASSHOLE: " + rule + "\r\n", .extra = extra});
}

// n + 1 sessions of one node, one every `spacing` seconds from 00:00:10:
// n events when the spacing is under the minimum pause of 300 s.
std::string CloseSessions(int n, const std::string& node, int spacing = 20) {
  std::string d;
  for (int i = 0; i <= n; ++i) {
    int t = 10 + i * spacing;
    char line[96];
    std::snprintf(line, sizeof line, "%s T+%02d:%02d:%02d %d\n", node.c_str(), t / 3600, t / 60 % 60, t % 60,
                  5 + i % 7);
    d += line;
  }
  return d;
}

std::set<std::string> Names(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

// A complete warning packet: decodes, ends with tearline and origin line.
bool CompleteWarning(const std::string& bytes) {
  auto p = DecodePacket(bytes);
  if (!p) return false;
  const std::vector<std::string>& lines = p->messages[0].lines;
  return lines.size() >= 5 && lines[lines.size() - 2].rfind("--- VELT ", 0) == 0 &&
         lines.back() == " * Origin: My node (2:5020/1.0)";
}

class Faults : public EndToEnd {
 protected:
  void Setup(const std::string& config, const std::string& history = kTwoEvents) {
    dir.Write("velt.cfg", config);
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("netmail.tpl", kNetmailTemplate);
    dir.Write("rep.tpl", kReportTemplate);
  }

  const std::set<std::string> kInputs = {"velt.cfg", "hist.dat", "netmail.tpl", "rep.tpl"};

  std::string Outs() const { return (dir.path() / "out").string(); }
};
VELT_E2E_SUITE(Faults);

// ---- places that cannot be written --------------------------------------

TEST_P(Faults, OutboundMissingOrNotWritableLeavesNoPacketAndNoTemporaryFile) {
  struct Case {
    std::string outbound, why;
  };
  std::vector<Case> cases = {
      {"nowhere", "missing directory"},
      {"blocker", "a regular file in place of the directory"},
      {"blocker\\out", "a directory below a regular file"},
      {std::string("out\0x", 5), "a name with a zero byte, never cut to \"out\""},
  };
  // Permission bits do not stop root (the CI runs as root).
  if (::geteuid() != 0) cases.push_back({"locked", "a directory without write permission"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Setup(Config("2:*/*.* 300 YES " + c.outbound));
    dir.Write("blocker", "not a directory");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    RunResult r = Run();
    const std::string packet = c.outbound + "\\????????.pkt";
    EXPECT_EQ(WithoutPacketNumbers(r.out), Lost({packet, packet}));
    EXPECT_EQ(r.exitCode, 3);  // two packets lost, though their bodies were made
    std::set<std::string> expected = kInputs;
    expected.insert("blocker");
    EXPECT_EQ(Names(r.files), expected);
    EXPECT_EQ(r.files.at("blocker"), "not a directory");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  }
}

TEST_P(Faults, PacketsOnAFullDeviceAreNeverLeftHalfWritten) {
  // The device fills up after 1024 bytes: a file size limit whose signal is
  // ignored, so that writes beyond it fail as on a full disk.
  std::string longFooter;
  for (int i = 0; i < 12; ++i) longFooter += std::string(120, 'x') + "\r\n";
  Setup(Config("2:*/*.* 300 YES out", "REPORT: rep.tpl pkt out netmail\r\n"));
  dir.Write("netmail.tpl", kNetmailTemplate + longFooter);
  dir.Write("rep.tpl", kReportTemplate + longFooter);
  fs::create_directories(dir.path() / "out");
  RunResult r = RunIn(ThroughShell(program(), "trap '' XFSZ; ulimit -f 1"), dir);
  EXPECT_EQ(WithoutPacketNumbers(r.out), Lost({"out\\????????.pkt", "out\\????????.pkt",
                                                               "out\\????????.pkt"}));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(Names(r.files), kInputs);
}

TEST_P(Faults, ReportTargetInAMissingDirectoryOrOnAFullDevice) {
  std::vector<std::string> targets = {"nodir\\report.txt", "hist.dat\\report.txt"};
  // Wine gives no Windows name to the full device.
  if (!UnderWine()) targets.push_back("/dev/full");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    Setup(Config("2:*/*.* 300", "REPORT: rep.tpl file " + target + "\r\nEMPTY_REPORT: YES\r\n"));
    RunResult r = Run();
    EXPECT_EQ(r.out, Lost({target}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Names(r.files), kInputs);
  }
}

// ---- names taken by what is not a file of the node's own ------------------

// What a run left, comparable between runs: each packet as its directory and
// body lines (its number depends on the hundredth it was written in), every
// other file as its name and bytes.
std::multiset<std::string> Comparable(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : files) {
    if (!name.ends_with(".pkt")) {
      out.insert(name + " = " + bytes);
      continue;
    }
    std::string text = name.substr(0, name.rfind('/') + 1) + "*.pkt";
    auto p = DecodePacket(bytes);
    if (!p) text += " undecodable";
    if (p) {
      for (const std::string& line : MessageBody(*p)) text += " | " + line;
    }
    out.insert(text);
  }
  return out;
}

// The flag file of 2:5020/7, the node of kTwoEvents.
const std::string kFlag = "024SS007.00";

// A name taken by something velt must not write through: what it is made
// of, and whether Wine shows it to velt.exe as such (Wine shows a symbolic
// link of the host as the file it leads to, with no reparse point, so the
// links are Windows's own case there).
struct TakenName {
  std::string what;
  std::function<void(const fs::path& name, const fs::path& outside)> make;
  bool underWine;
};

const std::string kPrecious = "a file of another user, outside the node\r\n";

std::vector<TakenName> TakenNames() {
  return {
      {"a symbolic link to a file outside the node",
       [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); }, false},
      {"a symbolic link to a missing file outside the node",
       [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside.string() + ".new", name); },
       false},
      {"a hard link of a file outside the node",
       [](const fs::path& name, const fs::path& outside) { fs::create_hard_link(outside, name); }, true},
      {"a FIFO", [](const fs::path& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }, true},
      {"a directory", [](const fs::path& name, const fs::path&) { fs::create_directories(name / "inside"); }, true},
  };
}

// A flag file's name or the report's name taken: that file alone is lost
// and named each time the run gives it up; the file outside the node keeps
// every byte, the name keeps what took it, everything else is written as in
// a clean run, and the run ends in its normal time with exit code 3.
TEST_P(Faults, NamesTakenByLinksFifosAndDirectoriesAreNeverWrittenThrough) {
  const std::string config =
      Config("2:*/*.* 300 YES out", "CREATE_FLAGS: YES\r\nREPORT: rep.tpl file report.txt\r\n");
  ScratchDir cleanDir;
  {
    cleanDir.Write("velt.cfg", config);
    cleanDir.Write("hist.dat", HistoryFromDescription(kTwoEvents));
    cleanDir.Write("netmail.tpl", kNetmailTemplate);
    cleanDir.Write("rep.tpl", kReportTemplate);
    fs::create_directories(cleanDir.path() / "out");
  }
  const RunResult clean = RunIn(program(), cleanDir);
  ASSERT_EQ(clean.out, Banner());
  ASSERT_EQ(clean.exitCode, 1);
  ASSERT_TRUE(clean.files.count(kFlag) && clean.files.count("report.txt"));

  struct Row {
    std::string name;
    std::string console;  // after the banner
  };
  const std::vector<Row> rows = {
      // Two events of the node: its flag file is given up at each.
      {kFlag, "Not written: " + kFlag + "\r\nNot written: " + kFlag + "\r\n"},
      {"report.txt", "Not written: report.txt\r\n"},
  };
  for (const Row& row : rows) {
    for (const TakenName& taken : TakenNames()) {
      SCOPED_TRACE(row.name + ": " + taken.what);
      if (UnderWine() && !taken.underWine) continue;  // Wine shows velt.exe the file behind it
      ScratchDir node, outside;
      const fs::path precious = outside.path() / "precious.txt";
      outside.Write("precious.txt", kPrecious);
      node.Write("velt.cfg", config);
      node.Write("hist.dat", HistoryFromDescription(kTwoEvents));
      node.Write("netmail.tpl", kNetmailTemplate);
      node.Write("rep.tpl", kReportTemplate);
      fs::create_directories(node.path() / "out");
      taken.make(node.path() / row.name, precious);
      const fs::file_status before = fs::symlink_status(node.path() / row.name);

      RunOptions options;
      options.timeoutSeconds = 30;
      const RunResult r = RunIn(program(), node, options);
      ASSERT_FALSE(r.timedOut);
      EXPECT_EQ(r.out, Banner() + row.console);
      EXPECT_EQ(r.exitCode, 3);
      EXPECT_EQ(ReadFileBytes(precious), kPrecious);
      EXPECT_EQ(outside.Files().size(), 1u) << "nothing made outside the node";
      EXPECT_EQ(fs::symlink_status(node.path() / row.name).type(), before.type());
      std::map<std::string, std::string> left = r.files, expected = clean.files;
      // The taken name itself, and a symbolic link's file as the listing
      // names it (from outside the node).
      std::erase_if(left, [&](const auto& f) { return f.first.rfind(row.name, 0) == 0 || f.first.rfind("..", 0) == 0; });
      expected.erase(row.name);
      EXPECT_EQ(Comparable(left), Comparable(expected));
    }
  }
}

std::vector<std::string> ReportLines(const std::string& report);

// The program with the n-th of the named calls on the file at `path` (an
// absolute name) failing with the error, injected by strace.
Program Injected(const Program& program, const std::string& path, const std::string& calls, const std::string& error,
                 int n) {
  Program p = program;
  p.command = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls,
               "-e", "inject=" + calls + ":error=" + error + ":when=" + std::to_string(n)};
  p.command.insert(p.command.end(), program.command.begin(), program.command.end());
  return p;
}

// Each lost file is named as the file system knows it ("/" on the POSIX
// builds, "\" in velt.exe's), and standard error tells the system's reason
// for each: the console's lines stay those of the run, and the reason never
// joins them.
TEST_P(Faults, EachLostFileIsNamedWithTheSystemsReasonOnStandardError) {
  struct Case {
    std::string config;
    std::vector<std::string> lost;  // as the run forms them
    std::string reason;             // POSIX
    bool posixOnly = false;         // a FIFO: Wine has no Windows form of it
  };
  const std::vector<Case> cases = {
      {Config("2:*/*.* 300 YES nodir\\out"), {"nodir\\out\\????????.pkt", "nodir\\out\\????????.pkt"},
       "No such file or directory"},
      {Config("2:*/*.* 300", "REPORT: rep.tpl file nodir\\report.txt\r\nEMPTY_REPORT: YES\r\n"),
       {"nodir\\report.txt"}, "No such file or directory"},
      {Config("2:*/*.* 300", "CREATE_FLAGS: YES\r\n"), {kFlag, kFlag}, "Is a FIFO, not written", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    if (c.posixOnly && UnderWine()) continue;
    ScratchDir node;
    node.Write("velt.cfg", c.config);
    node.Write("hist.dat", HistoryFromDescription(kTwoEvents));
    node.Write("netmail.tpl", kNetmailTemplate);
    node.Write("rep.tpl", kReportTemplate);
    if (c.posixOnly) {
      ASSERT_EQ(::mkfifo((node.path() / kFlag).c_str(), 0644), 0);
    }
    const RunResult r = RunIn(program(), node, {.captureStderr = true});
    EXPECT_EQ(WithoutPacketNumbers(r.out), Lost(c.lost));
    EXPECT_EQ(r.exitCode, 3);
    std::string expected;
    for (const std::string& name : c.lost) expected += "velt: " + Shown(name) + ": " + c.reason + "\r\n";
    if (UnderWine()) {
      // The reasons are the system's own messages: one line for each file.
      const std::string err = WithoutPacketNumbers(VeltLines(r.err));
      std::size_t lines = 0;
      for (std::size_t at = 0; (at = err.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
      EXPECT_EQ(lines, c.lost.size()) << err;
      EXPECT_EQ(err.rfind("velt: " + Shown(c.lost[0]) + ": ", 0), 0u) << err;
      EXPECT_NE(Shown(c.lost[0]).find('\\'), std::string::npos);
    } else {
      EXPECT_EQ(WithoutPacketNumbers(r.err), expected);
    }
  }
}

// A report that fails on its way: the run names it and ends with exit code
// 3, yesterday's report keeps every byte, and no temporary file is left.
TEST_P(Faults, AReportThatFailsHalfWayLeavesThePreviousOneWhole) {
  ASSERT_TRUE(HaveStrace()) << "strace is missing (bash scripts/install-deps.sh)";
  // 2000 events: a report of about 130 KB, written in two pieces.
  const std::string history = CloseSessions(2000, "2:5020/7");
  std::string yesterday;
  for (int i = 0; i < 400; ++i) yesterday += "yesterday's report, line " + std::to_string(i) + "\r\n";
  const std::string temp = (dir.path() / "report.txt.tmp").string();
  struct Case {
    std::string why;
    Program program;
  };
  const std::vector<Case> cases = {
      {"the file size limit reached after 64 KB", ThroughShell(program(), "trap '' XFSZ; ulimit -f 64")},
      {"no space left at the second write", Injected(program(), temp, "write,writev", "ENOSPC", 2)},
      {"its flush failing", FlushesFailing(program())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Program& p = c.program;
    Setup(Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\n"), history);
    dir.Write("report.txt", yesterday);
    RunOptions options;
    options.timeoutSeconds = 120;
    RunResult r = RunIn(p, dir, options);
    EXPECT_EQ(r.out, Lost({"report.txt"}));
    EXPECT_EQ(r.exitCode, 3);
    std::set<std::string> expected = kInputs;
    expected.insert("report.txt");
    EXPECT_EQ(Names(r.files), expected);
    EXPECT_EQ(r.files["report.txt"], yesterday);
  }
  // The same node with room: the report replaces yesterday's.
  RunResult whole = Run();
  EXPECT_EQ(whole.out, Banner());
  EXPECT_EQ(whole.exitCode, 1);
  EXPECT_EQ(ReportLines(whole.files["report.txt"]).size(), 2002u);
}

// ---- the table of disk faults ---------------------------------------------

// A small tmpfs mounted over a directory for the life of the object (root
// only); `ok` tells whether it could be mounted.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& options) : at_(at) {
    ok_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path at_;
  bool ok_ = false;
};

// Takes every free block of the file system under `dir` (a file named
// "filler"), or every free inode (empty files "filler1", "filler2", ...).
void FillBlocks(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}
void FillInodes(const fs::path& dir) {
  for (int i = 1;; ++i) {
    const int fd = ::open((dir / ("filler" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) break;
    ::close(fd);
  }
}

// The date of the real clock now, as a fixed clock's text: a run as another
// user than root goes by the real clock (the fixed clock's semaphore, made
// by root, is not that user's).
std::string RealClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

const std::string kYesterday = "yesterday's report\r\n";

// Each fault costs the files it hits and only those: they are named in the
// order the run gives them up, the run ends with exit code 3, yesterday's
// report stays whole when today's is lost, and every other file is as a
// clean run of the same node writes it.
TEST_P(Faults, EachDiskFaultLosesOnlyTheFilesItHits) {
  const std::string config =
      Config("2:*/*.* 300 YES out", "CREATE_FLAGS: YES\r\nREPORT: rep.tpl file report.txt\r\n");
  const std::string packet = "out\\????????.pkt";
  enum class Fault { kNoOutbound, kReadOnlyOutbound, kFullDisk, kNoInodes, kFlushFails };
  struct Row {
    std::string what;
    Fault fault;
    std::vector<std::string> lost;
    bool underWine;
  };
  const std::vector<Row> rows = {
      {"the outbound missing", Fault::kNoOutbound, {packet, packet}, true},
      {"the outbound read-only, the run as a user other than root", Fault::kReadOnlyOutbound, {packet, packet}, false},
      {"a full file system", Fault::kFullDisk, {packet, packet, "report.txt"}, true},
      {"a file system out of inodes", Fault::kNoInodes, {kFlag, packet, kFlag, packet, "report.txt"}, true},
      // The flag files stand, empty, though their flush failed.
      {"every flush failing", Fault::kFlushFails, {kFlag, packet, kFlag, packet, "report.txt"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (UnderWine() && !row.underWine) continue;  // Wine's prefix is root's alone
    ScratchDir cleanDir, node;
    std::optional<SmallDisk> disk;
    if (row.fault == Fault::kFullDisk || row.fault == Fault::kNoInodes) {
      disk.emplace(node.path(), row.fault == Fault::kFullDisk ? "size=1m,mode=0755" : "size=4m,nr_inodes=64,mode=0755");
      if (!disk->ok()) {
        std::cout << "[ SKIPPED  ] " << row.what
                  << ": a small file system needs root and a tmpfs mount (ENOSPC and EDQUOT at each write in "
                     "turn, ANoSpaceOrQuotaErrorAtEachWriteInTurnLosesThatFileAlone, cover writes that fail)\n";
        continue;
      }
    }
    RunOptions options;
    Program p = program();
    if (row.fault == Fault::kReadOnlyOutbound && ::geteuid() == 0) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) {
        std::cout << "[ SKIPPED  ] " << row.what << ": root, and no setpriv to run as another user\n";
        continue;
      }
      p.command.insert(p.command.begin(), {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/setpriv", "--reuid=65534",
                                           "--regid=65534", "--clear-groups"});
      options.clock = RealClockNow();
    }
    if (row.fault == Fault::kFlushFails) p = FlushesFailing(p);
    options.timeoutSeconds = 120;
    for (const ScratchDir* d : {&cleanDir, &node}) {
      d->Write("velt.cfg", config);
      d->Write("hist.dat", HistoryFromDescription(kTwoEvents, options.clock));
      d->Write("netmail.tpl", kNetmailTemplate);
      d->Write("rep.tpl", kReportTemplate);
      d->Write("report.txt", kYesterday);
      fs::create_directories(d->path() / "out");
    }
    // Both nodes open to the other user; the faulty one's outbound not
    // writable.
    if (row.fault == Fault::kReadOnlyOutbound) {
      for (const ScratchDir* d : {&cleanDir, &node}) {
        fs::permissions(d->path(), fs::perms::all);
        fs::permissions(d->path() / "out", fs::perms::all);
      }
    }
    const RunResult clean = RunIn(row.fault == Fault::kFlushFails ? program() : p, cleanDir, options);
    switch (row.fault) {
      case Fault::kNoOutbound: fs::remove(node.path() / "out"); break;
      case Fault::kReadOnlyOutbound:
        fs::permissions(node.path() / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
        break;
      case Fault::kFullDisk: FillBlocks(node.path()); break;
      case Fault::kNoInodes: FillInodes(node.path()); break;
      case Fault::kFlushFails: break;
    }
    ASSERT_EQ(clean.exitCode, 1) << clean.out;
    ASSERT_EQ(clean.out, Banner());
    ASSERT_EQ(PacketNames(clean.files, "out").size(), 2u);
    ASSERT_TRUE(clean.files.count(kFlag));

    const RunResult r = RunIn(p, node, options);
    ASSERT_FALSE(r.timedOut);
    // Under Wine the calls that make an empty flag file fail on a full disk
    // too, after the file is made: it stands, empty, and is given up, as
    // after a failed flush.
    std::vector<std::string> lost = row.lost;
    const bool wineFlags = UnderWine() && row.fault == Fault::kFullDisk;
    if (wineFlags) lost = {kFlag, packet, kFlag, packet, "report.txt"};
    EXPECT_EQ(WithoutPacketNumbers(r.out), Lost(lost));
    EXPECT_EQ(r.exitCode, 3);
    // What is left: the clean run's files without those lost.
    std::map<std::string, std::string> expected = clean.files, left = r.files;
    std::erase_if(left, [](const auto& f) { return f.first.rfind("filler", 0) == 0; });
    for (const std::string& name : lost) {
      if (name == packet) std::erase_if(expected, [](const auto& f) { return f.first.ends_with(".pkt"); });
      if (name == "report.txt") expected["report.txt"] = kYesterday;
      if (name == kFlag && row.fault != Fault::kFlushFails && !wineFlags) expected.erase(kFlag);
    }
    EXPECT_EQ(Comparable(left), Comparable(expected));
  }
}

// A disk that fails at one write, each write of a run in turn (a full disk,
// ENOSPC, and a spent quota, EDQUOT, from a preloaded library,
// support/write_faults.c, under Wine too): the file of
// that write alone is lost and named, yesterday's report stays whole when
// it is today's, and every other file is as a clean run writes it. The run
// writes the two packets and the report once each (a flag file is empty);
// a fourth write is never asked for, and with it the run is clean.
TEST_P(Faults, ANoSpaceOrQuotaErrorAtEachWriteInTurnLosesThatFileAlone) {
#ifdef VELT_UNDER_ASAN
  GTEST_SKIP() << "the preloaded library would come before AddressSanitizer's runtime";
#endif
  const std::string library = FaultsLibrary();
  if (library.empty()) GTEST_SKIP() << "the library that fails a write is not built";
  const std::string config =
      Config("2:*/*.* 300 YES out", "CREATE_FLAGS: YES\r\nREPORT: rep.tpl file report.txt\r\n");
  const std::string packet = "out\\????????.pkt";
  auto setUp = [&](const ScratchDir& d) {
    d.Write("velt.cfg", config);
    d.Write("hist.dat", HistoryFromDescription(kTwoEvents));
    d.Write("netmail.tpl", kNetmailTemplate);
    d.Write("rep.tpl", kReportTemplate);
    d.Write("report.txt", kYesterday);
    fs::create_directories(d.path() / "out");
  };
  ScratchDir cleanDir;
  setUp(cleanDir);
  const RunResult clean = RunIn(program(), cleanDir);
  ASSERT_EQ(clean.out, Banner());
  ASSERT_EQ(clean.exitCode, 1);
  const std::vector<std::string> writes = {packet, packet, "report.txt"};
  for (int error : {ENOSPC, EDQUOT}) {
    for (std::size_t n = 1; n <= writes.size() + 1; ++n) {
      SCOPED_TRACE(std::string(error == ENOSPC ? "ENOSPC" : "EDQUOT") + " at write " + std::to_string(n));
      ScratchDir node;
      setUp(node);
      const RunResult r = RunIn(
          ThroughShell(program(), "export LD_PRELOAD=\"$LD_PRELOAD:" + library + "\" VELT_FAIL_UNDER='" +
                                      fs::canonical(node.path()).string() + "' VELT_FAIL_AT=" + std::to_string(n) +
                                      " VELT_FAIL_ERRNO=" + std::to_string(error)),
          node, {.captureStderr = true});
      std::vector<std::string> lost;
      if (n <= writes.size()) lost.push_back(writes[n - 1]);
      EXPECT_EQ(WithoutPacketNumbers(r.out), Lost(lost));
      // The file's name and the system's reason on standard error.
      const std::string reason = UnderWine() ? "" : error == ENOSPC ? "No space left on device" : "Disk quota exceeded";
      const std::string err = WithoutPacketNumbers(VeltLines(r.err));
      if (lost.empty()) {
        EXPECT_EQ(err, "");
      } else if (UnderWine()) {
        EXPECT_EQ(err.rfind("velt: " + Shown(lost[0]) + ": ", 0), 0u) << err;
      } else {
        EXPECT_EQ(err, "velt: " + Shown(lost[0]) + ": " + reason + "\r\n");
      }
      EXPECT_EQ(r.exitCode, lost.empty() ? 1 : 3);
      std::map<std::string, std::string> expected = clean.files;
      if (n <= 2) {
        // The packet of that write: the first or the second warning.
        std::vector<std::string> packets = PacketNames(expected, "out");
        std::sort(packets.begin(), packets.end());
        expected.erase(packets[n - 1]);
      }
      if (n == 3) expected["report.txt"] = kYesterday;
      EXPECT_EQ(Comparable(r.files), Comparable(expected));
    }
  }
}

// A read of the history file that fails at one of its blocks (1 MiB each):
// the sessions before it are analysed as those of a history that ends
// there, "Not read to the end: " names the file, and the run ends with exit
// code 3. A failure of the very first read leaves the format unknown: a bad
// history file.
TEST_P(Faults, AHistoryReadErrorAtEachBlockKeepsTheSessionsBeforeIt) {
  ASSERT_TRUE(HaveStrace()) << "strace is missing (bash scripts/install-deps.sh)";
  // 25000 records: blocks at 0, 1 MiB and 2 MiB, the last one short. Pairs
  // of close sessions of 2:5020/7 in each block and across the first
  // boundary; every other record lies on another day.
  constexpr int kRecords = 25000;
  const std::map<int, std::string> pairs = {{0, "01"}, {10484, "02"}, {15000, "03"}, {20970, "04"}, {24998, "05"}};
  std::vector<std::string> lines(kRecords, "2:5020/9 T-3d08:00:00 10\n");
  for (const auto& [at, hour] : pairs) {
    lines[at] = "2:5020/7 T+" + hour + ":00:00 60\n";
    lines[at + 1] = "2:5020/7 T+" + hour + ":02:00 60\n";
  }
  std::string description;
  for (const std::string& l : lines) description += l;
  const std::string full = HistoryFromDescription(description);
  ASSERT_EQ(full.size(), 2u + 100u * kRecords);
  const std::string config = Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n");
  const std::string hist = (dir.path() / "hist.dat").string();
  struct Row {
    int read;         // the read that fails, from the first
    std::size_t end;  // the bytes of the history that count, the format's words included
  };
  const std::vector<Row> rows = {
      {2, 2 + 100 * ((1048576 - 2) / 100)},
      {3, 2 + 100 * ((2097152 - 2) / 100)},
      {4, full.size()},  // the read after the last block: everything read, the end not seen
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("read " + std::to_string(row.read) + " fails");
    // Wine answers a read at the end of a file without reading it.
    if (UnderWine() && row.end == full.size()) continue;
    Setup(config);
    dir.Write("hist.dat", full.substr(0, row.end));
    const RunResult cut = Run();
    ASSERT_EQ(cut.exitCode, 1);
    ASSERT_EQ(cut.out, Banner());
    fs::remove(dir.path() / "report.txt");
    dir.Write("hist.dat", full);
    RunOptions options;
    options.timeoutSeconds = 120;
    const RunResult r = RunIn(Injected(program(), hist, "read,pread64", "EIO", row.read), dir, options);
    EXPECT_EQ(r.out, Banner() + "Not read to the end: hist.dat\r\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Names(r.files), Names(cut.files));
    EXPECT_EQ(r.files.count("report.txt") ? r.files.at("report.txt") : "(none)", cut.files.at("report.txt"));
  }
  // The first read: the leading words of the format are not there to read,
  // and the failed read is told before the file is found bad.
  Setup(config);
  fs::remove(dir.path() / "report.txt");
  dir.Write("hist.dat", full);
  RunOptions withErrors;
  withErrors.captureStderr = true;
  const RunResult first = RunIn(Injected(program(), hist, "read,pread64", "EIO", 1), dir, withErrors);
  EXPECT_EQ(first.out, Banner() + "Not read to the end: hist.dat\r\nResult: FAIL - bad history file\r\n");
  EXPECT_EQ(first.exitCode, 4);
  if (program().name == "velt.exe") {
    EXPECT_EQ(VeltLines(first.err).rfind("velt: hist.dat: ", 0), 0u) << first.err;
  } else {
    EXPECT_EQ(first.err, "velt: hist.dat: Input/output error\r\n");
  }
  EXPECT_EQ(Names(first.files), kInputs);
}

// A read that fails within a large history (a bad sector at one byte, from a
// preloaded library) ends the reading there: the sessions before the failing
// block count, none after it do.
TEST_P(Faults, AHistoryReadErrorInALargeFileKeepsTheSessionsBeforeIt) {
#ifdef VELT_UNDER_ASAN
  GTEST_SKIP() << "the preloaded library would come before AddressSanitizer's runtime";
#endif
  const std::string library = FaultsLibrary();
  if (library.empty()) GTEST_SKIP() << "the library that fails a read is not built";
  // 40 MB of records, every one of another day but pairs of close sessions
  // of 2:5020/7 at each ten megabytes.
  constexpr int kRecords = 400000;
  std::string filler = HistoryFromDescription("2:5020/9 T-3d08:00:00 10\n").substr(2);
  std::string full = HistoryFromDescription("2:5020/9 T-3d08:00:00 10\n").substr(0, 2);
  full.reserve(2 + 100u * kRecords);
  for (int i = 0; i < kRecords; ++i) full += filler;
  const std::vector<int> pairs = {10, 100000, 200000, 300000, 399990};
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const std::string hour = "0" + std::to_string(p + 1);
    const std::string two = HistoryFromDescription("2:5020/7 T+" + hour + ":00:00 60\n2:5020/7 T+" + hour + ":02:00 60\n");
    full.replace(2 + 100u * pairs[p], 200, two.substr(2));
  }
  const std::string config = Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n");
  for (const std::size_t failAt : {std::size_t{2} + 100u * 250000 + 37, std::size_t{2} + 100u * 350000}) {
    SCOPED_TRACE("the byte at " + std::to_string(failAt) + " cannot be read");
    Setup(config);
    dir.Write("hist.dat", full.substr(0, failAt));
    const RunResult cut = Run();
    ASSERT_EQ(cut.exitCode, 1);
    fs::remove(dir.path() / "report.txt");
    dir.Write("hist.dat", full);
    RunOptions options;
    options.timeoutSeconds = 120;
    const RunResult r = RunIn(ThroughShell(program(), "export LD_PRELOAD=\"$LD_PRELOAD:" + library +
                                                          "\" VELT_FAIL_UNDER='" + fs::canonical(dir.path()).string() +
                                                          "' VELT_FAIL_READ_AT=" + std::to_string(failAt)),
                              dir, options);
    EXPECT_EQ(r.out, Banner() + "Not read to the end: hist.dat\r\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.files.count("report.txt") ? r.files.at("report.txt") : "(none)", cut.files.at("report.txt"));
  }
}

// ---- templates that cannot be read ----------------------------------------

TEST_P(Faults, WarningTemplateMissingOrADirectoryGivesWarningsWithoutBody) {
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "missing");
    Setup(Config("2:*/*.* 300 YES out"));
    fs::remove(dir.path() / "netmail.tpl");
    if (directory) fs::create_directories(dir.path() / "netmail.tpl");
    fs::create_directories(dir.path() / "out");
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> packets = PacketNames(r.files, "out");
    ASSERT_EQ(packets.size(), 2u);
    std::set<std::string> expected = {"velt.cfg", "hist.dat", "rep.tpl", packets[0], packets[1]};
    EXPECT_EQ(Names(r.files), expected);
    for (const std::string& name : packets) {
      auto p = DecodePacket(r.files.at(name));
      ASSERT_TRUE(p) << name;
      EXPECT_TRUE(MessageBody(*p).empty()) << name;
      EXPECT_TRUE(CompleteWarning(r.files.at(name))) << name;
    }
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "netmail.tpl");
  }
}

TEST_P(Faults, ReportTemplateMissingOrADirectoryGivesAnEmptyReport) {
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "missing");
    Setup(Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\n"));
    fs::remove(dir.path() / "rep.tpl");
    if (directory) fs::create_directories(dir.path() / "rep.tpl");
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    std::set<std::string> expected = {"velt.cfg", "hist.dat", "netmail.tpl", "report.txt"};
    EXPECT_EQ(Names(r.files), expected);
    EXPECT_EQ(r.files.at("report.txt"), "");
    fs::remove_all(dir.path() / "rep.tpl");
    fs::remove(dir.path() / "report.txt");
  }
}

// ---- history files --------------------------------------------------------

TEST_P(Faults, HistoryMissingUnreadableOrADirectoryIsABadHistoryFile) {
  std::vector<std::string> cases = {"missing", "directory"};
  // Permission bits do not stop root (the CI runs as root).
  if (::geteuid() != 0) cases.push_back("unreadable");
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Setup(Config("2:*/*.* 300 YES out",
                 "CREATE_FLAGS: YES\r\nREPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n"));
    fs::create_directories(dir.path() / "out");
    fs::remove(dir.path() / "hist.dat");
    if (c == "directory") fs::create_directories(dir.path() / "hist.dat");
    if (c == "unreadable") {
      dir.Write("hist.dat", HistoryFromDescription(kTwoEvents));
      fs::permissions(dir.path() / "hist.dat", fs::perms::none);
    }
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + "Result: FAIL - bad history file\r\n");
    EXPECT_EQ(r.exitCode, 4);
    std::set<std::string> expected = {"velt.cfg", "netmail.tpl", "rep.tpl"};
    if (c == "unreadable") expected.insert("hist.dat");
    EXPECT_EQ(Names(r.files), expected);
    fs::remove_all(dir.path() / "hist.dat");
  }
}

// The event lines of a text report made with kReportTemplate.
std::vector<std::string> ReportLines(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find("\r\n", start);
    if (end == std::string::npos) end = report.size();
    lines.push_back(report.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The header line of kReportTemplate: the B field is six columns wide.
std::string ReportHeader(std::size_t events) {
  char header[64];
  std::snprintf(header, sizeof header, "Report 22/12/2026 events %-6zu", events);
  return header;
}

TEST_P(Faults, HistoryGrowingWhileReadGivesNoPhantomSession) {
  // A second process appends records in two pieces each while the program
  // reads. Whatever the timing, the program sees a prefix of the final file,
  // and its report must be the report of the first k complete records: the
  // events of one node come in file order, so its event lines are a prefix of
  // those of the finished file. A torn record read over its predecessor
  // would repeat that session: an event line that the finished file lacks.
  constexpr int kRecords = 3000, kFirst = 40;
  const std::string full = HistoryFromDescription(CloseSessions(kRecords - 1, "2:5020/7"));
  ASSERT_EQ(full.size(), 2u + 100u * kRecords);
  const std::string config = Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\n");

  Setup(config);
  dir.Write("hist.dat", full);
  RunResult whole = Run();
  ASSERT_EQ(whole.exitCode, 1);
  const std::vector<std::string> all = ReportLines(whole.files.at("report.txt"));
  ASSERT_EQ(all.size(), 1u + (kRecords - 1) + 1u);
  ASSERT_EQ(all.front(), ReportHeader(kRecords - 1));

  std::set<std::size_t> seen;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(dir.path() / "report.txt");
    dir.Write("hist.dat", full.substr(0, 2 + 100 * kFirst));
    const fs::path hist = dir.path() / "hist.dat";
    pid_t appender = ::fork();
    if (appender == 0) {
      int fd = ::open(hist.c_str(), O_WRONLY | O_APPEND);
      for (int k = kFirst; k < kRecords; ++k) {
        const char* record = full.data() + 2 + 100 * k;
        // Most of the time goes by between the two pieces of a record: the
        // address, then the rest.
        if (::write(fd, record, 8) != 8) ::_exit(1);
        ::usleep(50);
        if (::write(fd, record + 8, 92) != 92) ::_exit(1);
      }
      ::_exit(0);
    }
    // The program starts a little later each round, so that its reads meet
    // the file at other moments of the appending.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + 25 * round));
    RunResult r = Run();
    int status = 0;
    ::waitpid(appender, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    std::set<std::string> expected = kInputs;
    expected.insert("report.txt");
    EXPECT_EQ(Names(r.files), expected);
    const std::vector<std::string> lines = ReportLines(r.files.at("report.txt"));
    ASSERT_GE(lines.size(), 2u + (kFirst - 1));
    const std::size_t events = lines.size() - 2;
    EXPECT_EQ(lines.front(), ReportHeader(events));
    for (std::size_t i = 1; i <= events; ++i) ASSERT_EQ(lines[i], all[i]) << "event line " << i;
    EXPECT_EQ(lines.back(), "End");
    seen.insert(events);
  }
  // Not an assertion on timing: only shown, to tell how much of the file
  // the reads met.
  std::string counts;
  for (std::size_t n : seen) {
    counts += ' ';
    counts += std::to_string(n);  // appended apart: g++ 12 -O3 warns falsely on " " + text
  }
  RecordProperty("events_seen", counts);
}

// ---- packet names ------------------------------------------------------------

std::string PacketFileName(int second, int hundredths) {
  return TextToLower866(Hex32(PacketNumberAt(2026, 12, 22, 10, 0, second, hundredths))).str();
}

TEST_P(Faults, TakenPacketNamesAreSkippedAndLeftUntouched) {
  // Every name the fixed clock gives in its first second is taken: by files
  // and, for odd hundredths, by directories; every temporary name of the
  // second after it is taken by a file too, as a killed run leaves one:
  // those the run removes before it writes.
  Setup(Config("2:*/*.* 300 YES out"));
  std::map<std::string, std::string> taken;
  std::set<std::string> takenDirs, leftTemporaries;
  for (int h = 0; h < 100; ++h) {
    const std::string pkt = "out/" + PacketFileName(0, h) + ".pkt";
    if (h % 2 == 0) {
      taken[pkt] = "precious " + pkt;
    } else {
      takenDirs.insert(pkt);
      fs::create_directories(dir.path() / pkt);
    }
    const std::string tmp = "out/" + PacketFileName(1, h) + ".tmp";
    leftTemporaries.insert(tmp);
    dir.Write(tmp, "left by a killed run " + tmp);
  }
  for (const auto& [name, bytes] : taken) dir.Write(name, bytes);
  RunResult r = Run();
  for (const std::string& tmp : leftTemporaries) EXPECT_FALSE(r.files.count(tmp)) << tmp;
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> fresh;
  for (const auto& [name, bytes] : r.files) {
    if (auto it = taken.find(name); it != taken.end()) {
      EXPECT_EQ(bytes, it->second) << name;
    } else if (!kInputs.count(name)) {
      fresh.push_back(name);
    }
  }
  for (const auto& [name, bytes] : taken) EXPECT_TRUE(r.files.count(name)) << name;
  for (const std::string& d : takenDirs) EXPECT_TRUE(fs::is_directory(dir.path() / d) && fs::is_empty(dir.path() / d));
  ASSERT_EQ(fresh.size(), 2u);
  for (const std::string& name : fresh) {
    EXPECT_TRUE(name.ends_with(".pkt")) << name;
    EXPECT_FALSE(takenDirs.count(name)) << name;
    EXPECT_TRUE(CompleteWarning(r.files.at(name))) << name;
  }
}

TEST_P(Faults, SecondRunWithTheSameClockLeavesTheFirstRunsPacketsUntouched) {
  Setup(Config("2:*/*.* 300 YES out"), CloseSessions(3, "2:5020/7"));
  fs::create_directories(dir.path() / "out");
  RunResult first = Run();
  ASSERT_EQ(first.exitCode, 1);
  const std::vector<std::string> firstPackets = PacketNames(first.files, "out");
  ASSERT_EQ(firstPackets.size(), 3u);
  RunResult second = Run();
  EXPECT_EQ(second.out, Banner());
  EXPECT_EQ(second.exitCode, 1);
  for (const std::string& name : firstPackets) EXPECT_EQ(second.files.at(name), first.files.at(name)) << name;
  const std::vector<std::string> all = PacketNames(second.files, "out");
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(second.files.size(), kInputs.size() + 6u);
  for (const std::string& name : all) EXPECT_TRUE(CompleteWarning(second.files.at(name))) << name;
}

// ---- memory -------------------------------------------------------------------

TEST_P(Faults, MemoryRunningOutGivesTheOutOfMemoryReport) {
#ifdef VELT_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#endif
  if (UnderWine()) GTEST_SKIP() << "Wine needs more address space than the limit leaves";
  // The program needs about 6 MB; the limit leaves it 32 MB in all.
  struct Case {
    std::string why;
    std::string history;
  };
  std::vector<Case> cases;
  {
    // 700000 events of one node: the event list's growth past 524288 events
    // asks for 32 MB at once.
    std::string h = histfile::Header(HistoryFormat::k64);
    const std::int32_t midnight = MidnightOf(kFixedClock);
    histfile::Entry e;
    e.address = {2, 5020, 7, 0};
    for (int i = 0; i < 700001; ++i) {
      e.start = midnight + i % 80000;  // all within the report day
      h += histfile::Record(HistoryFormat::k64, e);
    }
    cases.push_back({"while events are stored", h});
    // 300000 nodes of one session each: about 45 MB of sessions.
    h = histfile::Header(HistoryFormat::k64);
    for (int i = 0; i < 300000; ++i) {
      e.address = {2, static_cast<std::int16_t>(i / 30000 + 1), static_cast<std::int16_t>(i % 30000), 0};
      e.start = midnight + 3600;
      h += histfile::Record(HistoryFormat::k64, e);
    }
    cases.push_back({"while sessions are stored", h});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Setup(Config("2:*/*.* 300", "REPORT: rep.tpl file report.txt\r\n"));
    dir.Write("hist.dat", c.history);
    RunResult r = RunIn(ThroughShell(program(), "ulimit -v 32768"), dir);
    const std::string head = Banner() + "Exception EOutOfMemory in module " + program().name + " at ";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string rest = r.out.substr(head.size());
    ASSERT_EQ(rest.size(), 8u + std::string(".\r\nOut of memory.").size()) << rest;
    EXPECT_EQ(rest.substr(0, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << rest;
    EXPECT_EQ(rest.substr(8), ".\r\nOut of memory.");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Names(r.files), kInputs);
  }
}

// ---- two copies at once, and kills ---------------------------------------------

TEST_P(Faults, TwoCopiesWritingIntoOneOutboundLoseNoPacket) {
  // Both copies start at the same fixed moment, so they draw the same packet
  // numbers: every clash must end in a new number, never in a replaced file.
  ScratchDir second, outbound;
  std::string outPath = outbound.path().string();
  const ScratchDir* dirs[2] = {&dir, &second};
  const std::string nodes[2] = {"2:5020/11", "2:5020/22"};
  for (int k = 0; k < 2; ++k) {
    dirs[k]->Write("velt.cfg", Config("2:*/*.* 300 YES " + outPath));
    dirs[k]->Write("hist.dat", HistoryFromDescription(CloseSessions(300, nodes[k])));
    dirs[k]->Write("netmail.tpl", kNetmailTemplate);
  }
  StartedRun runs[2];
  for (int k = 0; k < 2; ++k) runs[k] = Start(program().command, *dirs[k], {.clock = kFastClock});
  for (int k = 0; k < 2; ++k) {
    RunResult r = Finish(runs[k]);
    EXPECT_FALSE(r.timedOut) << k;
    EXPECT_EQ(r.exitCode, 1) << k;
    EXPECT_EQ(r.out, Banner()) << k;
    EXPECT_EQ(r.files.size(), 3u) << k;  // nothing beside the inputs
  }
  const auto files = outbound.Files();
  const std::vector<std::string> packets = PacketNames(files);
  EXPECT_EQ(packets.size(), 600u);
  EXPECT_EQ(files.size(), 600u);  // no temporary file left
  // Every event of both copies once: node and event number from the body.
  std::set<std::string> warnings;
  for (const std::string& name : packets) {
    auto p = DecodePacket(files.at(name));
    ASSERT_TRUE(p && CompleteWarning(files.at(name))) << name;
    std::vector<std::string> body = MessageBody(*p);
    ASSERT_EQ(body.size(), 3u) << name;
    warnings.insert(body[0] + " for " + body[1].substr(0, 17));
  }
  for (int k = 0; k < 2; ++k) {
    for (int b = 0; b < 300; ++b) {
      char line[64];
      std::snprintf(line, sizeof line, "Warning %-6d for %-17s", b, (nodes[k] + ".0").c_str());
      EXPECT_TRUE(warnings.count(line)) << line;
    }
  }
  EXPECT_EQ(warnings.size(), 600u);
}

TEST_P(Faults, KilledWhileWritingWarningsLeavesOnlyCompletePackets) {
  if (UnderWine()) GTEST_SKIP() << "a kill of the Wine process tree leaves Wine's own state behind";
  Setup(Config("2:*/*.* 300 YES out"), CloseSessions(300, "2:5020/7"));
  fs::create_directories(dir.path() / "out");
  const RunOptions fast = {.clock = kFastClock};
  // One whole run first, to learn how long the warnings take here.
  const auto began = std::chrono::steady_clock::now();
  RunResult whole = Run(fast);
  ASSERT_FALSE(whole.timedOut);
  ASSERT_EQ(whole.exitCode, 1);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_EQ(PacketNames(dir.Files(), "out").size(), 300u);

  std::random_device seed;
  const unsigned s = seed();
  SCOPED_TRACE("seed " + std::to_string(s));
  std::mt19937 random(s);
  std::uniform_int_distribution<long long> moment(0, span.count());
  std::size_t before = 300;
  for (int round = 0; round < 8; ++round) {
    const long long at = moment(random);
    SCOPED_TRACE("killed after " + std::to_string(at) + " us");
    StartedRun run = Start(program().command, dir, fast);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    run.Kill();
    RunResult killed = Finish(run);
    EXPECT_FALSE(killed.timedOut);
    const auto& files = killed.files;
    std::size_t packets = 0;
    for (const auto& [name, bytes] : files) {
      if (kInputs.count(name)) continue;
      ASSERT_EQ(name.rfind("out/", 0), 0u) << name;
      if (name.ends_with(".pkt")) {
        ++packets;
        EXPECT_TRUE(CompleteWarning(bytes)) << name;
      } else {
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
      }
    }
    EXPECT_GE(packets, before);
    EXPECT_LE(packets, before + 300);
    before = packets;
    for (const std::string& in : kInputs) EXPECT_TRUE(files.count(in)) << in;
  }
}

// ---- a name taken between the test and the creation -----------------------------

// A clock that moves on by one hundredth at every reading.
int g_readings = 0;
platform::ClockReading SteppingClock() {
  const int ms = 10 * g_readings++;
  return {2026, 12, 22, 10, 0, ms / 1000 % 60, ms % 1000};
}

TEST(PacketNameRace, NameTakenAfterTheTestIsSkippedAndLeftUntouched) {
  // Another process takes the names while the packet is being made: the body
  // step (which runs after the existence test, before the file is created)
  // creates every name that the clock gave or will give next.
  for (Flavour flavour : {Flavour::kW32, Flavour::kOs2}) {
    ScratchDir d;
    fs::create_directories(d.path() / "out");
    g_readings = 0;
    platform::SetClockSource(&SteppingClock);
    std::set<std::string> taken;
    OutgoingMessage m;
    m.outboundDir = ShortText((d.path() / "out").string());
    m.areaName = "NETMAIL";
    m.originText = "My node";
    PacketClock clock;
    WriteNetmailPacket(flavour, clock, m, [&](const PacketLineWriter& writeLine) {
      for (int r = 0; r < g_readings + 4; ++r) {
        const int ms = 10 * r;
        std::string name = TextToLower866(Hex32(PacketNumberAt(2026, 12, 22, 10, 0, ms / 1000, ms % 1000 / 10))).str();
        WriteFileBytes(d.path() / "out" / (name + ".pkt"), "taken");
        taken.insert("out/" + name + ".pkt");
      }
      writeLine("body");
    });
    platform::SetClockSource(nullptr);
    const auto files = d.Files();
    std::vector<std::string> fresh;
    for (const auto& [name, bytes] : files) {
      if (taken.count(name)) {
        EXPECT_EQ(bytes, "taken") << name;
      } else {
        fresh.push_back(name);
      }
    }
    EXPECT_EQ(files.size(), taken.size() + 1);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(fresh[0].ends_with(".pkt")) << fresh[0];
    auto p = DecodePacket(files.at(fresh[0]));
    ASSERT_TRUE(p);
    EXPECT_EQ(MessageBody(*p), std::vector<std::string>{"body"});
  }
}

}  // namespace
}  // namespace velt::test
