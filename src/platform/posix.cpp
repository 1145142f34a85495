// POSIX platform layer: stands in for the Windows and OS/2 interfaces on the
// build machine. File names from the configuration are code page 866; here
// every "\" becomes "/" and bytes 0x80-0xFF become their UTF-8 form.
#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/cp866.h"
#include "platform/native_file.h"

namespace velt::platform {

// Maps a CP866 name to the native one; nothing when it holds a zero byte.
std::optional<std::string> NativeName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(name.size() * 2);
  for (unsigned char c : name) {
    if (c == '\\') {
      out.push_back('/');
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendUtf8(out, Cp866ToUnicode(c));
    }
  }
  return out;
}

namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ClockSource g_clockSource = nullptr;

// The directories that got a new name since the last SyncNewNames, each once.
std::vector<std::string> g_directoriesWithNewNames;

// Notes the directory that holds a native name just created or given.
void NoteNewName(const std::string& native) {
  auto slash = native.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  for (const std::string& known : g_directoriesWithNewNames) {
    if (known == dir) return;
  }
  g_directoriesWithNewNames.push_back(std::move(dir));
}

// Opens a regular file without waiting (so that a FIFO in its place cannot
// hold the run), then sets it to ordinary blocking reads and writes; -1 for
// anything else or a failure.
int OpenRegularNonBlocking(const char* native, int flags, mode_t mode = 0) {
  int fd = ::open(native, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Notes errno as the reason the call on that name failed.
void NoteErrno(std::string_view name, int error) { NoteFailure(name, std::strerror(error)); }

// Why the entry that lstat showed is not written.
void NoteRefused(std::string_view name, const struct stat& st) {
  EntryInfo e;
  e.own = S_ISLNK(st.st_mode)                      ? EntryInfo::Own::kSymbolicLink
          : S_ISFIFO(st.st_mode)                   ? EntryInfo::Own::kFifo
          : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? EntryInfo::Own::kDevice
          : S_ISDIR(st.st_mode)                    ? EntryInfo::Own::kDirectory
          : S_ISREG(st.st_mode)                    ? EntryInfo::Own::kRegularFile
                                                   : EntryInfo::Own::kOther;
  NoteFailure(name, RefusalReason(e));
}

int FsyncRetrying(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

// Only a regular file is read: a FIFO would wait for a writer and a device
// may never end, and the run is unattended. Opened without waiting, then
// read with ordinary blocking reads.
File OpenNativeForReading(const NativeString& native) {
  const int fd = OpenRegularNonBlocking(native.c_str(), O_RDONLY);
  return fd < 0 ? File() : File(fd);
}

// ---- console ---------------------------------------------------------------

void WriteConsoleText(std::string_view text) { WriteAll(1, text.data(), text.size()); }

void WriteErrorText(std::string_view text) { WriteAll(2, text.data(), text.size()); }

void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteAll(1, line.data(), line.size());
}

// ---- files -----------------------------------------------------------------

std::size_t File::Read(void* buffer, std::size_t size) {
  if (handle_ == kNone) return 0;
  char* p = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(static_cast<int>(handle_), p + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readFailed_ = true;
      NoteErrno("", errno);
    }
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t at, bool& failed) const {
  if (handle_ == kNone) return 0;
  char* p = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    const std::uint64_t offset = at + total;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(static_cast<int>(handle_), p + total, size - total, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

bool File::SizeNow(std::uint64_t& size) const {
  struct stat st;
  if (handle_ == kNone || ::fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::Write(const void* data, std::size_t size) {
  if (handle_ == kNone) return false;
  if (flushOnClose_) unflushed_ = true;
  if (WriteAll(static_cast<int>(handle_), data, size)) return true;
  NoteErrno("", errno);
  return false;
}

bool File::Sync() {
  if (handle_ == kNone) return false;
  unflushed_ = false;
  if (FsyncRetrying(static_cast<int>(handle_)) == 0) return true;
  NoteErrno("", errno);
  return false;
}

void File::Close() {
  if (handle_ != kNone) {
    if (unflushed_) Sync();
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
  }
}

File OpenForReading(std::string_view name) {
  auto native = NativeName(name);
  return native ? OpenNativeForReading(*native) : File();
}

// A regular file with no other name: the only kind of file that is cut.
bool OwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

File CreateOrTruncate(std::string_view name) {
  auto native = NativeName(name);
  if (!native) {
    NoteErrno(name, ENOENT);
    return File();
  }
  // Whatever holds the name must be a file of its own: a symbolic link is
  // never followed, a FIFO, a device or a directory never opened, and a
  // file with another hard link never cut. Asked first, so that nothing else
  // is even opened; opened without following a link and without waiting;
  // and what was opened is asked again before it is cut, as the name may
  // have changed hands in between.
  struct stat st;
  if (::lstat(native->c_str(), &st) == 0 && !OwnRegularFile(st)) {
    NoteRefused(name, st);
    return File();
  }
  int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    NoteErrno(name, errno);
    return File();
  }
  if (::fstat(fd, &st) != 0 || !OwnRegularFile(st) || ::ftruncate(fd, 0) != 0) {
    if (OwnRegularFile(st)) {
      NoteErrno(name, errno);
    } else {
      NoteRefused(name, st);
    }
    ::close(fd);
    return File();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  File file(fd, true);
  NoteNewName(*native);  // or an existing name; its directory is synced all the same
  return file;
}

File CreateExclusive(std::string_view name, bool* nameTaken) {
  if (nameTaken) *nameTaken = false;
  auto native = NativeName(name);
  if (!native) {
    NoteErrno(name, ENOENT);
    return File();
  }
  int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (nameTaken) *nameTaken = errno == EEXIST;
    NoteErrno(name, errno);
    return File();
  }
  // Locked while it is written, so that the next run's clean-up of a
  // killed run's temporaries leaves it alone; that clean-up may have taken
  // it in the moment before the lock, so the name must still be this file.
  struct stat mine, named;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (::fstat(fd, &mine) != 0 || ::lstat(native->c_str(), &named) != 0 || mine.st_ino != named.st_ino ||
      mine.st_dev != named.st_dev) {
    ::close(fd);
    if (nameTaken) *nameTaken = true;
    return File();
  }
  File file(fd, true);
  NoteNewName(*native);
  return file;
}

bool RenameNoReplace(std::string_view from, std::string_view to, bool* nameTaken) {
  if (nameTaken) *nameTaken = false;
  auto a = NativeName(from);
  auto b = NativeName(to);
  if (!a || !b) return false;
  // A hard link fails when the new name exists, so nothing is ever replaced;
  // the temporary name is removed afterwards. File systems without hard
  // links (vfat, some network mounts) take a rename that never replaces.
  if (::link(a->c_str(), b->c_str()) == 0) {
    ::unlink(a->c_str());
    NoteNewName(*b);
    return true;
  }
  if (errno != EEXIST && ::renameat2(AT_FDCWD, a->c_str(), AT_FDCWD, b->c_str(), RENAME_NOREPLACE) == 0) {
    NoteNewName(*b);
    return true;
  }
  if (nameTaken) *nameTaken = errno == EEXIST;
  NoteErrno(to, errno);
  return false;
}

bool RenameReplacing(std::string_view from, std::string_view to) {
  auto a = NativeName(from);
  auto b = NativeName(to);
  if (!a || !b || ::rename(a->c_str(), b->c_str()) != 0) {
    NoteErrno(to, a && b ? errno : ENOENT);
    return false;
  }
  NoteNewName(*b);
  return true;
}

void RemoveFile(std::string_view name) {
  if (auto native = NativeName(name)) ::unlink(native->c_str());
}

File OpenForAppending(std::string_view name) {
  auto native = NativeName(name);
  if (!native) {
    NoteErrno(name, ENOENT);
    return File();
  }
  const int fd = OpenRegularNonBlocking(native->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) {
    NoteErrno(name, errno);
    return File();
  }
  File file(fd, true);
  NoteNewName(*native);  // or an existing name; its directory is synced all the same
  return file;
}

bool AppendWholeLine(std::string_view name, std::string_view line) {
  auto native = NativeName(name);
  if (!native) return false;
  struct stat st;
  if (::lstat(native->c_str(), &st) == 0 && !OwnRegularFile(st)) {
    NoteRefused(name, st);
    return false;
  }
  const int fd = ::open(native->c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    NoteErrno(name, errno);
    return false;
  }
  if (::fstat(fd, &st) != 0 || !OwnRegularFile(st)) {
    NoteRefused(name, st);
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  NoteNewName(*native);
  const off_t before = st.st_size;
  std::string bytes;
  if (before > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before - 1) != 1) {
      NoteErrno(name, errno);
      ::close(fd);
      return false;
    }
    // The mailer reads lines to LF; a last line without one would take ours
    // in. It gets what it lacks: LF after a lone CR, else CR LF.
    if (last != '\n' && last != '\r') bytes.push_back('\r');
    if (last != '\n') bytes.push_back('\n');
  }
  bytes.append(line);
  const bool whole = WriteAll(fd, bytes.data(), bytes.size()) && FsyncRetrying(fd) == 0;
  if (!whole) {
    NoteErrno(name, errno);
    // No fragment stays for the next line to be glued onto.
    while (::ftruncate(fd, before) != 0 && errno == EINTR) {
    }
    FsyncRetrying(fd);
  }
  ::close(fd);
  return whole;
}

std::optional<std::string> ReadSmallFile(std::string_view name, std::size_t limit) {
  auto native = NativeName(name);
  if (!native) return std::nullopt;
  const int fd = ::open(native->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    const ssize_t n = ::read(fd, bytes.data() + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(total);
  return bytes;
}

std::vector<std::string> DirectoryEntries(std::string_view dir) {
  std::vector<std::string> names;
  auto native = NativeName(dir.empty() ? std::string_view(".") : dir);
  if (!native) return names;
  DIR* d = ::opendir(native->c_str());
  if (!d) return names;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    // Only names of plain ASCII are velt's own; they read the same in CP866.
    if (n == "." || n == ".." || n.find_first_of("\\") != std::string_view::npos) continue;
    bool ascii = true;
    for (unsigned char c : n) ascii = ascii && c < 0x80;
    if (ascii) names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool RemoveLeftTemporary(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return false;
  const int fd = ::open(native->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat mine, named;
  bool removed = false;
  if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(native->c_str(), &named) == 0 && mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
    removed = ::unlink(native->c_str()) == 0;
    if (removed) NoteNewName(*native);
  }
  ::close(fd);
  return removed;
}

void LetGoBeforeRename(File&) {}

std::optional<std::uint32_t> PermissionBits(std::string_view name) {
  auto native = NativeName(name);
  struct stat st;
  if (!native || ::lstat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_mode & 0777);
}

void SetPermissionBits(std::string_view name, std::uint32_t bits) {
  if (auto native = NativeName(name)) ::chmod(native->c_str(), static_cast<mode_t>(bits));
}

bool MakeDirectory(std::string_view name) {
  auto native = NativeName(name);
  if (!native) {
    NoteErrno(name, ENOENT);
    return false;
  }
  if (::mkdir(native->c_str(), 0777) == 0) {
    NoteNewName(*native);
    return true;
  }
  const int error = errno;
  struct stat st;
  if (error == EEXIST && ::stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  NoteErrno(name, error == EEXIST ? ENOTDIR : error);
  return false;
}

bool IsDirectory(std::string_view name) {
  auto native = NativeName(name);
  struct stat st;
  if (!native || ::stat(native->c_str(), &st) != 0) {
    NoteErrno(name, native ? errno : ENOENT);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  NoteErrno(name, ENOTDIR);
  return false;
}

std::string ConsoleFileName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (c == '\\') c = '/';
  }
  return shown;
}

namespace {

// The parts of an absolute name without "." parts, ".." parts (each takes
// the part before it away) and doubled separators.
std::string WithoutDotParts(const std::string& absolute) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= absolute.size()) {
    std::size_t slash = absolute.find('/', at);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string part = absolute.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string FullFileName(std::string_view name) {
  std::string native = NativeName(name).value_or(std::string(name));
  if (native.empty() || native.front() != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return native;
      cwd.resize(cwd.size() * 2);
    }
    native = std::string(cwd.data()) + "/" + native;
  }
  // The directory as the system resolves it (a ".." after a symbolic link
  // leads where the system says, not where the letters do).
  const std::string full = WithoutDotParts(native);
  const std::size_t slash = full.rfind('/');
  const std::string dir = native.substr(0, native.rfind('/') + 1);
  if (char* real = ::realpath(dir.empty() ? "/" : dir.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    if (resolved.back() != '/') resolved += '/';
    return resolved + full.substr(slash + 1);
  }
  return full;
}

void SyncNewNames() {
  // A file's own flush does not cover its name: that lives in the directory.
  for (const std::string& dir : g_directoriesWithNewNames) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    FsyncRetrying(fd);
    ::close(fd);
  }
  g_directoriesWithNewNames.clear();
}

bool ExistsNotDirectory(std::string_view name) {
  auto native = NativeName(name);
  struct stat st;
  return native && ::stat(native->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ExistsAnyEntry(std::string_view name) {
  auto native = NativeName(name);
  struct stat st;
  return native && ::lstat(native->c_str(), &st) == 0;
}

EntryInfo InspectEntry(std::string_view name) {
  EntryInfo info;
  auto native = NativeName(name);
  struct stat st;
  if (!native) return info;
  if (::lstat(native->c_str(), &st) == 0) {
    info.own = S_ISLNK(st.st_mode)                          ? EntryInfo::Own::kSymbolicLink
               : S_ISREG(st.st_mode)                        ? EntryInfo::Own::kRegularFile
               : S_ISDIR(st.st_mode)                        ? EntryInfo::Own::kDirectory
               : S_ISFIFO(st.st_mode)                       ? EntryInfo::Own::kFifo
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? EntryInfo::Own::kDevice
                                                            : EntryInfo::Own::kOther;
    if (S_ISREG(st.st_mode)) info.links = static_cast<std::uint32_t>(st.st_nlink);
  }
  if (::stat(native->c_str(), &st) != 0) {
    info.loop = errno == ELOOP;
    return info;
  }
  info.modified = static_cast<std::int64_t>(st.st_mtime);
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryInfo::Kind::kRegularFile;
    info.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    info.kind = S_ISDIR(st.st_mode) ? EntryInfo::Kind::kDirectory : EntryInfo::Kind::kOther;
  }
  return info;
}

bool FileWritable(std::string_view name) {
  auto native = NativeName(name);
  return native && ::access(native->c_str(), W_OK) == 0;
}

bool DirectoryWritable(std::string_view name) {
  auto native = NativeName(name);
  return native && ::access(native->c_str(), W_OK | X_OK) == 0;
}

// ---- one run at a time, and flags that never outlive the run ----------------

namespace {

// A write lock over the whole lock file (fcntl's lock, which the system
// drops when the process ends however it ends).
bool LockWholeFile(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, command, &lock) == 0;
}

int OpenLockFile(const std::string& native) {
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The busy flag that the run holds now, for the termination handler: its
// native name and its directory, fixed before it is marked held.
char g_flagName[PATH_MAX + 1];
char g_flagDirectory[PATH_MAX + 1];
volatile sig_atomic_t g_flagHeld = 0;

void SyncDirectoryOf(const char* directory) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FsyncRetrying(fd);
  ::close(fd);
}

extern "C" void OnTerminationSignal(int signal) {
  if (g_flagHeld) {
    ::unlink(g_flagName);
    SyncDirectoryOf(g_flagDirectory);
    g_flagHeld = 0;
  }
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(signal);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Termination signals held back while the flag's state and the file change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

std::string DirectoryOfNative(const std::string& native) {
  const auto slash = native.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

}  // namespace

RunLock LockRunDirectory(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return RunLock::kUnavailable;
  const int fd = OpenLockFile(*native);
  if (fd < 0) return RunLock::kUnavailable;
  if (LockWholeFile(fd, F_WRLCK, F_SETLK)) return RunLock::kHeld;  // kept open until the process ends
  const bool taken = errno == EACCES || errno == EAGAIN;
  ::close(fd);
  return taken ? RunLock::kTaken : RunLock::kUnavailable;
}

bool RunDirectoryLocked(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return false;
  const int fd = ::open(native->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool ProcessLives(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void InstallTerminationHandlers() {
  for (int sig : kTerminationSignals) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;  // nohup stays nohup
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

namespace {

// The flag's bytes are written under a name of this process's own beside
// it and then linked to the flag's name, which fails when that exists: a
// flag never stands without the id of its velt, whenever the run is killed.
std::string FlagTemporaryName(const std::string& native, pid_t pid) { return native + "." + std::to_string(pid); }

// Removes what killed runs left of that kind beside the flag.
void RemoveDeadFlagTemporaries(const std::string& native) {
  const std::string directory = DirectoryOfNative(native);
  const std::string stem = native.substr(native.rfind('/') + 1) + ".";
  DIR* d = ::opendir(directory.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string n(e->d_name);
    if (n.size() <= stem.size() || n.compare(0, stem.size(), stem) != 0) continue;
    const std::string digits = n.substr(stem.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(digits));
    if (pid != ProcessId() && !ProcessLives(pid)) dead.push_back(directory + "/" + n);
  }
  ::closedir(d);
  for (const std::string& n : dead) ::unlink(n.c_str());
}

}  // namespace

FlagMade CreateBusyFlag(std::string_view name, std::string_view bytes) {
  auto native = NativeName(name);
  if (!native) return FlagMade::kFailed;
  const std::string directory = DirectoryOfNative(*native);
  const bool watched = native->size() <= PATH_MAX && directory.size() <= PATH_MAX;
  const std::string temp = FlagTemporaryName(*native, ::getpid());
  FlagMade made = FlagMade::kMade;
  {
    SignalsHeld held;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      NoteErrno(name, errno);
      return FlagMade::kFailed;
    }
    const bool flushed = WriteAll(fd, bytes.data(), bytes.size()) && FsyncRetrying(fd) == 0;
    if (!flushed) NoteErrno(name, errno);
    ::close(fd);
    int linked = -1, error = EIO;
    if (flushed) {
      linked = ::link(temp.c_str(), native->c_str());
      error = errno;
    }
    ::unlink(temp.c_str());
    if (linked != 0 && flushed && (error == EPERM || error == EOPNOTSUPP || error == ENOSYS)) {
      // A file system without hard links (vfat): created exclusively, then written.
      const int flag = ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = errno;
      if (flag >= 0) {
        linked = WriteAll(flag, bytes.data(), bytes.size()) && FsyncRetrying(flag) == 0 ? 0 : -1;
        ::close(flag);
        if (linked != 0) ::unlink(native->c_str());
        error = EIO;
      }
    }
    if (linked != 0) {
      if (flushed) NoteErrno(name, error);  // EEXIST: held by another process
      return flushed && error == EEXIST ? FlagMade::kTaken : FlagMade::kFailed;
    }
    if (watched) {
      std::memcpy(g_flagName, native->c_str(), native->size() + 1);
      std::memcpy(g_flagDirectory, directory.c_str(), directory.size() + 1);
      g_flagHeld = 1;
    }
  }
  SyncDirectoryOf(directory.c_str());
  RemoveDeadFlagTemporaries(*native);
  return made;
}

void RemoveBusyFlag(std::string_view name) {
  auto native = NativeName(name);
  if (!native) return;
  {
    SignalsHeld held;
    ::unlink(native->c_str());
    g_flagHeld = 0;
  }
  // A removal that a power cut undid would hold the node for every later run.
  SyncDirectoryOf(DirectoryOfNative(*native).c_str());
}

std::int64_t SteadyMilliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// ---- clock -----------------------------------------------------------------

namespace {

// Seconds since 1970-01-01 00:00:00 of the calendar fields, no zone applied
// (the civil day count of the proleptic Gregorian calendar). A leap second
// shows as :59, as on the clock.
std::int64_t LocalCalendarSeconds(const struct tm& tm) {
  std::int64_t y = std::int64_t{tm.tm_year} + 1900;
  const std::int64_t m = tm.tm_mon + 1;
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  const int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + second;
}

}  // namespace

namespace {

// The calendar fields cost several times the clock reading itself, and
// localtime_r gives the same fields for the same second for the whole run
// (the time-zone rules are loaded once per process): the clock keeps the
// fields of its last second and works them out once per second.
class SecondFields {
 public:
  ClockReading At(const struct timespec& ts) {
    if (!known_ || ts.tv_sec != second_) {
      time_t secs = ts.tv_sec;
      struct tm tm;
      ::localtime_r(&secs, &tm);
      fields_.year = tm.tm_year + 1900;
      fields_.month = tm.tm_mon + 1;
      fields_.day = tm.tm_mday;
      fields_.hour = tm.tm_hour;
      fields_.minute = tm.tm_min;
      fields_.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
      second_ = ts.tv_sec;
      known_ = true;
    }
    ClockReading r = fields_;
    r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return r;
  }

 private:
  time_t second_ = 0;
  ClockReading fields_;
  bool known_ = false;
};

}  // namespace

ClockReading ReadLocalClock() {
  if (g_clockSource) return g_clockSource();
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set back while the run goes on holds at the latest instant the
  // run has seen until it has caught up.
  static struct timespec latest = {0, 0};
  if (ts.tv_sec < latest.tv_sec || (ts.tv_sec == latest.tv_sec && ts.tv_nsec < latest.tv_nsec)) {
    ts = latest;
  } else {
    latest = ts;
  }
  static SecondFields fields;
  return fields.At(ts);
}

void SetClockSource(ClockSource source) { g_clockSource = source; }

std::int64_t UtcToLocalSeconds(std::int64_t utc) {
  if (utc < std::numeric_limits<time_t>::min() || utc > std::numeric_limits<time_t>::max()) return utc;
  const time_t t = static_cast<time_t>(utc);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return utc;
  // The seconds of the zone's own calendar fields, as the run's clock reads
  // them: in a zone that counts leap seconds (right/...) the offset alone
  // would put a start some seconds off the report day's bounds.
  return LocalCalendarSeconds(tm);
}

void SleepMicroseconds(unsigned microseconds) {
  struct timespec ts;
  ts.tv_sec = microseconds / 1000000;
  ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- process ---------------------------------------------------------------

std::string ModuleName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "velt";
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace velt::platform
