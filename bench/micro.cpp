// Micro-benchmarks of the costs that a history record incurs: the clock
// reading, the report-day test, the session store, and the reader loop over
// a file in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "histbuild/histfile.h"
#include "history/reader.h"
#include "history/report_day.h"
#include "history/store.h"
#include "platform/platform.h"
#include "util/datetime.h"

namespace velt {
namespace {

void BM_ReadLocalClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::ReadLocalClock());
}
BENCHMARK(BM_ReadLocalClock);

void BM_NowEpochSeconds(benchmark::State& state) {
  const Flavour f = state.range(0) ? Flavour::kOs2 : Flavour::kW32;
  for (auto _ : state) benchmark::DoNotOptimize(NowEpochSeconds(f));
}
BENCHMARK(BM_NowEpochSeconds)->Arg(0)->Arg(1)->ArgName("os2");

void BM_IsInReportDay(benchmark::State& state) {
  const EpochSeconds start = NowEpochSeconds(Flavour::kW32);
  for (auto _ : state) benchmark::DoNotOptimize(IsInReportDay(Flavour::kW32, 0, start));
}
BENCHMARK(BM_IsInReportDay);

// One session for each of `nodes` nodes in turn, 1,000,000 sessions a run.
void BM_AddSession(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  constexpr int kSessions = 1000000;
  for (auto _ : state) {
    SessionStore store;
    for (int i = 0; i < kSessions; ++i) {
      const int j = i % nodes;
      AddSession(store, {2, static_cast<std::int16_t>(100 + j / 30000), static_cast<std::int16_t>(j % 30000 + 1), 0},
                 i, 1);
    }
    benchmark::DoNotOptimize(store.Nodes().data());
  }
  state.SetItemsProcessed(state.iterations() * kSessions);
}
BENCHMARK(BM_AddSession)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reader over 1,000,000 records of which none lies in the report day,
// with the real clock.
void BM_ReadHistoryOutsideDay(benchmark::State& state) {
  const HistoryFormat format = state.range(0) == 64 ? HistoryFormat::k64 : HistoryFormat::k100;
  const std::string path = "/tmp/velt-bench-micro-" + std::to_string(::getpid()) + ".dat";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string header = histfile::Header(format);
    std::fwrite(header.data(), 1, header.size(), f);
    for (int i = 0; i < 1000000; ++i) {
      histfile::Entry e;
      e.address = {2, 5020, static_cast<std::int16_t>(i % 2000), 0};
      e.start = 1600000000 + i * 60;
      std::string rec = histfile::Record(format, e);
      std::fwrite(rec.data(), 1, rec.size(), f);
    }
    std::fclose(f);
  }
  for (auto _ : state) {
    HistoryReader reader;
    SessionStore store;
    OpenHistory(reader, path);
    ReadHistory(reader, Flavour::kW32, 0, store);
    CloseHistory(reader);
    benchmark::DoNotOptimize(store.NodeCount());
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadHistoryOutsideDay)->Arg(100)->Arg(64)->ArgName("format")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velt

BENCHMARK_MAIN();
