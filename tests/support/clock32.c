/* The fixed clock for 32-bit programs under Wine: an LD_PRELOAD library
 * that moves the wall clock the way libfaketime does for the 64-bit
 * programs. 32-bit Wine reads the time through glibc's 64-bit-time calls
 * (__clock_gettime64, __gettimeofday64), which libfaketime does not wrap,
 * so a 32-bit velt.exe would see the real clock under it.
 *
 * FAKETIME="@YYYY-MM-DD HH:MM:SS" (local time, as libfaketime reads it):
 * the wall clock of each process starts there when the process starts and
 * runs on at the real pace. Without FAKETIME, or with another form of it,
 * the clock is left alone. Only the wall clock moves (CLOCK_REALTIME and its
 * coarse form); the monotonic clocks stay, so timeouts keep working.
 *
 * Built with gcc -m32 (gcc-multilib); test support only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

struct Timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};
struct Timeval64 {
  int64_t tv_sec;
  int64_t tv_usec;
};
/* struct timeval of a 32-bit program (sys/time.h is left out: it would
 * declare gettimeofday's pointer as never null). */
struct Timeval32 {
  int32_t tv_sec;
  int32_t tv_usec;
};

typedef int (*ClockGettime64)(clockid_t, struct Timespec64*);
typedef int (*Gettimeofday64)(struct Timeval64*, void*);
typedef int (*ClockGettime32)(clockid_t, struct timespec*);
typedef int (*Gettimeofday32)(struct Timeval32*, void*);
typedef int64_t (*Time64)(int64_t*);
typedef time_t (*Time32)(time_t*);
typedef int64_t (*Mktime64)(struct tm*);

static ClockGettime64 realClockGettime64;
static Gettimeofday64 realGettimeofday64;
static ClockGettime32 realClockGettime32;
static Gettimeofday32 realGettimeofday32;
static Time64 realTime64;
static Time32 realTime32;

static int active;
static int64_t offsetSeconds; /* fake minus real, in whole seconds */

static int64_t RealNow(void) {
  struct Timespec64 t;
  if (realClockGettime64 && realClockGettime64(CLOCK_REALTIME, &t) == 0) return t.tv_sec;
  struct timespec t32;
  if (realClockGettime32 && realClockGettime32(CLOCK_REALTIME, &t32) == 0) return t32.tv_sec;
  return 0;
}

/* The next definition of a function (the form POSIX gives dlsym's result
 * for function pointers). */
static void Lookup(void** function, const char* name) { *function = dlsym(RTLD_NEXT, name); }

__attribute__((constructor)) static void Start(void) {
  Lookup((void**)&realClockGettime64, "__clock_gettime64");
  Lookup((void**)&realGettimeofday64, "__gettimeofday64");
  Lookup((void**)&realClockGettime32, "clock_gettime");
  Lookup((void**)&realGettimeofday32, "gettimeofday");
  Lookup((void**)&realTime64, "__time64");
  Lookup((void**)&realTime32, "time");
  Mktime64 mktime64 = NULL;
  Lookup((void**)&mktime64, "__mktime64");

  const char* spec = getenv("FAKETIME");
  struct tm tm = {0};
  if (!spec || sscanf(spec, "@%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                      &tm.tm_min, &tm.tm_sec) != 6) {
    return;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  int64_t start = mktime64 ? mktime64(&tm) : (int64_t)mktime(&tm);
  offsetSeconds = start - RealNow();
  active = 1;
}

static int IsWallClock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

int __clock_gettime64(clockid_t id, struct Timespec64* t) {
  if (!realClockGettime64) return -1;
  int r = realClockGettime64(id, t);
  if (r == 0 && active && IsWallClock(id)) t->tv_sec += offsetSeconds;
  return r;
}

int __gettimeofday64(struct Timeval64* t, void* zone) {
  if (!realGettimeofday64) return -1;
  int r = realGettimeofday64(t, zone);
  if (r == 0 && active && t) t->tv_sec += offsetSeconds;
  return r;
}

int clock_gettime(clockid_t id, struct timespec* t) {
  if (!realClockGettime32) return -1;
  int r = realClockGettime32(id, t);
  if (r == 0 && active && IsWallClock(id)) t->tv_sec += (time_t)offsetSeconds;
  return r;
}

int gettimeofday(struct Timeval32* t, void* zone) {
  if (!realGettimeofday32) return -1;
  int r = realGettimeofday32(t, zone);
  if (r == 0 && active && t) t->tv_sec += (int32_t)offsetSeconds;
  return r;
}

int64_t __time64(int64_t* out) {
  int64_t now = (realTime64 ? realTime64(NULL) : RealNow()) + (active ? offsetSeconds : 0);
  if (out) *out = now;
  return now;
}

time_t time(time_t* out) {
  time_t now = (realTime32 ? realTime32(NULL) : (time_t)RealNow()) + (time_t)(active ? offsetSeconds : 0);
  if (out) *out = now;
  return now;
}
