/* A disk that fails at one write, or at one place of a file it reads: an
 * LD_PRELOAD library, built for the Linux builds and (like clock32.c) for
 * the 32-bit Wine that runs velt.exe.
 * With VELT_FAIL_AT=N the N-th write (write, writev, pwrite) of the process
 * to a regular file below the directory VELT_FAIL_UNDER fails with the
 * error number VELT_FAIL_ERRNO (ENOSPC when unset), as a full disk or a
 * spent quota fails it; nothing of it is written.
 * With VELT_FAIL_READ_AT=OFFSET every read (read, pread) of a regular file
 * below VELT_FAIL_UNDER that would take in the byte at OFFSET fails with
 * EIO, as a bad sector fails it, from whichever thread it comes.
 * Writes and reads of anything else (the console's pipe, Wine's own files)
 * and every other call go through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long g_writes = 0;

/* Whether fd is a regular file below VELT_FAIL_UNDER. */
static int under_test(int fd) {
  const char* under = getenv("VELT_FAIL_UNDER");
  struct stat st;
  char link[64], path[PATH_MAX];
  ssize_t n;
  size_t len;
  if (!under || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  len = strlen(under);
  return strncmp(path, under, len) == 0 && path[len] == '/';
}

/* Whether a read of size bytes at offset takes in the failing byte; then
 * errno is set. */
static int read_fails(int fd, long long offset, size_t size) {
  const char* at_text = getenv("VELT_FAIL_READ_AT");
  long long at;
  if (!at_text || size == 0) return 0;
  at = atoll(at_text);
  if (at < offset || at - offset >= (long long)size || !under_test(fd)) return 0;
  errno = EIO;
  return 1;
}

ssize_t read(int fd, void* data, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "read");
  if (getenv("VELT_FAIL_READ_AT")) {
    const off64_t offset = lseek64(fd, 0, SEEK_CUR);
    if (offset >= 0 && read_fails(fd, offset, size)) return -1;
  }
  return real(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pread");
  if (read_fails(fd, offset, size)) return -1;
  return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
  static ssize_t (*real)(int, void*, size_t, off64_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pread64");
  if (read_fails(fd, offset, size)) return -1;
  return real(fd, data, size, offset);
}

/* Whether this write is the one to fail; then errno is set. */
static int fails_now(int fd) {
  const char* at_text = getenv("VELT_FAIL_AT");
  const char* error_text = getenv("VELT_FAIL_ERRNO");
  if (!at_text || !under_test(fd)) return 0;
  if (++g_writes != atol(at_text)) return 0;
  errno = error_text ? atoi(error_text) : ENOSPC;
  return 1;
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "write");
  if (fails_now(fd)) return -1;
  return real(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "writev");
  if (fails_now(fd)) return -1;
  return real(fd, iov, count);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite");
  if (fails_now(fd)) return -1;
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off64_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite64");
  if (fails_now(fd)) return -1;
  return real(fd, data, size, offset);
}
