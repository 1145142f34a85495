// The POSIX side of the companion tools' command line, console and file
// written whole, apart from the rest of the POSIX layer so that velt and
// velt-os2 carry none of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

bool WriteArgumentFileWhole(std::string_view name, std::string_view bytes) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::string to(name), temp = TemporaryNameBeside(name);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace velt::platform
