// Writes a large mailer history file for the whole-run benchmarks, straight
// to disk through a 1 MiB buffer (never the whole file in memory), with the
// record layout of the history builder (histfile::Header, histfile::Record).
//
//   velt-bench-gen OUT --format 100|64|fdinhist|binlog --records N
//                  --day-sessions S --day-nodes K [--events E] [--today YYYY-MM-DD]
//                  [--counts utc|local]
//
// The file holds N records in time order: N - S older sessions spread
// evenly over three years up to the second before the report day (so the
// last two days before it are as busy as any other), then S sessions of the
// report day (--today, default 2026-12-22) between 00:00:00 and 10:00:00,
// taken in turn by K nodes. Each node's sessions follow each other K slots
// apart; the first session of each of the first E nodes lasts until P
// seconds (default 100) before that node's next one, which makes one
// reconnect event per such node when its minimum pause is above P. Every tenth older record
// is of a kind that is not taken (type 2, flags 2, binlog status 1 or 3;
// every fdinhist record is a session). binkd's histories get UTC counts, as
// binkd with tzoff 0 writes them: each local start turned into UTC by the
// time-zone rules (TZ), the offset worked out once per local hour; with
// --counts local they get the local counts of a stock binkd.
//
// The file is written under OUT.part and renamed when complete, so that an
// interrupted run never leaves a cached input that looks finished.
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "histbuild/histfile.h"

namespace {

using velt::HistoryFormat;
using velt::histfile::Entry;

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "velt-bench-gen: %s\n"
               "usage: velt-bench-gen OUT --format 100|64|fdinhist|binlog --records N --day-sessions S "
               "--day-nodes K [--events E] [--today YYYY-MM-DD] [--counts utc|local] "
               "[--event-pause P]\n",
               why);
  std::exit(2);
}

long long Number(const char* s) {
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '\0' || v < 0) Usage("bad number");
  return v;
}

class BufferedOut {
 public:
  explicit BufferedOut(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) Usage("cannot create the output file");
    buf_.reserve(kSize);
  }
  void Put(const std::string& bytes) {
    buf_ += bytes;
    if (buf_.size() >= kSize) Flush();
  }
  void Close() {
    Flush();
    if (std::fclose(f_) != 0) Usage("cannot write the output file");
  }

 private:
  void Flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      Usage("cannot write the output file");
    }
    buf_.clear();
  }
  static constexpr std::size_t kSize = 1 << 20;
  std::FILE* f_;
  std::string buf_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("no output file");
  const std::string out = argv[1];
  HistoryFormat format = HistoryFormat::k100;
  long long records = -1, daySessions = -1, dayNodes = -1, events = 0, eventPause = 100;
  int year = 2026, month = 12, day = 22;
  bool localCounts = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) Usage("option without value");
    const char* v = argv[++i];
    if (a == "--format") {
      if (std::strcmp(v, "100") == 0) {
        format = HistoryFormat::k100;
      } else if (std::strcmp(v, "64") == 0) {
        format = HistoryFormat::k64;
      } else if (std::strcmp(v, "fdinhist") == 0) {
        format = HistoryFormat::kFdInHist;
      } else if (std::strcmp(v, "binlog") == 0) {
        format = HistoryFormat::kBinlog;
      } else {
        Usage("format is 100, 64, fdinhist or binlog");
      }
    } else if (a == "--records") {
      records = Number(v);
    } else if (a == "--day-sessions") {
      daySessions = Number(v);
    } else if (a == "--day-nodes") {
      dayNodes = Number(v);
    } else if (a == "--events") {
      events = Number(v);
    } else if (a == "--event-pause") {
      eventPause = Number(v);
    } else if (a == "--counts") {
      if (std::strcmp(v, "local") == 0) {
        localCounts = true;
      } else if (std::strcmp(v, "utc") != 0) {
        Usage("counts are utc or local");
      }
    } else if (a == "--today") {
      if (std::sscanf(v, "%d-%d-%d", &year, &month, &day) != 3) Usage("bad date");
    } else {
      Usage("unknown option");
    }
  }
  if (records < 0 || daySessions < 0 || dayNodes <= 0) Usage("--records, --day-sessions, --day-nodes");
  if (daySessions > records || events > dayNodes) Usage("more day sessions than records, or events than nodes");
  if (dayNodes > 30 * 30000) Usage("too many nodes");

  using namespace std::chrono;
  const std::int64_t midnight =
      std::int64_t{sys_days(std::chrono::year(year) / month / day).time_since_epoch().count()} * 86400;

  BufferedOut file(out + ".part");
  file.Put(velt::histfile::Header(format));
  const bool utcCounts = velt::IsBinkdFormat(format) && !localCounts;
  std::int64_t offsetHour = INT64_MIN, offset = 0;
  auto put = [&](Entry e) {
    if (utcCounts) {
      const std::int64_t hour = e.start - ((e.start % 3600) + 3600) % 3600;
      if (hour != offsetHour) {
        offset = hour - velt::histfile::LocalToUtcCount(hour);
        offsetHour = hour;
      }
      e.start = static_cast<std::int32_t>(e.start - offset);
    }
    file.Put(velt::histfile::Record(format, e));
  };

  // Older sessions: three years up to the second before the report day.
  const long long older = records - daySessions;
  const std::int64_t from = midnight - 3LL * 365 * 86400;
  for (long long i = 0; i < older; ++i) {
    Entry e;
    e.address = {2, 5020, static_cast<std::int16_t>(i % 2000 + 1), 0};
    e.start = static_cast<std::int32_t>(from + (midnight - 1 - from) * (i + 1) / older);
    e.duration = static_cast<std::int32_t>(30 + i % 500);
    const bool notTaken = i % 10 == 9;
    e.type = notTaken ? 2 : 1;
    e.flags = notTaken ? 2 : 1;
    e.status = notTaken ? (i % 20 == 9 ? 1 : 3) : 2;
    put(e);
  }

  // The report day: slot t goes to node t % K; 10 hours of slots.
  const std::int64_t span = 36000;
  const std::int64_t nodeGap = daySessions > 0 ? dayNodes * span / daySessions : 0;
  const std::int32_t duration = static_cast<std::int32_t>(nodeGap / 2 < 60 ? nodeGap / 2 : 60);
  for (long long t = 0; t < daySessions; ++t) {
    const long long j = t % dayNodes;
    Entry e;
    e.address = {2, static_cast<std::int16_t>(100 + j / 30000), static_cast<std::int16_t>(j % 30000 + 1), 0};
    e.start = static_cast<std::int32_t>(midnight + span * t / daySessions);
    const bool first = t < dayNodes;
    e.duration = (first && j < events) ? static_cast<std::int32_t>(nodeGap - eventPause) : duration;
    put(e);
  }
  file.Close();
  if (std::rename((out + ".part").c_str(), out.c_str()) != 0) Usage("cannot rename the output file");
  return 0;
}
