// The POSIX side of the companion tools' command line, console and file
// written whole, apart from the rest of the POSIX layer so that velt and
// velt-os2 carry none of it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/native_file.h"
#include "platform/tool_platform.h"

namespace velt::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

File OpenArgumentForReading(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return File();
  return OpenNativeForReading(std::string(name));
}

bool EnterArgumentDirectory(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return ::chdir(std::string(name).c_str()) == 0;
}

void UseUtf8Console() {}  // a terminal here takes the bytes as they are

std::string ArgumentAbsoluteName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  if (name.front() == '/') return std::string(name);
  std::string dir(4096, '\0');
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE || dir.size() > (1u << 20)) return {};
    dir.resize(dir.size() * 2);
  }
  dir.resize(dir.find('\0'));
  return dir + "/" + std::string(name);
}

std::string TemporaryNameBeside(std::string_view name) {
  return std::string(name) + "." + std::to_string(static_cast<unsigned long>(::getpid())) + ".part";
}

bool WriteArgumentFileWhole(std::string_view name, std::string_view bytes, std::string* reason) {
  std::string failed;  // the first step that failed, with the system's reason
  auto fail = [&failed](const std::string& step) {
    if (failed.empty()) failed = step + ": " + std::strerror(errno);
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    if (reason) *reason = "not a file name";
    return false;
  }
  const std::string to(name), temp = TemporaryNameBeside(name);
  // What holds the name must be a plain file of its own, as for velt's
  // report: a device, a FIFO, a directory, a symbolic link or a file with
  // another name is left as it is.
  struct stat old;
  const auto refused = [&]() -> std::string {
    if (::lstat(to.c_str(), &old) != 0) return "";
    if (S_ISLNK(old.st_mode)) return "a symbolic link";
    if (S_ISFIFO(old.st_mode)) return "a FIFO";
    if (S_ISCHR(old.st_mode) || S_ISBLK(old.st_mode)) return "a device";
    if (S_ISDIR(old.st_mode)) return "a directory";
    if (!S_ISREG(old.st_mode)) return "not a regular file";
    if (old.st_nlink > 1) return "a file with " + std::to_string(old.st_nlink) + " hard links";
    return "";
  };
  if (const std::string what = refused(); !what.empty()) {
    if (reason) *reason = to + " is " + what + ", not written";
    return false;
  }
  const bool hadOld = ::lstat(to.c_str(), &old) == 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("cannot create " + temp);
    if (reason) *reason = failed;
    return false;
  }
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (n == 0) errno = ENOSPC;
    if (ok) at += static_cast<std::size_t>(n);
  }
  if (!ok) fail("cannot write " + temp);
  if (::fsync(fd) != 0) {
    fail("cannot flush " + temp);
    ok = false;
  }
  if (::close(fd) != 0) {
    fail("cannot close " + temp);
    ok = false;
  }
  if (ok && hadOld) ::chmod(temp.c_str(), old.st_mode & 0777);  // the page keeps who may read the old one
  if (ok) {
    // Asked again: the name may have changed hands meanwhile.
    if (const std::string what = refused(); !what.empty()) {
      if (failed.empty()) failed = to + " is " + what + ", not written";
      ok = false;
    }
  }
  if (ok && std::rename(temp.c_str(), to.c_str()) != 0) {
    fail("cannot rename " + temp + " to " + to);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    if (reason) *reason = failed;
  }
  return ok;
}

std::optional<std::string> WhyUserCannotAppend(std::string_view user, std::string_view name) {
  const std::string u(user), n(name);
  const struct passwd* pw = ::getpwnam(u.c_str());
  if (pw == nullptr) return std::nullopt;
  if (pw->pw_uid == 0) return std::string();
  const uid_t uid = pw->pw_uid;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  // The class of the user for the entry's bits: owner, group, or others.
  const auto may = [&](const struct stat& st, mode_t ownerBit) {
    if (st.st_uid == uid) return (st.st_mode & ownerBit) != 0;
    for (gid_t g : groups) {
      if (g == st.st_gid) return (st.st_mode & (ownerBit >> 3)) != 0;
    }
    return (st.st_mode & (ownerBit >> 6)) != 0;
  };
  struct stat st {};
  if (::stat(n.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    return may(st, S_IWUSR) ? std::string() : u + " may not write to it";
  }
  if (errno != ENOENT) return std::string("it cannot be looked at: ") + std::strerror(errno);
  if (::stat(".", &st) != 0) return "its directory cannot be looked at";
  return may(st, S_IWUSR) && may(st, S_IXUSR) ? std::string() : u + " may not create files in its directory";
}

namespace {
// The entry that a tool's name stands for; an empty name is the working directory.
std::optional<std::string> ToolNativeName(std::string_view name) {
  return name.empty() ? std::string(".") : NativeName(name);
}
}  // namespace

std::optional<std::string> GroupOfEntry(std::string_view name) {
  struct stat st;
  const auto native = ToolNativeName(name);
  if (!native || ::stat(native->c_str(), &st) != 0) return std::nullopt;
  if (const struct group* g = ::getgrgid(st.st_gid)) return std::string(g->gr_name);
  return std::to_string(st.st_gid);
}

std::optional<bool> OwnedByAnotherUser(std::string_view name) {
  struct stat st;
  const auto native = ToolNativeName(name);
  if (!native || ::stat(native->c_str(), &st) != 0) return std::nullopt;
  return st.st_uid != ::geteuid();
}

std::optional<unsigned> FileCreationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

}  // namespace velt::platform
