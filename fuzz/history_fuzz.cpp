// History files of either format from arbitrary bytes, read through the
// real file path (an in-memory file under /proc/self/fd) with a fixed clock.
// Every stored session must be one complete record of the file: a trailing
// piece never turns into a session.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "history/reader.h"
#include "platform/platform.h"
#include "util/bytes.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// 2026-12-22 10:00:00: records of that day from the seeds are taken.
velt::platform::ClockReading FixedClock() { return {2026, 12, 22, 10, 0, 0, 0}; }

int MemoryFile() {
  static const int fd = [] {
    velt::platform::SetClockSource(&FixedClock);
    return ::memfd_create("history", 0);
  }();
  return fd;
}

using Session = std::tuple<std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int32_t, std::int32_t>;

// The complete records of the file at their offsets, as sessions.
std::map<Session, int> CompleteRecords(const std::uint8_t* data, std::size_t size,
                                       velt::HistoryFormat format) {
  std::map<Session, int> records;
  std::size_t offset = 2, step = velt::kRecordSize100;
  if (format == velt::HistoryFormat::k64) {
    offset = 8;
    step = velt::kRecordSize64;
  } else if (size >= 4 && data[0] == 0x04 && data[1] == 0xFF) {
    offset = 4;
  }
  for (std::size_t at = offset; at + step <= size; at += step) {
    const velt::HistoryRecord r = format == velt::HistoryFormat::k64
                                      ? velt::DecodeRecord64(data + at)
                                      : velt::DecodeRecord100(data + at);
    ++records[{r.address.zone, r.address.net, r.address.node, r.address.point, r.start, r.duration}];
  }
  return records;
}

void ReadOnce(const std::uint8_t* data, std::size_t size, velt::Flavour flavour, std::uint8_t day) {
  velt::HistoryReader reader;
  velt::SessionStore store;
  const std::string path = "/proc/self/fd/" + std::to_string(MemoryFile());
  const velt::HistoryFormat format = velt::OpenHistory(reader, path);
  const bool is64 = size >= 4 && velt::DecodeFixed16(data) == 0xFF04 && velt::DecodeFixed16(data + 2) == 0xD51A;
  Check((format == velt::HistoryFormat::k64) == is64);
  if (size == 0) Check(format == velt::HistoryFormat::kNone);
  velt::ReadHistory(reader, flavour, day, store);
  velt::CloseHistory(reader);
  if (format == velt::HistoryFormat::kNone) {
    Check(store.Empty());
    return;
  }
  std::map<Session, int> records = CompleteRecords(data, size, format);
  for (const velt::NodeHistory& node : store.nodes) {
    Check(!node.sessions.empty());
    for (const velt::SessionRecord& s : node.sessions) {
      auto it = records.find({node.address.zone, node.address.net, node.address.node, node.address.point,
                              s.start, s.duration});
      Check(it != records.end() && it->second > 0);
      --it->second;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile();
  Check(fd >= 0 && ::ftruncate(fd, 0) == 0);
  Check(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  ReadOnce(data, size, velt::Flavour::kW32, 0);
  ReadOnce(data, size, velt::Flavour::kOs2, 1);
  return 0;
}
