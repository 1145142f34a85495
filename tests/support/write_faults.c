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
 * With VELT_FAIL_FULL=1 as well the disk stays full from that write on:
 * every later write below the directory fails too; VELT_FAIL_PART=K makes
 * the failing write take in its first K bytes first (a short write, as a
 * disk that fills up in the middle of a write gives).
 * With VELT_KILL_AT=N the process sends itself the signal VELT_KILL_SIGNAL
 * (9 when unset) at the N-th step below VELT_FAIL_UNDER, before the step is
 * made: a step is a write or flush of a regular file there, or a creation,
 * link, rename or removal of a name there. A table of N from 1 on kills a
 * run at each of its steps in turn.
 * Writes and reads of anything else (the console's pipe, Wine's own files)
 * and every other call go through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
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

static long g_steps = 0;

/* Counts a step below VELT_FAIL_UNDER, and kills the process at the one asked for. */
static void step(void) {
  const char* at_text = getenv("VELT_KILL_AT");
  const char* signal_text = getenv("VELT_KILL_SIGNAL");
  if (!at_text || ++g_steps != atol(at_text)) return;
  raise(signal_text ? atoi(signal_text) : SIGKILL);
}

/* Whether the path (as the process names it) lies below VELT_FAIL_UNDER. */
static int path_under_test(const char* path) {
  const char* under = getenv("VELT_FAIL_UNDER");
  char full[PATH_MAX];
  size_t len;
  if (!under || !path) return 0;
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    if (!getcwd(full, sizeof full)) return 0;
    len = strlen(full);
    snprintf(full + len, sizeof full - len, "/%s", path);
  }
  len = strlen(under);
  return strncmp(full, under, len) == 0 && full[len] == '/';
}

static void path_step(const char* path) {
  if (getenv("VELT_KILL_AT") && path_under_test(path)) step();
}

/* Whether this write is the one to fail; then errno is set. *part is the
 * count of bytes it takes in before it fails (0: none). */
static int fails_now(int fd, size_t* part) {
  static int full = 0;
  const char* at_text = getenv("VELT_FAIL_AT");
  const char* error_text = getenv("VELT_FAIL_ERRNO");
  const char* part_text = getenv("VELT_FAIL_PART");
  *part = 0;
  if (!under_test(fd)) return 0;
  if (getenv("VELT_KILL_AT")) step();
  if (!at_text) return 0;
  ++g_writes;
  if (full || g_writes == atol(at_text)) {
    if (!full && part_text) *part = (size_t)atol(part_text);
    full = getenv("VELT_FAIL_FULL") != NULL;
    errno = error_text ? atoi(error_text) : ENOSPC;
    return 1;
  }
  return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  size_t part;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "write");
  if (fails_now(fd, &part)) {
    /* A short write first; the caller's next write for the rest fails. */
    if (part > 0 && part < size) return real(fd, data, part);
    return -1;
  }
  return real(fd, data, size);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "fsync");
  if (getenv("VELT_KILL_AT") && under_test(fd)) step();
  return real(fd);
}

static int open_step(const char* path, int flags) {
  if ((flags & O_CREAT) != 0) path_step(path);
  return 0;
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  mode_t mode = 0;
  va_list args;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "open");
  va_start(args, flags);
  if ((flags & O_CREAT) != 0) mode = (mode_t)va_arg(args, int);
  va_end(args);
  open_step(path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  mode_t mode = 0;
  va_list args;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "open64");
  va_start(args, flags);
  if ((flags & O_CREAT) != 0) mode = (mode_t)va_arg(args, int);
  va_end(args);
  open_step(path, flags);
  return real(path, flags, mode);
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "link");
  path_step(to);
  return real(from, to);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "rename");
  path_step(to);
  return real(from, to);
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "unlink");
  path_step(path);
  return real(path);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  size_t part;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "writev");
  if (fails_now(fd, &part)) return -1;
  return real(fd, iov, count);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  size_t part;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite");
  if (fails_now(fd, &part)) return -1;
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off64_t);
  size_t part;
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite64");
  if (fails_now(fd, &part)) return -1;
  return real(fd, data, size, offset);
}
