/*
 * Makes a page name absolute and replaces the page by writing a temporary file and renaming it,
 * once with the Windows API and once with POSIX calls. Both forms of WritePageFile take the same
 * steps: create, write in a loop, flush, close, rename, and delete the temporary file if a step
 * after its creation failed. Names holding a NUL are refused at the start, since the system calls
 * would stop there and act on a shorter name.
 */
#include "view/page_file.h"

#include <algorithm>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/wide_text.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace velt::view {

#ifdef _WIN32
std::string AbsoluteName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  std::u16string w;
  platform::Utf8ToUtf16(name, w);
  const std::wstring wide(w.begin(), w.end());
  // Without a buffer the call returns the size including the terminator, and with one the length
  // without it. So got >= need means the name no longer fits, as after a change of directory in
  // between.
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return {};
  full.resize(got);
  return platform::Utf16ToUtf8(std::u16string(full.begin(), full.end()));
}
#else
std::string AbsoluteName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  if (name.front() == '/') return std::string(name);
  std::string dir(4096, '\0');
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    // Only a buffer that is too small is worth another try; doubling from 4096 ends after a try
    // with 2 MiB.
    if (errno != ERANGE || dir.size() > (1u << 20)) return {};
    dir.resize(dir.size() * 2);
  }
  dir.resize(dir.find('\0'));
  return dir + "/" + std::string(name);
}
#endif

std::string TemporaryNameFor(std::string_view name) {
#ifdef _WIN32
  const unsigned long id = ::GetCurrentProcessId();
#else
  const unsigned long id = static_cast<unsigned long>(::getpid());
#endif
  // For process 1234, "page.html" gives "page.html.1234.part". Staying in the same directory lets
  // the rename replace the page in one step.
  return std::string(name) + "." + std::to_string(id) + ".part";
}

#ifdef _WIN32
namespace {
std::wstring Wide(std::string_view name) {
  std::u16string w;
  platform::Utf8ToUtf16(name, w);
  return std::wstring(w.begin(), w.end());
}
}  // namespace

bool WritePageFile(std::string_view name, std::string_view bytes) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::wstring to = Wide(name), temp = Wide(TemporaryNameFor(name));
  // CREATE_NEW fails if the name exists, and returning here leaves that file alone.
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
    ok = ::WriteFile(h, bytes.data() + at, chunk, &written, nullptr) && written > 0;
    at += written;
  }
  ok = ::FlushFileBuffers(h) && ok;
  // Closed even after a failure: the file was opened without sharing, so it could be neither moved
  // nor deleted while open.
  ok = ::CloseHandle(h) && ok;
  ok = ok && ::MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) ::DeleteFileW(temp.c_str());
  return ok;
}
#else
bool WritePageFile(std::string_view name, std::string_view bytes) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::string to(name), temp = TemporaryNameFor(name);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // Interrupted before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that the page's name does not come to stand for data not yet on
  // disk.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
#endif

}  // namespace velt::view
