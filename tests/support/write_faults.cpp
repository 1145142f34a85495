// A disk that fails at one write, for the Linux builds: an LD_PRELOAD
// library. With VELT_FAIL_AT=N the N-th write (write, writev) of the process
// to a regular file fails with the error number VELT_FAIL_ERRNO (ENOSPC
// when unset), as a full disk or a spent quota fails it; nothing of it is
// written. Writes to anything else (the console's pipe) and every other
// call go through unchanged.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

long g_writes = 0;

// Whether this write is the one to fail; then errno is set.
bool FailsNow(int fd) {
  static const long at = [] {
    const char* text = std::getenv("VELT_FAIL_AT");
    return text ? std::atol(text) : 0L;
  }();
  static const int error = [] {
    const char* text = std::getenv("VELT_FAIL_ERRNO");
    return text ? std::atoi(text) : ENOSPC;
  }();
  struct stat st;
  if (at <= 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (++g_writes != at) return false;
  errno = error;
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (FailsNow(fd)) return -1;
  return real(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static const auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (FailsNow(fd)) return -1;
  return real(fd, iov, count);
}

}  // extern "C"
