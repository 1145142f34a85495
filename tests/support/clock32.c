/* The fixed clock for 32-bit programs under Wine: an LD_PRELOAD library
 * that moves the wall clock the way libfaketime does for the 64-bit
 * programs. 32-bit Wine reads the time through glibc's 64-bit-time calls
 * (__clock_gettime64, __gettimeofday64), which libfaketime does not wrap,
 * so a 32-bit velt.exe would see the real clock under it.
 *
 * FAKETIME="@YYYY-MM-DD HH:MM:SS" (local time, as libfaketime reads it):
 * the wall clock of each process starts there when the process starts and
 * runs on at the real pace, or N times as fast after " xN". Without
 * FAKETIME, or with another form of it, the clock is left alone. Only the wall clock moves (CLOCK_REALTIME and its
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
static int64_t startNs; /* the fake wall clock when the process started */
static int64_t realStartNs; /* the real one then */
static double rate = 1.0;   /* fake seconds per real second ("x10": ten) */

static const int64_t kNs = 1000000000;

static int64_t RealNs(void) {
  struct Timespec64 t;
  if (realClockGettime64 && realClockGettime64(CLOCK_REALTIME, &t) == 0) return t.tv_sec * kNs + t.tv_nsec;
  struct timespec t32;
  if (realClockGettime32 && realClockGettime32(CLOCK_REALTIME, &t32) == 0) {
    return (int64_t)t32.tv_sec * kNs + t32.tv_nsec;
  }
  return 0;
}

/* The fake wall clock for a real reading, in nanoseconds. */
static int64_t Fake(int64_t realNs) {
  int64_t passed = realNs - realStartNs;
  if (rate != 1.0) passed = (int64_t)((double)passed * rate);
  return startNs + passed;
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

  /* "@2026-12-22 10:00:00", optionally followed by " x10" for a faster clock. */
  const char* fakeTime = getenv("FAKETIME");
  struct tm tm = {0};
  int used = 0;
  if (!fakeTime || sscanf(fakeTime, "@%d-%d-%d %d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                          &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 6) {
    return;
  }
  double speed = 0;
  if (sscanf(fakeTime + used, " x%lf", &speed) == 1 && speed > 0) rate = speed;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  int64_t start = mktime64 ? mktime64(&tm) : (int64_t)mktime(&tm);
  startNs = start * kNs;
  realStartNs = RealNs();
  active = 1;
}

static int IsWallClock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

static int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0); }

int __clock_gettime64(clockid_t id, struct Timespec64* t) {
  if (!realClockGettime64) return -1;
  int r = realClockGettime64(id, t);
  if (r == 0 && active && IsWallClock(id)) {
    int64_t ns = Fake(t->tv_sec * kNs + t->tv_nsec);
    t->tv_sec = FloorDiv(ns, kNs);
    t->tv_nsec = (int32_t)(ns - t->tv_sec * kNs);
  }
  return r;
}

int __gettimeofday64(struct Timeval64* t, void* zone) {
  if (!realGettimeofday64) return -1;
  int r = realGettimeofday64(t, zone);
  if (r == 0 && active && t) {
    int64_t ns = Fake(t->tv_sec * kNs + t->tv_usec * 1000);
    t->tv_sec = FloorDiv(ns, kNs);
    t->tv_usec = (ns - t->tv_sec * kNs) / 1000;
  }
  return r;
}

int clock_gettime(clockid_t id, struct timespec* t) {
  if (!realClockGettime32) return -1;
  int r = realClockGettime32(id, t);
  if (r == 0 && active && IsWallClock(id)) {
    int64_t ns = Fake((int64_t)t->tv_sec * kNs + t->tv_nsec);
    t->tv_sec = (time_t)FloorDiv(ns, kNs);
    t->tv_nsec = (long)(ns - FloorDiv(ns, kNs) * kNs);
  }
  return r;
}

int gettimeofday(struct Timeval32* t, void* zone) {
  if (!realGettimeofday32) return -1;
  int r = realGettimeofday32(t, zone);
  if (r == 0 && active && t) {
    int64_t ns = Fake((int64_t)t->tv_sec * kNs + (int64_t)t->tv_usec * 1000);
    t->tv_sec = (int32_t)FloorDiv(ns, kNs);
    t->tv_usec = (int32_t)((ns - FloorDiv(ns, kNs) * kNs) / 1000);
  }
  return r;
}

int64_t __time64(int64_t* out) {
  int64_t now = active ? FloorDiv(Fake(RealNs()), kNs) : (realTime64 ? realTime64(NULL) : RealNs() / kNs);
  if (out) *out = now;
  return now;
}

time_t time(time_t* out) {
  time_t now = active ? (time_t)FloorDiv(Fake(RealNs()), kNs)
                      : (realTime32 ? realTime32(NULL) : (time_t)(RealNs() / kNs));
  if (out) *out = now;
  return now;
}
