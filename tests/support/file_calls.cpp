// The file calls of a traced run, read from strace and from Wine's relay log.
#include "support/file_calls.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

namespace velt::test {
namespace {

// ---- the file calls of a run ------------------------------------------------

// A path as the run's directory sees it; empty when it lies outside.
std::string InRunDirectory(const std::string& path, const std::string& runDir) {
  // Relative paths are kept as they are apart from a leading "./"; absolute ones are compared with
  // runDir as plain text, with no links or ".." resolved. With runDir /tmp/x, "/tmp/x/out/1.tmp"
  // becomes "out/1.tmp", "./a" becomes "a" and runDir itself becomes ".".
  if (path.empty()) return "";
  if (path[0] != '/') {
    std::string p = path;
    while (p.rfind("./", 0) == 0) p = p.substr(2);
    return p.empty() ? "." : p;
  }
  if (path == runDir) return ".";
  // The slash is part of the prefix, so that a sibling such as /tmp/x2/a does not count as lying
  // inside /tmp/x.
  if (path.rfind(runDir + "/", 0) == 0) return path.substr(runDir.size() + 1);
  return "";
}

// ---- strace -f -y -s 0 ------------------------------------------------------

// The path that -y shows after a descriptor: 5</tmp/x/out/1.tmp>.
std::string AnnotatedPath(const std::string& text) {
  // Searching for the last ">" keeps a ">" that belongs to the path itself. Text without a
  // complete pair, such as a bare number, gives an empty path, which later drops the call.
  auto open = text.find('<');
  auto close = text.rfind('>');
  return open == std::string::npos || close == std::string::npos || close < open
             ? ""
             : text.substr(open + 1, close - open - 1);
}

// The digits in front of the annotation: "5</tmp/x/a>" gives "5". Text that starts with no digit,
// such as AT_FDCWD, gives an empty string.
std::string DescriptorOf(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

// The arguments of a call, split at the commas outside quotes and <...>.
std::vector<std::string> SplitArguments(const std::string& args) {
  // Quotes and angle brackets stay in the pieces, because Unquoted and AnnotatedPath look for them
  // later. For example, AT_FDCWD</run/x>, "a,b", O_RDWR gives three arguments, and the comma in
  // "a,b" does not split.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  int angle = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    char c = args[i];
    if (quoted) {
      cur += c;
      // An escaped character is copied together with its backslash, so that \" inside a string
      // does not end it.
      if (c == '\\' && i + 1 < args.size()) {
        cur += args[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '<') ++angle;
    // The depth never goes below zero; a stray ">" would otherwise stop every later comma from
    // splitting.
    if (c == '>' && angle > 0) --angle;
    if (c == ',' && angle == 0) {
      out.push_back(cur);
      cur.clear();
      while (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  // An empty argument list yields an empty vector, which makes the parsers' a.at() throw instead
  // of reading past the end.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The text of a quoted argument, backslash escapes undone.
std::string Unquoted(const std::string& arg) {
  auto open = arg.find('"');
  std::string out;
  // Without an opening quote the loop starts at the end and the result is empty, as for a null
  // pointer logged as 00000000.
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
  // An absolute path makes the call ignore its directory descriptor, so the descriptor is ignored
  // here too.
  if (!p.empty() && p[0] == '/') return p;
  std::string base = AnnotatedPath(dirArg);
  // Without an annotation the path stays relative, and InRunDirectory then reads it as relative to
  // the run's directory.
  return base.empty() ? p : base + "/" + p;
}

// ---- Wine relay trace of KERNEL32 --------------------------------------------

std::uint64_t Hex(const std::string& text) {
  // Reading stops at the first character that is no hex digit, so an argument like 00c94cb0 L"x"
  // yields only its pointer. There is no handling of a 0x prefix: the log writes bare digits.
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
  // The log doubles each backslash. Unquoted halves them first, then the remaining ones become
  // "/": out\\1.tmp turns into out\1.tmp and then out/1.tmp.
  std::string p = Unquoted(arg);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool IsTemporary(const std::string& path) { return path.ends_with(".tmp"); }

}  // namespace

// A name without a slash gives ".", the same text InRunDirectory gives for the run's directory, so
// CheckOrder can compare a file's directory directly with the path of a sync.
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

// The trace with each call that strace split, because another thread of the
// process ran meanwhile ("7 openat(... <unfinished ...>" and later
// "7 <... openat resumed>) = 5</run/x>"), joined again into one line.
std::vector<std::string> JoinedCalls(const std::string& trace) {
  // The leading blank is cut off with the marker, so that the two halves join without a gap before
  // the closing parenthesis.
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::regex kResumed(R"(^(\d+ +)?<\.\.\. \w+ resumed>(.*)$)");
  std::vector<std::string> lines;
  // One slot for each id is enough: a thread waits in one system call at a time. A first part that
  // is never resumed stays here and produces no call.
  std::map<std::string, std::string> pending;  // by process id: the call's first part
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.ends_with(kUnfinished)) {
      // A line without an id gets the empty key, and its resumed part gets the same one below.
      const std::string pid = line.substr(0, line.find_first_not_of("0123456789"));
      pending[pid] = line.substr(0, line.size() - kUnfinished.size());
    } else if (std::regex_match(line, m, kResumed)) {
      std::string pid = m[1];
      // The match holds the id with the blanks after it; they must go, or the key would not equal
      // the one stored with the first part.
      pid = pid.substr(0, pid.find(' '));
      if (auto it = pending.find(pid); it != pending.end()) {
        // The joined line takes the place of the resumed part, so calls stand in the order in
        // which they finished. A resumed part with no stored beginning is dropped.
        lines.push_back(it->second + std::string(m[2]));
        pending.erase(it);
      }
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

std::vector<FileCall> ParseStrace(const std::string& trace, const std::string& runDir) {
  // The groups are the call's name, its arguments, its numeric result and what follows, for
  // instance openat, the argument text, 5 and </run/x/a>. Lines about signals and exits do not
  // match and are skipped.
  static const std::regex kLine(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(.*)$)");
  std::vector<FileCall> calls;
  for (const std::string& line : JoinedCalls(trace)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const std::string name = m[1];
    const std::vector<std::string> a = SplitArguments(m[2]);
    const long result = std::stol(m[3]);
    const std::string after = m[4];
    // A failed call returns -1. Failed writes, flushes, closes, names and removals are still
    // recorded, with ok false; the checker needs the failed flushes in particular.
    const bool ok = result >= 0;
    // Calls outside the run's directory are dropped here. For a link or rename only the new name
    // decides; an old name outside the directory becomes an empty "from".
    auto add = [&](FileCall::Kind kind, std::string handle, const std::string& path, const std::string& from = "") {
      std::string p = InRunDirectory(path, runDir);
      if (p.empty()) return;
      calls.push_back({kind, std::move(handle), p, InRunDirectory(from, runDir), ok});
    };
    // A failed open gives no descriptor for later calls to refer to, so it is not recorded.
    if ((name == "openat" || name == "open") && ok) {
      // The flags come third in openat, after the directory descriptor and the path, but second in
      // open.
      const std::string& flags = a.at(name == "openat" ? 2 : 1);
      bool writing = flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
      // Both conditions matter: a directory opened read-only to be synced must not start the life
      // of a written file.
      if (flags.find("O_CREAT") != std::string::npos && writing) {
        // The path comes from the annotation on the returned descriptor, not from the argument, so
        // a relative argument needs no resolving.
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
      // The old name is the first argument and the new one the second; add() takes the new name
      // first.
      add(FileCall::Kind::kName, "", Unquoted(a.at(1)), Unquoted(a.at(0)));
    } else if (name == "linkat" || name == "renameat" || name == "renameat2") {
      // Each name has its own directory descriptor in front: 0 and 1 make the old path, 2 and 3
      // the new one.
      add(FileCall::Kind::kName, "", AtPath(a.at(2), a.at(3)), AtPath(a.at(0), a.at(1)));
    } else if (name == "unlink") {
      add(FileCall::Kind::kRemove, "", Unquoted(a.at(0)));
    } else if (name == "unlinkat") {
      add(FileCall::Kind::kRemove, "", AtPath(a.at(0), a.at(1)));
    }
  }
  return calls;
}

std::vector<FileCall> ParseRelay(const std::string& trace, const std::string& runDir) {
  // The arguments stand only on the Call line and the result only on the Ret line, so an entry is
  // made when the return is seen, from the two together.
  static const std::regex kCall(R"(^[0-9a-f]+:Call KERNEL32\.(\w+)\((.*)\) ret=[0-9a-f]+$)");
  static const std::regex kRet(R"(^[0-9a-f]+:Ret  KERNEL32\.(\w+)\(\) retval=([0-9a-f]+) ret=[0-9a-f]+$)");
  constexpr std::uint64_t kGenericWrite = 0x40000000;
  std::vector<FileCall> calls;
  std::vector<std::pair<std::string, std::vector<std::string>>> open;  // calls not yet returned
  // The log shows only a handle's number in later calls, so this map supplies the path that strace
  // would annotate. It also filters: handles missing from it are ignored.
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
    // The newest open call of that name is taken, so nested calls of one function pair from the
    // inside out.
    auto it = std::find_if(open.rbegin(), open.rend(), [&](const auto& c) { return c.first == name; });
    if (it == open.rend()) continue;
    // A copy, because the next statement destroys the entry it comes from.
    const std::vector<std::string> a = it->second;
    // A reverse iterator's base() lies one element behind the one it refers to; stepping on by one
    // first makes base() point at the matched entry itself.
    open.erase(std::next(it).base());
    const std::uint64_t result = Hex(m[2]);
    // Nonzero means success for the calls that return a truth value. CreateFileW reports failure
    // by another value and is tested separately below.
    const bool ok = result != 0;
    // Going through the number removes leading zeros: 00000040 and 40 both give "64", the form in
    // which CreateFileW's result is stored.
    auto handle = [](const std::string& arg) { return std::to_string(Hex(arg)); };
    auto add = [&](FileCall::Kind kind, const std::string& h, const std::string& path, const std::string& from = "") {
      std::string p = InRunDirectory(path, runDir);
      if (!p.empty()) calls.push_back({kind, h, p, InRunDirectory(from, runDir), ok});
    };
    if (name == "CreateFileW") {
      // The invalid handle is all ones, in 32 bits for a 32-bit program and in 64 bits for a
      // 64-bit one.
      const bool invalid = result == 0xFFFFFFFFu || result == ~std::uint64_t{0};
      // Only the low 32 bits of the access argument count. A directory handle opened with write
      // access enters the map as well, and its flush is then recorded as a sync of that directory.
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
      // The system may give the number to another object after the close, so it must not keep
      // leading to this path. The erase follows add(), which still reads the entry.
      if (name == "CloseHandle") written.erase(w);
    } else if (name == "CreateHardLinkW") {
      // CreateHardLinkW takes the new name first and the existing one second; the move calls below
      // take them the other way round.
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

std::vector<std::string> CheckOrder(const std::vector<FileCall>& calls, const std::vector<std::string>& packets,
                                    bool directorySyncs) {
  using Kind = FileCall::Kind;
  // Each rule works on positions in calls: a higher index means later. A breach is added as text
  // and checking goes on, so one run can report several.
  std::vector<std::string> breaches;
  const std::size_t n = calls.size();

  // The life of each file created for writing: create, writes, flushes, close.
  struct Life {
    std::string path;
    // lastWrite starts at the index of the create, so a file that was never written still needs a
    // flush between its creation and its close.
    std::size_t create = 0, lastWrite = 0, close = 0;
    bool written = false, closed = false;
    std::vector<std::pair<std::size_t, bool>> syncs;  // index, succeeded
  };
  std::vector<Life> lives;
  // Descriptor numbers are used again after a close. The map holds only the open file of each
  // number, while lives keeps every file in order of creation.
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
      // Later calls on this number belong to whatever is opened next and must not extend this
      // life.
      current.erase(it);
    }
  }
  // Both bounds are exclusive. With a write at 1, a flush at 2, another write at 3 and the close
  // at 4, the flush does not count, because 2 is not after 3.
  auto syncedBetween = [](const Life& life, std::size_t after, std::size_t before, bool mustSucceed) {
    return std::any_of(life.syncs.begin(), life.syncs.end(), [&](const auto& s) {
      return s.first > after && s.first < before && (s.second || !mustSucceed);
    });
  };

  for (const Life& life : lives) {
    // The run lock file stays open, never written, until the process ends.
    if (life.path == "velt.lck" && !life.written) continue;
    if (!life.closed) {
      breaches.push_back(life.path + ": never closed");
    } else if (!syncedBetween(life, life.lastWrite, life.close, false)) {
      breaches.push_back(life.path + ": closed without a flush after its last write");
    }
  }

  for (const std::string& packet : packets) {
    // n is no valid index and stands for "not found". The loop runs to the end, so the last
    // successful naming counts.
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
    // Temporary names can recur within a run. Lives are in order of creation, so the last match is
    // the newest file of that name made before the naming.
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
      // The search starts after the naming, because an earlier sync cannot have covered the new
      // entry.
      for (std::size_t i = named + 1; i < n; ++i) {
        synced = synced || (calls[i].kind == Kind::kSync && calls[i].path == dir);
      }
      if (!synced) breaches.push_back(packet + ": its directory was not synced after the name was made");
    }
  }

  // A temporary file whose flush failed is never named, and is removed.
  for (const Life& life : lives) {
    // Only the last flush decides: a failure followed by a successful retry is no failure. The
    // test for an empty list has to stand before back().
    if (!IsTemporary(life.path) || life.syncs.empty() || life.syncs.back().second) continue;
    const std::size_t failed = life.syncs.back().first;
    bool named = false, removed = false;
    for (std::size_t i = failed + 1; i < n; ++i) {
      // A naming is recognised by its old name, a removal by its path. A file can break both
      // halves of the rule and is then reported twice.
      named = named || (calls[i].kind == Kind::kName && calls[i].ok && calls[i].from == life.path);
      removed = removed || (calls[i].kind == Kind::kRemove && calls[i].path == life.path);
    }
    if (named) breaches.push_back(life.path + ": named although its flush failed");
    if (!removed) breaches.push_back(life.path + ": left behind although its flush failed");
  }

  // A busy flag's removal reaches the disk at once: a flag that a power cut
  // brought back would hold its node for every later run (on Windows too,
  // through a flush of the directory's handle).
  {
    for (std::size_t i = 0; i < n; ++i) {
      if (calls[i].kind != Kind::kRemove || !calls[i].path.ends_with(".bsy")) continue;
      bool synced = false;
      for (std::size_t j = i + 1; j < n && !synced; ++j) {
        synced = calls[j].kind == Kind::kSync && calls[j].path == DirectoryOf(calls[i].path);
        // Creating the next flag ends the search: with a.bsy removed, b.bsy created and only then
        // the sync, the removal of a.bsy is reported.
        if (calls[j].kind == Kind::kCreate && calls[j].path.ends_with(".bsy")) break;  // before the next flag
      }
      if (!synced) breaches.push_back(calls[i].path + ": removed without a sync of its directory after");
    }
  }

  if (directorySyncs) {
    // Later indexes overwrite earlier ones, so one sync after the last new name covers all names
    // before it. With names made in "out" at 0 and 5, a sync at 4 is too early and one at 6 is
    // enough.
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

// ---- tracing a run ------------------------------------------------------------

bool IsWindows(const Program& p) { return p.name == "velt.exe"; }

// The shell returns a nonzero status when strace is missing or fails, so both count as not having
// it.
bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Under Wine the options are changed too, so the run has to be started with the same options
// object that was passed here.
Program Traced(const Program& p, const std::string& log, RunOptions& options) {
  Program t = p;
  if (IsWindows(p)) {
    options.env["WINEDEBUG"] = "+relay";
    options.env["VELT_TRACE_LOG"] = log;
    // Wine writes the relay log to standard error, which the shell sends to the log file. The last
    // "sh" fills $0, so that the program's own words begin at $1 and "$@" passes them on
    // unchanged.
    t.command = {"/bin/sh", "-c", "exec \"$@\" 2>\"$VELT_TRACE_LOG\"", "sh"};
  } else {
    // ParseStrace depends on -y for the paths after descriptors and on -f for the ids and the
    // calls of child processes. A call it handles must also be in the trace list, or it never
    // reaches the log.
    t.command = {"strace", "-f", "-qq", "-y", "-s", "0", "-o", log, "-e",
                 "trace=open,openat,creat,write,writev,pwrite64,pwritev,fsync,fdatasync,close,link,linkat,"
                 "rename,renameat,renameat2,unlink,unlinkat"};
  }
  t.command.insert(t.command.end(), p.command.begin(), p.command.end());
  return t;
}

Program FlushesFailing(const Program& p) {
  Program t = p;
  // The injected error replaces the call: fsync and fdatasync return EIO without being carried
  // out, in child processes too because of -f. The trace itself is thrown away.
  t.command = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
               "inject=fsync,fdatasync:error=EIO"};
  t.command.insert(t.command.end(), p.command.begin(), p.command.end());
  return t;
}

}  // namespace velt::test
