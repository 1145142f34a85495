// velt.exe under Wine: what only the Windows program does. Native paths with
// a drive letter and backslashes, CP866 file names that reach the disk as
// the same names the Linux build gives them, and a read-only history file.
// The oracle is `velt` run on the same input in a directory of its own.
#include <algorithm>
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

}  // namespace
}  // namespace velt::test
