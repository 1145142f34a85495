// Shared test support: scratch directories, a runner for the real
// executables under a fixed clock, history files, templates and velt.cfg of
// the scenarios, and a packet decoder of the tests' own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "listing/packet_listing.h"
#include "util/flavour.h"

namespace velt::test {

// ---- scratch directories ----------------------------------------------------

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Every regular file below the directory, by relative path, with its
  // bytes; the node's empty run lock file velt.lck is left out.
  std::map<std::string, std::string> Files() const;

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

// ---- the programs under test ---------------------------------------------

struct Program {
  std::string name;          // "velt", "velt-os2", "velt.exe"
  Flavour flavour;
  std::vector<std::string> command;  // the command line that starts it
};

inline void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// The program started through a shell that sets things up first (a limit,
// a preloaded library), then runs it in its place.
Program ThroughShell(const Program& program, const std::string& shellSetup);

// velt and velt-os2 of this build, and velt.exe under Wine when the build
// has one (VELT_WINE_EXE and a working wine in the environment).
std::vector<Program> ProgramsUnderTest();
const Program& ProgramNamed(const std::string& name);

// The fixed clock of the end-to-end scenarios.
inline constexpr const char* kFixedClock = "2026-12-22 10:00:00";

// Local midnight of that day as a count of seconds (no time zone).
std::int32_t MidnightOf(const std::string& clock);

struct RunResult {
  std::string out;   // the exact bytes of standard output
  std::string err;   // standard error, when the options capture it
  int exitCode = -1;  // -1 when a signal ended the run
  bool timedOut = false;
  std::map<std::string, std::string> files;  // every file left behind
};

struct RunOptions {
  std::string clock = kFixedClock;
  int timeoutSeconds = 60;
  std::map<std::string, std::string> env = {};  // extra environment
  // Standard error into RunResult::err; otherwise it goes to /dev/null (or,
  // with VELT_TEST_STDERR set, to the test's own).
  bool captureStderr = false;
  // Every file left behind into RunResult::files; a scenario with a file of
  // gigabytes reads what it needs itself.
  bool collectFiles = true;
};

// A command started in a directory, in a process group of its own, with
// standard input from /dev/null, its output read through pipes, and the
// clock fixed by libfaketime preloaded, started at the clock and running on.
// (Not the faketime wrapper: it names a semaphore by its process id, and one
// left behind by a killed run makes a later run that gets the same id fail
// before it starts.) A command that runs wine gets the 32-bit clock of
// support/clock32.c preloaded as well, as libfaketime does not reach a 32-bit
// Wine; VELT_WINE_REAL_CLOCK=1 in the environment leaves it out, to show what
// a Windows program does when its clock is not fixed. A run not finished is
// killed, by its process group id, when it goes out of scope.
class StartedRun {
 public:
  StartedRun() = default;
  StartedRun(StartedRun&& other) noexcept;
  StartedRun& operator=(StartedRun&& other) noexcept;
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;
  ~StartedRun();

  // Sends SIGKILL to the run's process group.
  void Kill() const;

 private:
  friend StartedRun Start(const std::vector<std::string>& command, const ScratchDir& dir,
                          const RunOptions& options);
  friend RunResult Finish(StartedRun& run);
  void Release();

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  const ScratchDir* dir_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool collectFiles_ = true;
};

StartedRun Start(const std::vector<std::string>& command, const ScratchDir& dir, const RunOptions& options = {});
// The LD_PRELOAD that Start gives the command for the fixed clock (with
// FAKETIME="@" + clock), for a scenario that starts a program its own way.
std::string FixedClockPreload(const std::vector<std::string>& command);
// Waits for the run to end, reading its output; when its time is up, kills
// its process group and says so in timedOut.
RunResult Finish(StartedRun& run);

// Waits, up to a minute, until a file whose name ends in `suffix` stands in
// the directory (a packet written by a run that now waits); false if none came.
bool WaitForFileEndingIn(const std::filesystem::path& directory, const std::string& suffix);

// Start and Finish: runs the command, or the program, and waits for it.
RunResult RunIn(const std::vector<std::string>& command, const ScratchDir& dir, const RunOptions& options = {});
RunResult RunIn(const Program& program, const ScratchDir& dir, const RunOptions& options = {});

// The standard output of a command run by the shell, without its last
// newline; a command that fails or cannot start throws.
std::string ShellOutput(const std::string& command);

// ---- history files --------------------------------------------------------

// A history file from the builder's description, "today" being the day of
// the clock.
std::string HistoryFromDescription(const std::string& description,
                                   const std::string& clock = kFixedClock);

// Sessions of the scenarios' day: 2:5020/1234 comes back too soon twice
// (three sessions), 2:5030/7.1 once, the events in this order.
inline constexpr const char* kThreeEventsHistory =
    "2:5020/1234 T+08:00:00 300\n"
    "2:5030/7.1 T+08:00:00 60\n"
    "2:5020/1234 T+08:06:00 120\n"
    "2:5020/1234 T+08:09:00 10\n"
    "2:5030/7.1 T+08:02:00 60\n";

// ---- templates ----------------------------------------------------------------

// A template of the report or of a warning: the head line, the separator
// line, the event line, the separator line again and the foot line, each
// ended by `eol`.
std::string TemplateText(const std::string& head, const std::string& eventLine, const std::string& foot,
                         const std::string& eol = "\r\n");

// ---- configuration ----------------------------------------------------------

// What a scenario's velt.cfg says beside the fixed items (FROM_ADDRESS:
// 2:5020/1, MSG_FROM_ADDRESS: 2:5020/1.1, FROM_NAME: VELT Robot, TO_NAME:
// Sysop, SUBJECT: Reconnects, ORIGIN: My node).
struct ConfigItems {
  std::string path = "hist.dat";                   // PATH:
  std::string password = "secret";                 // PWD:
  std::string rules = "ASSHOLE: 2:*/*.* 300\r\n";  // whole lines after ORIGIN:
  std::string extra = "";                          // whole lines after the rules
};

// velt.cfg of the scenarios: the required items in their order, then the
// rules and the extra lines.
std::string ConfigText(const ConfigItems& items = {});
// The same with its defaults and extra lines appended.
std::string MinimalConfig(const std::string& extra = "");

// ---- packets ----------------------------------------------------------------

// The tests' own reading of a packet file, independent of the product's:
// the offsets stand here as the numbers of the packet format, not as the
// pkt:: constants that the packet writer and velt-pktlist's decoder share,
// so that a wrong constant cannot hide behind a listing that reads it the
// same wrong way. It is stricter than that decoder too, which takes any Type
// 2 packet a sysop may have: a packet counts only as the writer must make
// it, one message whose text lines all end in CR, then the zero byte that
// ends the text and the four that end the packet. What it reads goes into
// the listing's types, which only hold the fields.
//
// The decoded packet, with its one message; nothing when the bytes are not
// such a packet.
std::optional<pktlist::Packet> DecodePacket(const std::string& bytes);

// The body lines of the packet's message: between the PID line and the
// tearline.
std::vector<std::string> MessageBody(const pktlist::Packet& p);

// The names of the files that end in ".pkt", in name order, below a prefix.
std::vector<std::string> PacketNames(const std::map<std::string, std::string>& files,
                                     const std::string& directory = "");

// The text with the number of every packet name (the 8 hex digits before
// ".pkt") shown as "????????": console lines that name packets, compared
// whatever hundredth of a second the numbers came from.
std::string WithoutPacketNumbers(const std::string& text);

// The console of a run that gave up the named files, in that order: the
// banner, then "Not written: " and each name on a line of its own.
std::string LostFiles(const std::string& banner, const std::vector<std::string>& names);

}  // namespace velt::test
