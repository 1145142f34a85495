// The Windows programs under Wine: what only they do. velt.exe: native paths
// with a drive letter and backslashes, CP866 file names that reach the disk
// as the same names the Linux build gives them, a read-only history file,
// and the fixed clock that every scenario of velt.exe relies on. The tools:
// any file name from the wide command line, wildcards, and Cyrillic that
// reads right in a console. The oracle is the Linux build run on the same
// input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/cp866.h"
#include "support/e2e.h"

namespace velt::test {
namespace {
namespace fs = std::filesystem;

// velt.exe when the environment names one; otherwise a stand-in whose
// scenarios skip, so that they show up in every run of the suite.
std::vector<Program> WindowsProgram() {
  for (const Program& p : ProgramsUnderTest()) {
    if (p.name == "velt.exe") return {p};
  }
  return {{"velt.exe", Flavour::kW32, {}}};
}

// A UTF-8 text in code page 866, as a sysop's editor would save velt.cfg.
std::string Cp866(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int b = 0x80;
    while (b <= 0xFF && platform::Cp866ToUnicode(static_cast<unsigned char>(b)) != cp) ++b;
    if (b > 0xFF) throw std::runtime_error("no CP866 form for " + utf8);
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// The Windows name of a Linux path, through Wine's drive Z:.
std::string DriveZ(const fs::path& p) {
  std::string name = "Z:" + Cp866(p.string());
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

std::string Template(const std::string& title) {
  return TemplateText(title + " @AAAAAAAAA events @BB pause @CCCC",
                      "@DDDDDDDDDDDDDD @EEEEEEE @FFFFFFF @GGGGGGG @HHHHHHH @IIIII", "end of " + title);
}

// Two nodes that come back too soon, one of them twice.
const char* const kHistory =
    "2:5020/7 T+08:00:00 60\n"
    "2:5020/7 T+08:02:00 60\n"
    "2:5020/7 T+08:03:30 30\n"
    "2:463/68.2 T+09:00:00 100\n"
    "2:463/68.2 T+09:02:00 10\n";

std::string Config(const std::string& history, const std::string& rule, const std::string& report) {
  return ConfigText({.path = history,
                     .rules = "ASSHOLE: " + rule + "\r\n",
                     .extra = "REPORT: " + report + "\r\nREPORT_TIME: 300\r\nCREATE_FLAGS: YES\r\n"});
}

bool IsPacketName(const std::string& path) {
  std::string base = fs::path(path).filename().string();
  if (base.size() != 12 || !base.ends_with(".pkt")) return false;
  for (int i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(base[i]))) return false;
  }
  return true;
}

// A packet by the fields that do not depend on the clock.
std::string PacketShown(const std::string& bytes) {
  auto d = DecodePacket(bytes);
  if (!d) return "undecodable";
  std::string shown = std::to_string(d->origZone) + ":" + std::to_string(d->origNet) + "/" +
                      std::to_string(d->origNode) + "." + std::to_string(d->origPoint) + " -> " +
                      std::to_string(d->destZone) + ":" + std::to_string(d->destNet) + "/" +
                      std::to_string(d->destNode) + "." + std::to_string(d->destPoint) + " pwd " +
                      d->password + "\n";
  const pktlist::Message& m = d->messages[0];
  shown += m.fromName + " -> " + m.toName + ": " + m.subject + "\n";
  for (const std::string& line : m.lines) {
    if (line.rfind("\x01MSGID", 0) != 0) shown += line + "\n";
  }
  return shown;
}

// The files of a run in a form that two runs can share. Packet names come
// from the clock, and packets of runs that follow each other interleave by
// name, so a directory's packets count as a set of their shown contents.
std::map<std::string, std::string> Comparable(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  std::map<std::string, std::vector<std::string>> packets;
  for (const auto& [name, bytes] : files) {
    if (IsPacketName(name)) {
      packets[fs::path(name).parent_path().string()].push_back(PacketShown(bytes));
    } else {
      out[name] = bytes;
    }
  }
  for (auto& [dir, shown] : packets) {
    std::sort(shown.begin(), shown.end());
    for (std::size_t i = 0; i < shown.size(); ++i) out[dir + "/packet " + std::to_string(i + 1)] = shown[i];
  }
  return out;
}

class WindowsProgramTest : public EndToEnd {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("VELT_WINE_EXE");
    if (!exe || !*exe) GTEST_SKIP() << "VELT_WINE_EXE does not name a velt.exe to run under Wine";
  }

  // Lays out the same node directory for velt.exe (in dir) and for velt (in
  // posixDir): the inputs, and the directories the configuration names.
  void LayOut(const std::map<std::string, std::string>& inputs, const std::vector<std::string>& dirs) {
    for (const ScratchDir* d : {&dir, &posixDir}) {
      for (const auto& [name, bytes] : inputs) d->Write(name, bytes);
      for (const std::string& sub : dirs) fs::create_directories(d->path() / sub);
    }
  }

  // Runs velt with its configuration and expects velt.exe, run with its own,
  // to leave the same console output, exit code and files.
  RunResult ExpectSameAsPosix(const std::string& exeConfig, const std::string& posixConfig) {
    dir.Write("velt.cfg", exeConfig);
    posixDir.Write("velt.cfg", posixConfig);
    RunResult posix = RunIn(ProgramNamed("velt"), posixDir);
    RunResult exe = Run();
    EXPECT_FALSE(exe.timedOut);
    EXPECT_EQ(exe.out, posix.out);
    EXPECT_EQ(exe.exitCode, posix.exitCode);
    auto exeFiles = Comparable(exe.files);
    auto posixFiles = Comparable(posix.files);
    exeFiles.erase("velt.cfg");
    posixFiles.erase("velt.cfg");
    EXPECT_EQ(exeFiles, posixFiles);
    return posix;
  }

  ScratchDir posixDir;
};

INSTANTIATE_TEST_SUITE_P(Programs, WindowsProgramTest, ::testing::ValuesIn(WindowsProgram()),
                         ProgramTestName);

// The run the scenarios below vary: the report, three warnings, two flags.
TEST_P(WindowsProgramTest, OracleRunFindsTheEventsOfBothNodes) {
  LayOut({{"hist.dat", HistoryFromDescription(kHistory)},
          {"rep.tpl", Template("Day")},
          {"netmail.tpl", Template("Warning")}},
         {"out", "reports"});
  const std::string cfg = Config("hist.dat", "2:*/*.* 300 YES out", "rep.tpl file reports\\day.txt");
  RunResult r = ExpectSameAsPosix(cfg, cfg);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(PacketNames(r.files, "out").size(), 3u);
  EXPECT_EQ(r.files.count("024SS007.00") + r.files.count("020EF024.02"), 2u);
  EXPECT_NE(r.files["reports/day.txt"].find("events 3 "), std::string::npos) << r.files["reports/day.txt"];
}

TEST_P(WindowsProgramTest, DriveLetterAndBackslashPathsNameTheSameFiles) {
  LayOut({{"data/hist.dat", HistoryFromDescription(kHistory)},
          {"tpl/rep.tpl", Template("Day")},
          {"netmail.tpl", Template("Warning")}},
         {"out", "reports"});
  struct Case {
    const char* what;
    std::string history, outbound, report;
  };
  const std::vector<Case> cases = {
      {"absolute, drive Z:", DriveZ(dir.path() / "data" / "hist.dat"), DriveZ(dir.path() / "out"),
       DriveZ(dir.path() / "tpl" / "rep.tpl") + " file " + DriveZ(dir.path() / "reports" / "day.txt")},
      {"absolute, outbound with its backslash", DriveZ(dir.path() / "data" / "hist.dat"),
       DriveZ(dir.path() / "out") + "\\", "tpl\\rep.tpl pkt " + DriveZ(dir.path() / "reports") + "\\"},
      {"relative to the working directory", "data\\hist.dat", "out\\", "tpl\\rep.tpl pkt reports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const ScratchDir* d : {&dir, &posixDir}) {
      for (const char* sub : {"out", "reports"}) {
        fs::remove_all(d->path() / sub);
        fs::create_directories(d->path() / sub);
      }
    }
    // velt has no drive Z:; it runs the same node with relative names.
    const bool file = c.report.find(" file ") != std::string::npos;
    const std::string posixReport = file ? "tpl\\rep.tpl file reports\\day.txt" : "tpl\\rep.tpl pkt reports";
    ExpectSameAsPosix(Config(c.history, "2:*/*.* 300 YES " + c.outbound, c.report),
                      Config("data\\hist.dat", "2:*/*.* 300 YES out", posixReport));
    EXPECT_EQ(PacketNames(dir.Files(), "out").size(), 3u);
  }
}

TEST_P(WindowsProgramTest, CyrillicFileNamesReachTheDiskAsTheLinuxBuildGivesThem) {
  // Every row of CP866 letters, the box-drawing block and the last row.
  const std::string history = "история.dat";
  const std::string tpl = "шаблон№1╬.tpl";
  const std::string outbound = "Исходящие";
  const std::string reports = "Отчёты";
  LayOut({{history, HistoryFromDescription(kHistory)},
          {tpl, Template("Журнал")},
          {"netmail.tpl", Template("Предупреждение")}},
         {outbound, reports, "Почта"});
  struct Case {
    const char* what;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"report file in a Cyrillic directory", tpl + " file " + reports + "\\отчёт.txt"},
      {"report packet into a Cyrillic outbound", tpl + " pkt Почта"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cfg = Cp866(Config(history, "2:*/*.* 300 YES " + outbound, c.report));
    ExpectSameAsPosix(cfg, cfg);
  }
  // The names on the Linux side are the UTF-8 forms of the CP866 names.
  auto files = dir.Files();
  EXPECT_EQ(PacketNames(files, outbound).size(), 6u);
  EXPECT_EQ(PacketNames(files, "Почта").size(), 1u);
  EXPECT_TRUE(files.count(reports + "/отчёт.txt"));
  EXPECT_TRUE(files.count(history));
}

// The mailer keeps its history file; a sysop may make it read-only. It is
// read all the same, and left as it was. Run by root, the system grants
// write access to any file, so there this shows only the normal outcome; run
// by an ordinary user, an open that asked for write access would fail here.
TEST_P(WindowsProgramTest, ReadOnlyHistoryFileIsRead) {
  const std::string history = HistoryFromDescription(kHistory);
  LayOut({{"hist.dat", history}, {"rep.tpl", Template("Day")}}, {});
  for (const ScratchDir* d : {&dir, &posixDir}) {
    fs::permissions(d->path() / "hist.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  const std::string cfg = Config("hist.dat", "2:*/*.* 300", "rep.tpl file report.txt");
  ExpectSameAsPosix(cfg, cfg);
  EXPECT_EQ(dir.Read("hist.dat"), history);
  EXPECT_NE(dir.Read("report.txt").find("events 3 "), std::string::npos) << dir.Read("report.txt");
}

// Every scenario of velt.exe runs under the fixed clock, which libfaketime
// alone does not give a 32-bit Wine. The report day, the report's date and
// the events all follow the clock; on the real clock this fails (the
// Windows stage shows that it does).
TEST_P(WindowsProgramTest, FixedClockHoldsForVeltExe) {
  for (const std::string& clock : {std::string(kFixedClock), std::string("2027-06-15 09:30:00")}) {
    SCOPED_TRACE(clock);
    dir.Write("hist.dat", HistoryFromDescription(kHistory, clock));
    dir.Write("rep.tpl", Template("Day"));
    dir.Write("velt.cfg", Config("hist.dat", "2:*/*.* 300", "rep.tpl file report.txt"));
    RunOptions options;
    options.clock = clock;
    RunResult r = Run(options);
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    const std::string date = clock.substr(8, 2) + "/" + clock.substr(5, 2) + "/" + clock.substr(0, 4);
    EXPECT_EQ(dir.Read("report.txt").rfind("Day " + date + " events 3 ", 0), 0u) << dir.Read("report.txt");
  }
}

// ---- the companion tools -----------------------------------------------------

// Text as a Windows program writes it through the C runtime: LF as CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// What a terminal shows of the output: without Wine's console control
// sequences (ESC [ ... letter) and carriage returns.
std::string TerminalText(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
    } else if (raw[i] != '\r') {
      out += raw[i];
    }
  }
  return out;
}

// A Cyrillic name within code page 866, and one far outside it and outside
// every ANSI code page of the Windows that shows it.
const std::string kCyrillicName = "история";
const std::string kAnyName = "Ω 日本 ☃";

class WindowsTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [var, exe] : {std::pair{"VELT_WINE_HISTLIST", &histlist}, std::pair{"VELT_WINE_PKTLIST", &pktlist}}) {
      const char* value = std::getenv(var);
      if (!value || !*value) GTEST_SKIP() << var << " does not name a Windows tool to run under Wine";
      *exe = value;
    }
  }

  // The Windows tool under Wine, with a UTF-8 locale, so that Wine hands its
  // arguments on as the characters they are.
  static Program Exe(const std::string& exe, const std::vector<std::string>& args) {
    Program p{fs::path(exe).filename().string(), Flavour::kW32, {"wine", exe}};
    p.command.insert(p.command.end(), args.begin(), args.end());
    return p;
  }
  static Program Linux(const std::string& tool, const std::vector<std::string>& args) {
    Program p{fs::path(tool).filename().string(), Flavour::kW32, {tool}};
    p.command.insert(p.command.end(), args.begin(), args.end());
    return p;
  }
  RunResult RunExe(const std::string& exe, const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}};
    return RunIn(Exe(exe, args), dir, options);
  }

  // Runs the tool with a terminal as its console, as in a console window,
  // and returns what the terminal shows.
  std::string RunInConsole(const std::string& exe, const std::vector<std::string>& args) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;  // no line of a listing wraps
    std::vector<std::string> command = Exe(exe, args).command;
    const std::string preload = FixedClockPreload(command);
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int tty = ::open(slave.c_str(), O_RDWR);
      if (tty < 0) ::_exit(127);
      ::ioctl(tty, TIOCSWINSZ, &size);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(master);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::setenv("LD_PRELOAD", preload.c_str(), 1);
      ::setenv("FAKETIME", (std::string("@") + kFixedClock).c_str(), 1);
      ::unsetenv("FAKETIME_SHARED");
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the tool did not end within a minute";
        ::kill(-pid, SIGKILL);
        break;
      }
      pollfd pfd{master, POLLIN, 0};
      if (::poll(&pfd, 1, 500) > 0) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // every end of the terminal is closed
        shown.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return TerminalText(shown);
  }

  std::string histlist, pktlist;
  ScratchDir dir;
};

TEST_F(WindowsTools, HistoryFileOfAnyNameIsListedAsOnLinux) {
  const std::string history = HistoryFromDescription(kHistory);
  dir.Write(kCyrillicName + ".dat", history);
  dir.Write(kAnyName + ".dat", history);
  // A configuration of any name, whose PATH: names the history in CP866.
  dir.Write("настройки " + kAnyName + ".cfg", Cp866("PATH: " + kCyrillicName + ".dat\r\nDAY: 0\r\n"));
  const std::vector<std::vector<std::string>> cases = {
      {kCyrillicName + ".dat"},
      {kAnyName + ".dat"},
      {"--taken", "--cfg", "настройки " + kAnyName + ".cfg"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    RunResult linux = RunIn(Linux(VELT_HISTLIST_PATH, args), dir);
    RunResult exe = RunExe(histlist, args);
    EXPECT_EQ(linux.exitCode, 0) << linux.out;
    EXPECT_EQ(exe.exitCode, 0);
    EXPECT_EQ(exe.out, WithCrLf(linux.out));
    EXPECT_NE(linux.out.find("5 of 5 records taken"), std::string::npos) << linux.out;
  }
}

TEST_F(WindowsTools, PacketsOfAnyNameAndWildcardsAreListedAsOnLinux) {
  // A run of velt with a Cyrillic warning text writes the packets.
  dir.Write("hist.dat", HistoryFromDescription(kHistory));
  dir.Write("netmail.tpl", Cp866(Template("Предупреждение")));
  dir.Write("velt.cfg", Config("hist.dat", "2:*/*.* 300 YES out", "rep.tpl file report.txt"));
  fs::create_directories(dir.path() / "out");
  RunResult run = RunIn(ProgramNamed("velt"), dir);
  ASSERT_EQ(run.exitCode, 1) << run.out;
  const std::vector<std::string> packets = PacketNames(run.files, "out");
  ASSERT_EQ(packets.size(), 3u);
  fs::create_directories(dir.path() / ("Почта " + kAnyName));
  for (const std::string& p : packets) {
    fs::copy_file(dir.path() / p, dir.path() / ("Почта " + kAnyName) / fs::path(p).filename());
  }
  const std::string letter = "Письмо " + kAnyName + ".pkt";
  fs::copy_file(dir.path() / packets[0], dir.path() / letter);

  RunResult linux = RunIn(Linux(VELT_PKTLIST_PATH, {letter}), dir);
  RunResult exe = RunExe(pktlist, {letter});
  EXPECT_EQ(exe.exitCode, 0);
  EXPECT_EQ(exe.out, WithCrLf(linux.out));
  EXPECT_NE(linux.out.find("Предупреждение"), std::string::npos) << linux.out;

  // A wildcard lists every packet it matches, as a Windows user types it.
  RunResult all = RunExe(pktlist, {"Почта " + kAnyName + "\\*.pkt"});
  EXPECT_EQ(all.exitCode, 0);
  for (const std::string& p : packets) {
    const std::string name = "Почта " + kAnyName + "\\" + fs::path(p).filename().string();
    EXPECT_NE(all.out.find(name + ": Type 2+ packet"), std::string::npos) << name << "\n" << all.out;
  }
}

TEST_F(WindowsTools, CyrillicReadsRightInTheConsole) {
  dir.Write(kAnyName + ".dat", HistoryFromDescription(kHistory));
  dir.Write("hist.dat", HistoryFromDescription(kHistory));
  dir.Write("netmail.tpl", Cp866(Template("Предупреждение")));
  dir.Write("velt.cfg", Config("hist.dat", "2:*/*.* 300 YES out", "rep.tpl file report.txt"));
  fs::create_directories(dir.path() / "out");
  RunResult run = RunIn(ProgramNamed("velt"), dir);
  const std::vector<std::string> packets = PacketNames(run.files, "out");
  ASSERT_FALSE(packets.empty()) << run.out;
  const std::string letter = "Письмо " + kAnyName + ".pkt";
  fs::copy_file(dir.path() / packets[0], dir.path() / letter);

  const std::string histlistShown = RunInConsole(histlist, {kAnyName + ".dat"});
  EXPECT_NE(histlistShown.find(kAnyName + ".dat: 100-byte records\n"), std::string::npos) << histlistShown;
  const std::string pktlistShown = RunInConsole(pktlist, {letter});
  EXPECT_NE(pktlistShown.find(letter + ": Type 2+ packet"), std::string::npos) << pktlistShown;
  EXPECT_NE(pktlistShown.find("Предупреждение"), std::string::npos) << pktlistShown;
}

// velt-check.exe in a node directory of a Cyrillic name, given on its
// command line: it names a mistake as velt-check does on Linux, leaves the
// tree as it was, and its dry run tells the warnings that velt.exe then writes.
TEST_F(WindowsTools, CheckFindsTheMistakesAndItsDryRunMatchesVeltExe) {
  const char* check = std::getenv("VELT_WINE_CHECK");
  if (!check || !*check) GTEST_SKIP() << "VELT_WINE_CHECK does not name velt-check.exe";
  const fs::path node = dir.path() / kCyrillicName;
  fs::create_directories(node / "out");
  WriteFileBytes(node / "hist.dat", HistoryFromDescription(kHistory));
  WriteFileBytes(node / "netmail.tpl", Template("Warning"));
  WriteFileBytes(node / "rep.tpl", Template("Report"));
  WriteFileBytes(node / "velt.cfg", Config("hist.dat", "2:*/*.* 300 YES out", "rep.tpl file report.txt") +
                                        "REPORTS: rep.tpl file other.txt\r\n");
  const auto before = dir.Files();
  RunResult linux = RunIn(Linux(VELT_CHECK_PATH, {kCyrillicName}), dir);
  RunResult exe = RunExe(check, {kCyrillicName});
  EXPECT_EQ(linux.exitCode, 1) << linux.out;
  EXPECT_EQ(exe.exitCode, 1) << exe.out;
  // The zone line names the zone as each system knows it (Linux by its
  // tz database name, Windows by none): the findings after it are the same.
  auto afterZone = [](const std::string& out) {
    EXPECT_EQ(out.rfind("zone: ", 0), 0u) << out;
    return out.substr(out.find('\n') + 1);
  };
  EXPECT_EQ(afterZone(exe.out), afterZone(WithCrLf(linux.out)));
  EXPECT_NE(exe.out.find("velt.cfg:13: unknown keyword 'REPORTS:' (the nearest known one is REPORT:); velt "
                         "ignores the line\r\n"),
            std::string::npos)
      << exe.out;
  EXPECT_NE(exe.out.find("dry run: 3 events, 3 warnings; velt would end with exit code 1\r\n"), std::string::npos)
      << exe.out;
  EXPECT_EQ(dir.Files(), before);

  Program velt = ProgramNamed("velt.exe");
  ScratchDir runDir;
  fs::copy(node, runDir.path(), fs::copy_options::recursive);
  RunResult run = RunIn(velt, runDir);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(PacketNames(run.files, "out").size(), 3u);
}

}  // namespace
}  // namespace velt::test
