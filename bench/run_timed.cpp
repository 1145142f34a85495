// Runs a command several times and prints the medians of its wall time,
// CPU time (user + system, from wait4), peak resident set size, and of the
// user and the system time apart.
//
//   velt-bench-run [--repeat N] [--cwd DIR] [--clear DIR] [--stdout FILE]
//                  [--expect-exit CODE] -- COMMAND [ARGS...]
//
// --clear empties DIR (its plain files) before every run, so that each run
// starts from the same outbound directory. The output is one line:
//   wall_seconds cpu_seconds peak_rss_kib exit_code user_seconds system_seconds
// The wall time is taken here with the monotonic clock, outside any clock
// interposer that the command runs under.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "velt-bench-run: %s\nusage: velt-bench-run [--repeat N] [--cwd DIR] [--clear DIR] "
               "[--stdout FILE] [--expect-exit CODE] -- COMMAND [ARGS...]\n",
               why);
  std::exit(2);
}

void ClearDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5, expectExit = -1;
  std::string cwd, clear, out = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) Usage("option without value");
    const char* v = argv[++i];
    if (a == "--repeat") {
      repeat = std::atoi(v);
    } else if (a == "--cwd") {
      cwd = v;
    } else if (a == "--clear") {
      clear = v;
    } else if (a == "--stdout") {
      out = v;
    } else if (a == "--expect-exit") {
      expectExit = std::atoi(v);
    } else {
      Usage("unknown option");
    }
  }
  if (i >= argc || repeat < 1) Usage("no command");
  char** command = argv + i;

  std::vector<double> wall, cpu, rss, user, system;
  int lastExit = 0;
  for (int r = 0; r < repeat; ++r) {
    if (!clear.empty()) ClearDirectory(clear);
    timespec t0, t1;
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = ::fork();
    if (pid < 0) Usage("fork failed");
    if (pid == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
      }
      ::execvp(command[0], command);
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) Usage("wait4 failed");
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    lastExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (expectExit >= 0 && lastExit != expectExit) {
      std::fprintf(stderr, "velt-bench-run: %s exited with %d, expected %d\n", command[0], lastExit,
                   expectExit);
      return 1;
    }
    wall.push_back(static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    cpu.push_back(Seconds(ru.ru_utime) + Seconds(ru.ru_stime));
    user.push_back(Seconds(ru.ru_utime));
    system.push_back(Seconds(ru.ru_stime));
    rss.push_back(static_cast<double>(ru.ru_maxrss));
  }
  std::printf("%.4f %.4f %.0f %d %.4f %.4f\n", Median(wall), Median(cpu), Median(rss), lastExit,
              Median(user), Median(system));
  return 0;
}
