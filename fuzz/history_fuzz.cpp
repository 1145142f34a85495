// History files of every format from arbitrary bytes, read from memory and
// with a fixed clock: as the mailer's formats recognised by their leading
// words, and as binkd's fdinhist and binlog with UTC and local counts. Every stored session must be one complete record of
// the file, and the bytes after the last whole record must be what the reader
// says trails: a trailing piece never turns into a session.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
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

using Session = std::tuple<std::int16_t, std::int16_t, std::int16_t, std::int16_t, std::int32_t, std::int32_t>;

// Where the records of a recognised file begin, by its leading words alone.
std::size_t FirstRecordOffset(const std::uint8_t* data, std::size_t size, velt::HistoryFormat format) {
  if (format == velt::HistoryFormat::k64) return velt::Hist64::kHeaderSize;
  if (size >= 4 && velt::DecodeFixed16(data) == velt::Hist64::kLeadingWord) return 4;
  return velt::Hist100::kHeaderSize;
}

// The complete records of the file at their offsets, as sessions.
std::map<Session, int> CompleteRecords(const std::uint8_t* data, std::size_t size,
                                       velt::HistoryFormat format, std::size_t& trailing) {
  std::map<Session, int> records;
  const velt::FormatTable& table = velt::TableOf(format);
  const std::size_t step = table.recordSize;
  std::size_t at = FirstRecordOffset(data, size, format);
  for (; at + step <= size; at += step) {
    const velt::HistoryRecord r = table.decode(data + at);
    ++records[{r.address.zone, r.address.net, r.address.node, r.address.point, r.start, r.duration}];
  }
  trailing = size > at ? size - at : 0;
  return records;
}

// binkd's histories: every complete record from offset 0 that the format's
// record test passes and whose local start fits is a candidate session.
// Every stored session is one of the records, each record stored at most once.
void CheckStoreHoldsOnly(const velt::SessionStore& store, std::map<Session, int>& records) {
  for (const velt::NodeHistory& node : store.Nodes()) {
    Check(!node.sessions.empty());
    for (const velt::SessionRecord s : node.sessions) {
      auto it = records.find({node.address.zone, node.address.net, node.address.node, node.address.point,
                              s.start, s.duration});
      Check(it != records.end() && it->second > 0);
      --it->second;
    }
  }
}

void ReadBinkd(const std::uint8_t* data, std::size_t size, velt::HistoryFormatSetting setting,
               velt::Flavour flavour, std::uint8_t day) {
  velt::HistoryReader reader;
  velt::SessionStore store;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const velt::HistoryFormat format = velt::OpenHistoryBytes(reader, bytes, setting);
  Check(velt::IsBinkdFormat(format));
  velt::ReadHistory(reader, flavour, day, store);
  velt::CloseHistory(reader);
  const velt::FormatTable& table = velt::TableOf(format);
  const std::size_t step = table.recordSize;
  Check(reader.TrailingBytes() == size % step);
  std::map<Session, int> records;
  for (std::size_t at = 0; at + step <= size; at += step) {
    if (!table.recordTest(data + at)) continue;
    const std::optional<velt::HistoryRecord> r = velt::DecodeSession(table, setting.timeBase, data + at);
    if (!r) continue;
    ++records[{r->address.zone, r->address.net, r->address.node, r->address.point, r->start, r->duration}];
  }
  CheckStoreHoldsOnly(store, records);
}

void ReadOnce(const std::uint8_t* data, std::size_t size, velt::Flavour flavour, std::uint8_t day) {
  velt::HistoryReader reader;
  velt::SessionStore store;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const velt::HistoryFormat format = velt::OpenHistoryBytes(reader, bytes);
  const bool is64 = size >= 4 && velt::DecodeFixed16(data) == velt::Hist64::kLeadingWord &&
                    velt::DecodeFixed16(data + 2) == velt::Hist64::kSecondWord;
  Check((format == velt::HistoryFormat::k64) == is64);
  if (size == 0) Check(format == velt::HistoryFormat::kNone);
  velt::ReadHistory(reader, flavour, day, store);
  velt::CloseHistory(reader);
  if (format == velt::HistoryFormat::kNone) {
    Check(store.Empty());
    return;
  }
  std::size_t trailing = 0;
  std::map<Session, int> records = CompleteRecords(data, size, format, trailing);
  Check(reader.TrailingBytes() == trailing);
  CheckStoreHoldsOnly(store, records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool clockFixed = [] {
    velt::platform::SetClockSource(&FixedClock);
    return true;
  }();
  Check(clockFixed);
  ReadOnce(data, size, velt::Flavour::kW32, 0);
  ReadOnce(data, size, velt::Flavour::kOs2, 1);
  using velt::HistorySource, velt::TimeBase;
  ReadBinkd(data, size, {HistorySource::kFdInHist, TimeBase::kUtc}, velt::Flavour::kW32, 0);
  ReadBinkd(data, size, {HistorySource::kBinlog, TimeBase::kUtc}, velt::Flavour::kOs2, 1);
  ReadBinkd(data, size, {HistorySource::kFdInHist, TimeBase::kLocal}, velt::Flavour::kOs2, 0);
  ReadBinkd(data, size, {HistorySource::kBinlog, TimeBase::kLocal}, velt::Flavour::kW32, 1);
  return 0;
}
