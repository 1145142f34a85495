/*
 * Runs programs in scratch directories under a fixed clock, and builds and takes apart the data
 * such runs use. Start forks the command with its output on pipes, and Finish reads those until
 * they end or the deadline passes, reaps the process and collects the directory's files. RunIn
 * does both in one go; a test that must act during a run calls them separately. The run keeps a
 * pointer to its scratch directory, which therefore has to outlive it. The remaining functions
 * compose history, template and configuration input, and decode packets from the collected bytes.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "histbuild/histfile.h"
#include "report/templates.h"
#include "util/bytes.h"
#include "util/datetime.h"

namespace velt::test {
namespace fs = std::filesystem;

// ---- scratch directories ----------------------------------------------------

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X in place with a unique ending, so it needs a writable buffer, and
  // the name is valid only after the call.
  std::string pattern = (fs::temp_directory_path() / "velt-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Errors go into ec and are ignored, because an exception from a destructor would end the test
  // program.
  std::error_code ec;
  // A test may have made parts read-only; give the rights back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  fs::path p = path_ / name;
  // Names may contain subdirectories, as in "out/a.txt"; they are made on the way.
  fs::create_directories(p.parent_path());
  WriteFileBytes(p, bytes);
}

std::string ScratchDir::Read(const std::string& name) const { return ReadFileBytes(path_ / name); }

bool ScratchDir::Exists(const std::string& name) const { return fs::exists(path_ / name); }

// The keys are paths relative to the scratch directory, in sorted order. Directories have no entry
// of their own, so an empty one does not show.
std::map<std::string, std::string> ScratchDir::Files() const {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), path_).string();
    // The run lock file that every run of a node directory leaves there,
    // empty; a scenario that looks at it asks for it by name.
    if (name == "velt.lck" && it->file_size(ec) == 0) continue;
    files[name] = ReadFileBytes(it->path());
  }
  return files;
}

std::string ReadFileBytes(const fs::path& p) {
  // A file that cannot be opened gives an empty string, just as an empty file does; a test that
  // must tell them apart asks Exists. Binary mode keeps the CR LF line ends as they are.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- programs ---------------------------------------------------------------

std::vector<Program> ProgramsUnderTest() {
  std::vector<Program> programs = {
      {"velt", Flavour::kW32, {VELT_EXE_PATH}},
      {"velt-os2", Flavour::kOs2, {VELT_OS2_EXE_PATH}},
  };
  // The Wine program takes part only when the variable names one. IsWindows recognises it by the
  // exact name "velt.exe".
  if (const char* exe = std::getenv("VELT_WINE_EXE"); exe && *exe) {
    programs.push_back({"velt.exe", Flavour::kW32, {"wine", exe}});
  }
  return programs;
}

const Program& ProgramNamed(const std::string& name) {
  // The list is made once, at the first call, so later changes to the environment have no effect
  // and the returned references stay valid.
  static const std::vector<Program> programs = ProgramsUnderTest();
  for (const Program& p : programs) {
    if (p.name == name) return p;
  }
  throw std::runtime_error("no program " + name);
}

namespace {
std::string FakeTimeLibrary() {
  // A path from the environment is taken without checking that it exists; the usual install places
  // are tried only when the variable is unset or empty.
  if (const char* lib = std::getenv("VELT_LIBFAKETIME"); lib && *lib) return lib;
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (fs::exists(lib)) return lib;
  }
  throw std::runtime_error("libfaketime not found (install libfaketime, or set VELT_LIBFAKETIME)");
}

std::string Clock32Library() {
  std::string lib = VELT_CLOCK32_PATH;
  // The environment overrides the path set at build time, and whichever is used must exist.
  if (const char* env = std::getenv("VELT_CLOCK32"); env && *env) lib = env;
  if (lib.empty() || !fs::exists(lib)) {
    throw std::runtime_error("the fixed clock of 32-bit Wine is not built (install gcc-multilib, or set VELT_CLOCK32)");
  }
  return lib;
}

// Whether the command runs a Windows program: wine is one of its words (it
// may come after a shell that sets limits first).
bool RunsWine(const std::vector<std::string>& command) {
  for (const std::string& word : command) {
    // Only the last part of each word is compared, so /usr/bin/wine counts too.
    const std::string base = fs::path(word).filename().string();
    if (base == "wine" || base == "wine64") return true;
  }
  return false;
}

// libfaketime for the 64-bit processes; under Wine also the 32-bit clock
// (each process loads the library of its own word size and skips the other).
std::string PreloadWithFakeTime(const std::vector<std::string>& command) {
  std::string preload = FakeTimeLibrary();
  const char* real = std::getenv("VELT_WINE_REAL_CLOCK");
  // Setting VELT_WINE_REAL_CLOCK to exactly "1" leaves out the 32-bit library; any other value
  // keeps it.
  if (RunsWine(command) && !(real && std::string(real) == "1")) preload += ":" + Clock32Library();
  // Libraries that were already preloaded are kept, after the ones added here.
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  return preload;
}
}  // namespace

std::int32_t MidnightOf(const std::string& clock) {
  int y, mo, d;
  // Only the date is read: "2024-03-05 12:30:00" gives the seconds for 2024-03-05 00:00:00, as the
  // rest of the text is ignored.
  if (std::sscanf(clock.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) throw std::runtime_error("bad clock");
  return static_cast<std::int32_t>(CivilSeconds(y, mo, d, 0, 0, 0));
}

StartedRun::StartedRun(StartedRun&& other) noexcept { *this = std::move(other); }

StartedRun& StartedRun::operator=(StartedRun&& other) noexcept {
  if (this != &other) {
    // A run this object already holds is killed and reaped first; its process and pipes would
    // otherwise be lost.
    Release();
    // The -1 left in the other object keeps its destructor from killing the process or closing the
    // pipes that now belong here.
    pid_ = std::exchange(other.pid_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
    errFd_ = std::exchange(other.errFd_, -1);
    dir_ = other.dir_;
    deadline_ = other.deadline_;
    collectFiles_ = other.collectFiles_;
  }
  return *this;
}

StartedRun::~StartedRun() { Release(); }

void StartedRun::Kill() const {
  // A negative id signals the whole process group, so a shell, strace or Wine goes together with
  // what it started. The guard matters: an id of 0 would hit the test program's own group.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void StartedRun::Release() {
  // The wait after the kill keeps the child from staying behind as a zombie. As everything is set
  // to -1 afterwards, a second call does nothing.
  if (pid_ > 0) {
    Kill();
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string FixedClockPreload(const std::vector<std::string>& command) { return PreloadWithFakeTime(command); }

Program ThroughShell(const Program& program, const std::string& shellSetup) {
  Program p = program;
  // The word after the script becomes $0 and the rest "$@", so {"wine", "x.exe"} is run as wine
  // with x.exe as its argument. Because of exec the program replaces the shell and keeps the
  // limits set before it.
  p.command = {"bash", "-c", shellSetup + "; exec \"$0\" \"$@\""};
  p.command.insert(p.command.end(), program.command.begin(), program.command.end());
  return p;
}

bool WaitForFileEndingIn(const std::filesystem::path& directory, const std::string& suffix) {
  const auto present = [&] {
    // A directory that does not exist yet just counts as having no such file, so the wait can
    // begin before the program makes it.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    }
    return false;
  };
  // 12000 rounds of 5 ms make a limit of at least 60 seconds. The check after the loop covers a
  // file that appeared during the last sleep.
  for (int i = 0; i < 12000; ++i) {
    if (present()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return present();
}

StartedRun Start(const std::vector<std::string>& command, const ScratchDir& dir, const RunOptions& options) {
  // execvp wants writable char pointers, so they point into this copy, which must not change once
  // argv is filled.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string preload = PreloadWithFakeTime(command);  // before the fork: it may throw
  // The "@" makes libfaketime start at this time and let the clock run on from there, instead of
  // standing still.
  const std::string faketime = "@" + options.clock;
  // The -1 values mark the error pipe as unused; the child's close loop and Finish both skip
  // negative descriptors.
  int outPipe[2], errPipe[2] = {-1, -1};
  if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (options.captureStderr && ::pipe(errPipe) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(outPipe[1], 1);
    // Without capture the error output is discarded, unless VELT_TEST_STDERR is set, which leaves
    // it on the test program's own.
    if (options.captureStderr) {
      ::dup2(errPipe[1], 2);
    } else if (!std::getenv("VELT_TEST_STDERR")) {
      ::dup2(devnull, 2);
    }
    // Descriptors 0 to 2 were just set up for the program and have to stay open; the original pipe
    // ends are no longer needed.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd > 2) ::close(fd);
    }
    // _exit leaves at once, without running the exit handlers or flushing the buffers that the
    // child copied from the test program. A failed exec below gives the same 127.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    // The options' variables are set before the clock's, so a run cannot replace LD_PRELOAD or
    // FAKETIME through them.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("FAKETIME", faketime.c_str(), 1);
    ::unsetenv("FAKETIME_SHARED");
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Also here, so that the group exists before Kill() can be called.
  ::setpgid(pid, pid);
  ::close(outPipe[1]);
  // If a write end stayed open here, Finish would never see the end of that stream and would wait
  // until the deadline.
  if (options.captureStderr) ::close(errPipe[1]);
  StartedRun run;
  run.pid_ = pid;
  run.outFd_ = outPipe[0];
  run.errFd_ = errPipe[0];
  run.dir_ = &dir;
  // The time limit counts from the start of the program, not from the call of Finish, so whatever
  // a test does in between uses it up.
  run.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  run.collectFiles_ = options.collectFiles;
  return run;
}

RunResult Finish(StartedRun& run) {
  RunResult result;
  if (run.pid_ <= 0) throw std::runtime_error("no run to finish");
  char buf[65536];
  // Both pipes are read in turn; reading one to its end first could block a program that fills the
  // other. A pipe ends only when every process holding its write end has closed it.
  while (run.outFd_ >= 0 || run.errFd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Output read up to this point stays in the result. The pipes still open are closed by
      // Release below.
      result.timedOut = true;
      run.Kill();
      break;
    }
    pollfd fds[2] = {{run.outFd_, POLLIN, 0}, {run.errFd_, POLLIN, 0}};
    // A wait lasts at most one second. When it runs out or is interrupted, the loop goes back to
    // check the deadline; poll skips a descriptor of -1.
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      int& fd = i == 0 ? run.outFd_ : run.errFd_;
      // Zero means the end of the stream, and an error is treated the same way. Setting the run's
      // own field to -1 is what finally ends the outer loop.
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(run.pid_, &status, 0);
  // The process is reaped, and its id may be given to another one. Clearing it first limits
  // Release to closing the descriptors that are left.
  run.pid_ = -1;
  run.Release();
  // A program ended by a signal, as after a timeout, has no exit status, so exitCode keeps its
  // initial value.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // The files are read only after the process has ended, so that its last writes are included.
  if (run.collectFiles_) result.files = run.dir_->Files();
  return result;
}

RunResult RunIn(const std::vector<std::string>& command, const ScratchDir& dir, const RunOptions& options) {
  StartedRun run = Start(command, dir, options);
  return Finish(run);
}

RunResult RunIn(const Program& program, const ScratchDir& dir, const RunOptions& options) {
  return RunIn(program.command, dir, options);
}

// ---- history, templates and configuration ------------------------------------

std::string HistoryFromDescription(const std::string& description, const std::string& clock) {
  // Times in the description are reckoned from midnight of the clock's date, so the history fits
  // the day on which the run takes place.
  return histfile::Encode(histfile::Parse(description, MidnightOf(clock)));
}

std::string TemplateText(const std::string& head, const std::string& eventLine, const std::string& foot,
                         const std::string& eol) {
  const std::string separator(kSeparatorLine);
  // The eol is added after each part, so the parts are passed without a line end of their own.
  // They come out as head, separator, event line, separator, foot.
  return head + eol + separator + eol + eventLine + eol + separator + eol + foot + eol;
}

std::string ConfigText(const ConfigItems& items) {
  // The rules and the extra text are appended as they are, so each of their lines has to bring its
  // own CR LF.
  return "PATH: " + items.path + "\r\n"
         "FROM_ADDRESS: 2:5020/1\r\n"
         "PWD: " + items.password + "\r\n"
         "MSG_FROM_ADDRESS: 2:5020/1.1\r\n"
         "FROM_NAME: VELT Robot\r\n"
         "TO_NAME: Sysop\r\n"
         "SUBJECT: Reconnects\r\n"
         "ORIGIN: My node\r\n" +
         items.rules + items.extra;
}

std::string MinimalConfig(const std::string& extra) { return ConfigText({.extra = extra}); }

// ---- packets ------------------------------------------------------------------

namespace {
// The words of the packet header and of the packed message's header, at
// their offsets in the file.
template <class Fields>
struct Word {
  // A pointer to a member lets one loop fill every 16-bit field from a table; a further word needs
  // only a further row.
  std::uint16_t Fields::*field;
  std::size_t offset;
};
// The gaps in the offsets, such as 24 to 33 and 42 to 43, hold single bytes and the password,
// which DecodePacket reads separately.
constexpr Word<pktlist::Packet> kPacketWords[] = {
    {&pktlist::Packet::origNode, 0},     {&pktlist::Packet::destNode, 2},    {&pktlist::Packet::year, 4},
    {&pktlist::Packet::month, 6},        {&pktlist::Packet::day, 8},         {&pktlist::Packet::hour, 10},
    {&pktlist::Packet::minute, 12},      {&pktlist::Packet::second, 14},     {&pktlist::Packet::baud, 16},
    {&pktlist::Packet::packetType, 18},  {&pktlist::Packet::origNet, 20},    {&pktlist::Packet::destNet, 22},
    {&pktlist::Packet::origZone, 34},    {&pktlist::Packet::destZone, 36},   {&pktlist::Packet::auxNet, 38},
    {&pktlist::Packet::capabilCopy, 40}, {&pktlist::Packet::capabilWord, 44}, {&pktlist::Packet::origZone2, 46},
    {&pktlist::Packet::destZone2, 48},   {&pktlist::Packet::origPoint, 50},  {&pktlist::Packet::destPoint, 52},
};
// Offsets count from the start of the file, not of the message: the message header begins at 58,
// and its last word at 70 ends where the texts start, at 72.
constexpr Word<pktlist::Message> kMessageWords[] = {
    {&pktlist::Message::type, 58},    {&pktlist::Message::origNode, 60},  {&pktlist::Message::destNode, 62},
    {&pktlist::Message::origNet, 64}, {&pktlist::Message::destNet, 66},   {&pktlist::Message::attribute, 68},
    {&pktlist::Message::cost, 70},
};
}  // namespace

// Accepts only a packet with exactly one message whose text lines all end in CR; anything shorter,
// longer or cut off gives nullopt. That strictness is itself a check on the packets a run writes.
std::optional<pktlist::Packet> DecodePacket(const std::string& bytes) {
  // The packet header (58 bytes) and the packed message's header (14 bytes).
  if (bytes.size() < 58 + 14) return std::nullopt;
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  pktlist::Packet p;
  p.size = bytes.size();
  for (const auto& word : kPacketWords) p.*word.field = DecodeFixed16(b + word.offset);
  p.productLow = b[24];
  p.revMajor = b[25];
  // All eight bytes are kept, including any zero bytes that pad a shorter password.
  p.password = bytes.substr(26, 8);
  p.productHigh = b[42];
  p.revMinor = b[43];
  p.productData = DecodeFixed32(b + 54);

  pktlist::Message m;
  m.offset = 58;
  for (const auto& word : kMessageWords) m.*word.field = DecodeFixed16(b + word.offset);
  std::size_t pos = 72;
  // Takes the text from pos up to the next zero byte and moves pos past that byte. Without a zero
  // byte it returns false and leaves pos alone.
  auto zeroEnded = [&](std::string& out) {
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) return false;
    out = bytes.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string text;
  // The order of the calls is the order of the fields in the file, since each one starts where the
  // previous one stopped.
  if (!zeroEnded(m.date) || !zeroEnded(m.toName) || !zeroEnded(m.fromName) || !zeroEnded(m.subject) ||
      !zeroEnded(text)) {
    return std::nullopt;
  }
  // The zero byte that ended the text, then four that end the packet.
  if (bytes.substr(pos - 1) != std::string(5, '\0')) return std::nullopt;
  // This is the offset of the first of the four closing zero bytes, so endOffset + 4 equals the
  // packet's size.
  p.endOffset = pos;
  // Lines are stored without their CR. An empty text gives no lines and is accepted.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t cr = text.find('\r', start);
    if (cr == std::string::npos) return std::nullopt;  // a line without its CR
    m.lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  p.messages.push_back(std::move(m));
  return p;
}

std::vector<std::string> MessageBody(const pktlist::Packet& p) {
  std::vector<std::string> body;
  bool in = false;
  for (const std::string& l : p.messages.at(0).lines) {
    // The order of the three tests keeps both borders out: the loop ends before the "--- " line is
    // stored, and the PID line switches collecting on only after its own turn. Without a PID line
    // the body is empty.
    if (l.rfind("--- ", 0) == 0) break;
    if (in) body.push_back(l);
    if (l.rfind("\x01PID: ", 0) == 0) in = true;
  }
  return body;
}

std::vector<std::string> PacketNames(const std::map<std::string, std::string>& files,
                                     const std::string& directory) {
  std::vector<std::string> names;
  // An empty directory means the top level. The names returned keep their directory and come in
  // the map's sorted order; packets in deeper directories are left out.
  std::string prefix = directory.empty() ? "" : directory + "/";
  for (const auto& [name, bytes] : files) {
    if (name.rfind(prefix, 0) != 0) continue;
    std::string rest = name.substr(prefix.size());
    // The length test excludes a file called just ".pkt", which has no name in front of the
    // ending.
    if (rest.find('/') == std::string::npos && rest.size() > 4 && rest.ends_with(".pkt")) {
      names.push_back(name);
    }
  }
  return names;
}

std::string WithoutPacketNumbers(const std::string& text) {
  std::string out = text;
  // The replacement is as long as the text it replaces, so positions stay valid and the search can
  // go on behind the ending just found.
  for (std::size_t at = out.find(".pkt"); at != std::string::npos; at = out.find(".pkt", at + 4)) {
    if (at < 8) continue;
    const std::string digits = out.substr(at - 8, 8);
    if (digits.find_first_not_of("0123456789abcdef") == std::string::npos) out.replace(at - 8, 8, "????????");
  }
  return out;
}

std::string LostFiles(const std::string& banner, const std::vector<std::string>& names) {
  std::string out = banner;
  for (const std::string& name : names) out += "Not written: " + name + "\r\n";
  return out;
}

std::string ShellOutput(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // Any status other than zero throws, so output from a failed command is never returned.
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace velt::test
