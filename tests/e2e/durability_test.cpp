// Durability end to end: the order in which real runs write, flush and name
// their files, read from the calls they make to the operating system.
//
// velt and velt-os2 run under strace; velt.exe runs under Wine with relay
// tracing of its KERNEL32 calls. Both traces become one list of file calls,
// and one checker holds them to the rules that make a run's files survive a
// power cut right after it:
//   - a packet: its writes to the temporary file, then the flush of that
//     file, then the link or rename to its .pkt name, then (POSIX) the sync
//     of its directory;
//   - every other file created for writing (flag files, the report file):
//     flushed after its last write and before it is closed;
//   - (POSIX) every directory that got a new name: synced after the last one.
// The checker itself is tested on hand-made traces in the wrong order. A
// flush that fails (injected by strace at the system call) leaves no .pkt and
// no temporary file, and is neither reported nor a reason to stop.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/e2e.h"

namespace velt::test {
namespace {
namespace fs = std::filesystem;

// ---- the file calls of a run ------------------------------------------------

// One call of a run on a file, as the operating system saw it. Paths are
// relative to the run's directory and "/"-separated ("." is the directory).
struct FileCall {
  enum class Kind { kCreate, kWrite, kSync, kClose, kName, kRemove };
  Kind kind;
  std::string handle;  // kCreate, kWrite, kSync, kClose: the descriptor or handle
  std::string path;    // the file; kName: the new name; kSync: a file or directory
  std::string from;    // kName: the old name
  bool ok = true;
};

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A path as the run's directory sees it; empty when it lies outside.
std::string InRunDirectory(const std::string& path, const std::string& runDir) {
  if (path.empty()) return "";
  if (path[0] != '/') {
    std::string p = path;
    while (p.rfind("./", 0) == 0) p = p.substr(2);
    return p.empty() ? "." : p;
  }
  if (path == runDir) return ".";
  if (path.rfind(runDir + "/", 0) == 0) return path.substr(runDir.size() + 1);
  return "";
}

// ---- strace -f -y -s 0 ------------------------------------------------------

// The path that -y shows after a descriptor: 5</tmp/x/out/1.tmp>.
std::string AnnotatedPath(const std::string& text) {
  auto open = text.find('<');
  auto close = text.rfind('>');
  return open == std::string::npos || close == std::string::npos || close < open
             ? ""
             : text.substr(open + 1, close - open - 1);
}

std::string DescriptorOf(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

// The arguments of a call, split at the commas outside quotes and <...>.
std::vector<std::string> SplitArguments(const std::string& args) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  int angle = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    char c = args[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < args.size()) {
        cur += args[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == ',' && angle == 0) {
      out.push_back(cur);
      cur.clear();
      while (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The text of a quoted argument, backslash escapes undone.
std::string Unquoted(const std::string& arg) {
  auto open = arg.find('"');
  std::string out;
  for (std::size_t i = open == std::string::npos ? arg.size() : open + 1; i < arg.size(); ++i) {
    if (arg[i] == '"') break;
    if (arg[i] == '\\' && i + 1 < arg.size()) ++i;
    out += arg[i];
  }
  return out;
}

// A path argument of a *at call: its directory descriptor names the base.
std::string AtPath(const std::string& dirArg, const std::string& pathArg) {
  std::string p = Unquoted(pathArg);
  if (!p.empty() && p[0] == '/') return p;
  std::string base = AnnotatedPath(dirArg);
  return base.empty() ? p : base + "/" + p;
}

std::vector<FileCall> ParseStrace(const std::string& trace, const std::string& runDir) {
  static const std::regex kLine(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(.*)$)");
  std::vector<FileCall> calls;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const std::string name = m[1];
    const std::vector<std::string> a = SplitArguments(m[2]);
    const long result = std::stol(m[3]);
    const std::string after = m[4];
    const bool ok = result >= 0;
    auto add = [&](FileCall::Kind kind, std::string handle, const std::string& path, const std::string& from = "") {
      std::string p = InRunDirectory(path, runDir);
      if (p.empty()) return;
      calls.push_back({kind, std::move(handle), p, InRunDirectory(from, runDir), ok});
    };
    if ((name == "openat" || name == "open") && ok) {
      const std::string& flags = a.at(name == "openat" ? 2 : 1);
      bool writing = flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
      if (flags.find("O_CREAT") != std::string::npos && writing) {
        add(FileCall::Kind::kCreate, std::to_string(result), AnnotatedPath(after));
      }
    } else if (name == "creat" && ok) {
      add(FileCall::Kind::kCreate, std::to_string(result), AnnotatedPath(after));
    } else if (name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev") {
      add(FileCall::Kind::kWrite, DescriptorOf(a.at(0)), AnnotatedPath(a.at(0)));
    } else if (name == "fsync" || name == "fdatasync") {
      add(FileCall::Kind::kSync, DescriptorOf(a.at(0)), AnnotatedPath(a.at(0)));
    } else if (name == "close") {
      add(FileCall::Kind::kClose, DescriptorOf(a.at(0)), AnnotatedPath(a.at(0)));
    } else if (name == "link" || name == "rename") {
      add(FileCall::Kind::kName, "", Unquoted(a.at(1)), Unquoted(a.at(0)));
    } else if (name == "linkat" || name == "renameat" || name == "renameat2") {
      add(FileCall::Kind::kName, "", AtPath(a.at(2), a.at(3)), AtPath(a.at(0), a.at(1)));
    } else if (name == "unlink") {
      add(FileCall::Kind::kRemove, "", Unquoted(a.at(0)));
    } else if (name == "unlinkat") {
      add(FileCall::Kind::kRemove, "", AtPath(a.at(0), a.at(1)));
    }
  }
  return calls;
}

// ---- Wine relay trace of KERNEL32 --------------------------------------------

std::uint64_t Hex(const std::string& text) {
  std::uint64_t v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                       : std::tolower(c) - 'a' + 10);
  }
  return v;
}

// A wide-string argument of the relay log (00c94cb0 L"out\\1.tmp") as a path.
std::string WidePath(const std::string& arg) {
  std::string p = Unquoted(arg);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::vector<FileCall> ParseRelay(const std::string& trace, const std::string& runDir) {
  static const std::regex kCall(R"(^[0-9a-f]+:Call KERNEL32\.(\w+)\((.*)\) ret=[0-9a-f]+$)");
  static const std::regex kRet(R"(^[0-9a-f]+:Ret  KERNEL32\.(\w+)\(\) retval=([0-9a-f]+) ret=[0-9a-f]+$)");
  constexpr std::uint64_t kGenericWrite = 0x40000000;
  std::vector<FileCall> calls;
  std::vector<std::pair<std::string, std::vector<std::string>>> open;  // calls not yet returned
  std::map<std::string, std::string> written;  // handle -> path, files created for writing
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kCall)) {
      open.emplace_back(m[1], SplitArguments(m[2]));
      continue;
    }
    if (!std::regex_match(line, m, kRet)) continue;
    const std::string name = m[1];
    auto it = std::find_if(open.rbegin(), open.rend(), [&](const auto& c) { return c.first == name; });
    if (it == open.rend()) continue;
    const std::vector<std::string> a = it->second;
    open.erase(std::next(it).base());
    const std::uint64_t result = Hex(m[2]);
    const bool ok = result != 0;
    auto handle = [](const std::string& arg) { return std::to_string(Hex(arg)); };
    auto add = [&](FileCall::Kind kind, const std::string& h, const std::string& path, const std::string& from = "") {
      std::string p = InRunDirectory(path, runDir);
      if (!p.empty()) calls.push_back({kind, h, p, InRunDirectory(from, runDir), ok});
    };
    if (name == "CreateFileW") {
      const bool invalid = result == 0xFFFFFFFFu || result == ~std::uint64_t{0};
      if (!invalid && (Hex(a.at(1)) & 0xFFFFFFFFu & kGenericWrite)) {
        written[std::to_string(result)] = WidePath(a.at(0));
        add(FileCall::Kind::kCreate, std::to_string(result), WidePath(a.at(0)));
      }
    } else if (name == "WriteFile" || name == "FlushFileBuffers" || name == "CloseHandle") {
      auto w = written.find(handle(a.at(0)));
      if (w == written.end()) continue;
      add(name == "WriteFile" ? FileCall::Kind::kWrite
                              : name == "FlushFileBuffers" ? FileCall::Kind::kSync : FileCall::Kind::kClose,
          w->first, w->second);
      if (name == "CloseHandle") written.erase(w);
    } else if (name == "CreateHardLinkW") {
      add(FileCall::Kind::kName, "", WidePath(a.at(0)), WidePath(a.at(1)));
    } else if (name == "MoveFileExW" || name == "MoveFileW") {
      add(FileCall::Kind::kName, "", WidePath(a.at(1)), WidePath(a.at(0)));
    } else if (name == "DeleteFileW") {
      add(FileCall::Kind::kRemove, "", WidePath(a.at(0)));
    }
  }
  return calls;
}

// ---- the rules ----------------------------------------------------------------

bool IsTemporary(const std::string& path) { return path.ends_with(".tmp"); }

// Every breach of the rules in the calls; nothing when the order is right.
// packets: the .pkt files the run left. directorySyncs: POSIX, where a name
// needs the sync of its directory.
std::vector<std::string> CheckOrder(const std::vector<FileCall>& calls, const std::vector<std::string>& packets,
                                    bool directorySyncs) {
  using Kind = FileCall::Kind;
  std::vector<std::string> breaches;
  const std::size_t n = calls.size();

  // The life of each file created for writing: create, writes, flushes, close.
  struct Life {
    std::string path;
    std::size_t create = 0, lastWrite = 0, close = 0;
    bool written = false, closed = false;
    std::vector<std::pair<std::size_t, bool>> syncs;  // index, succeeded
  };
  std::vector<Life> lives;
  std::map<std::string, std::size_t> current;  // handle -> index in lives
  for (std::size_t i = 0; i < n; ++i) {
    const FileCall& c = calls[i];
    if (c.kind == Kind::kCreate) {
      current[c.handle] = lives.size();
      lives.push_back({c.path, i, i, 0, false, false, {}});
      continue;
    }
    if (c.kind != Kind::kWrite && c.kind != Kind::kSync && c.kind != Kind::kClose) continue;
    auto it = current.find(c.handle);
    if (it == current.end()) continue;  // a directory's sync, or a file not created here
    Life& life = lives[it->second];
    if (c.kind == Kind::kWrite) {
      life.written = true;
      life.lastWrite = i;
    } else if (c.kind == Kind::kSync) {
      life.syncs.emplace_back(i, c.ok);
    } else {
      life.close = i;
      life.closed = true;
      current.erase(it);
    }
  }
  auto syncedBetween = [](const Life& life, std::size_t after, std::size_t before, bool mustSucceed) {
    return std::any_of(life.syncs.begin(), life.syncs.end(), [&](const auto& s) {
      return s.first > after && s.first < before && (s.second || !mustSucceed);
    });
  };

  for (const Life& life : lives) {
    if (!life.closed) {
      breaches.push_back(life.path + ": never closed");
    } else if (!syncedBetween(life, life.lastWrite, life.close, false)) {
      breaches.push_back(life.path + ": closed without a flush after its last write");
    }
  }

  for (const std::string& packet : packets) {
    std::size_t named = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (calls[i].kind == Kind::kName && calls[i].ok && calls[i].path == packet) named = i;
    }
    if (named == n) {
      breaches.push_back(packet + ": its name was never made");
      continue;
    }
    const std::string& temp = calls[named].from;
    const Life* life = nullptr;
    for (const Life& l : lives) {
      if (l.path == temp && l.create < named) life = &l;
    }
    if (!IsTemporary(temp) || !life) {
      breaches.push_back(packet + ": not named from a temporary file the run wrote");
      continue;
    }
    if (!life->written || life->lastWrite > named) {
      breaches.push_back(packet + ": written after its name was made, or never");
    } else if (!syncedBetween(*life, life->lastWrite, named, true)) {
      breaches.push_back(packet + ": named before its data was flushed");
    }
    if (directorySyncs) {
      const std::string dir = DirectoryOf(packet);
      bool synced = false;
      for (std::size_t i = named + 1; i < n; ++i) {
        synced = synced || (calls[i].kind == Kind::kSync && calls[i].path == dir);
      }
      if (!synced) breaches.push_back(packet + ": its directory was not synced after the name was made");
    }
  }

  // A temporary file whose flush failed is never named, and is removed.
  for (const Life& life : lives) {
    if (!IsTemporary(life.path) || life.syncs.empty() || life.syncs.back().second) continue;
    const std::size_t failed = life.syncs.back().first;
    bool named = false, removed = false;
    for (std::size_t i = failed + 1; i < n; ++i) {
      named = named || (calls[i].kind == Kind::kName && calls[i].ok && calls[i].from == life.path);
      removed = removed || (calls[i].kind == Kind::kRemove && calls[i].path == life.path);
    }
    if (named) breaches.push_back(life.path + ": named although its flush failed");
    if (!removed) breaches.push_back(life.path + ": left behind although its flush failed");
  }

  if (directorySyncs) {
    std::map<std::string, std::size_t> lastNewName;
    for (std::size_t i = 0; i < n; ++i) {
      const FileCall& c = calls[i];
      if ((c.kind == Kind::kCreate || c.kind == Kind::kName) && c.ok) lastNewName[DirectoryOf(c.path)] = i;
    }
    for (const auto& [dir, last] : lastNewName) {
      bool synced = false;
      for (std::size_t i = last + 1; i < n; ++i) {
        synced = synced || (calls[i].kind == Kind::kSync && calls[i].path == dir);
      }
      if (!synced) breaches.push_back(dir + ": not synced after its last new name");
    }
  }
  return breaches;
}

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

// ---- real runs ----------------------------------------------------------------

const std::string kHistory = kThreeEventsHistory;

struct Scenario {
  const char* name;
  const char* report;  // the REPORT: line's value
  std::map<std::string, int> packets;  // directory -> packets expected there
  std::vector<std::string> otherFiles;  // the files besides the inputs and packets
};

// Warnings (into the first rule's outbound), flag files, and the report
// either as a netmail into an outbound of its own or as a file in a
// directory of its own.
const std::vector<Scenario> kScenarios = {
    {"report netmail", "rep.tpl pkt rep", {{"out", 3}, {"rep", 1}}, {"024SS16I.00", "024T6007.01"}},
    {"report file", "rep.tpl file reports\\day.txt", {{"out", 3}}, {"024SS16I.00", "024T6007.01", "reports/day.txt"}},
};

void SetUpNode(const ScratchDir& dir, const Scenario& s) {
  ConfigItems config;
  config.rules = "ASSHOLE: 2:5020/*.* 300 YES out\r\nASSHOLE: 2:5030/*.* 300 YES\r\n";
  config.extra = "CREATE_FLAGS: YES\r\nREPORT: " + std::string(s.report) + "\r\n";
  dir.Write("velt.cfg", ConfigText(config));
  dir.Write("hist.dat", HistoryFromDescription(kHistory));
  dir.Write("netmail.tpl", TemplateText("Pause @CCCC", "@DDDDDDDDDDDD @IIII", "Bye"));
  dir.Write("rep.tpl", TemplateText("Report @BB", "@DDDDDDDDDDDD @IIII", "End"));
  for (const char* d : {"out", "rep", "reports"}) fs::create_directories(dir.path() / d);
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

bool IsWindows(const Program& p) { return p.name == "velt.exe"; }

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The program's command line, traced into `log`: strace for the Linux
// builds, Wine's relay log of KERNEL32 for velt.exe.
Program Traced(const Program& p, const std::string& log, RunOptions& options) {
  Program t = p;
  if (IsWindows(p)) {
    options.env["WINEDEBUG"] = "+relay";
    options.env["VELT_TRACE_LOG"] = log;
    t.command = {"/bin/sh", "-c", "exec \"$@\" 2>\"$VELT_TRACE_LOG\"", "sh"};
  } else {
    t.command = {"strace", "-f", "-qq", "-y", "-s", "0", "-o", log, "-e",
                 "trace=open,openat,creat,write,writev,pwrite64,pwritev,fsync,fdatasync,close,link,linkat,"
                 "rename,renameat,renameat2,unlink,unlinkat"};
  }
  t.command.insert(t.command.end(), p.command.begin(), p.command.end());
  return t;
}

// The program with every flush failing (fsync returns EIO, also under Wine's
// FlushFileBuffers): a disk that no longer takes writes.
Program FlushesFailing(const Program& p) {
  Program t = p;
  t.command = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
               "inject=fsync,fdatasync:error=EIO"};
  t.command.insert(t.command.end(), p.command.begin(), p.command.end());
  return t;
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
      EXPECT_EQ(creates["reports/day.txt"], 1);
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
    // Not reported, not a reason to stop: the same console and exit code.
    EXPECT_EQ(failing.out, plain.out);
    EXPECT_EQ(failing.exitCode, plain.exitCode);
    // No packet and no temporary file; flag files and report as ever.
    std::map<std::string, std::string> expected = Outputs(plain.files);
    std::erase_if(expected, [](const auto& file) { return file.first.ends_with(".pkt"); });
    EXPECT_EQ(Outputs(failing.files), expected);
    EXPECT_EQ(failing.files.size(), expected.size() + kInputs.size());
  }
}

}  // namespace
}  // namespace velt::test
