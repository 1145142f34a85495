// The mailer's history file: leading words that tell the format (or, for
// binkd's histories, the format that the configuration names), then records
// of one size up to the end of the file (history/formats.h has the formats).
// The file is only read, shared with the mailer, which may be appending to it
// right now: a trailing piece shorter than a record is not a record yet. The
// reader never hands it out, so it can never turn into a phantom session; it
// only says how many bytes it held.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/config.h"
#include "fido/address.h"
#include "history/binkd.h"
#include "history/formats.h"
#include "history/report_day.h"
#include "history/store.h"
#include "platform/platform.h"
#include "util/datetime.h"
#include "util/flavour.h"
#include "util/wrap.h"

namespace velt {

// A record as a session on the local clock: the stored count of seconds
// turned into a local start by the time base for binkd's records, as it is
// for the others. Nothing when that start does not fit a count of seconds
// (it lies in no report day).
std::optional<HistoryRecord> DecodeSession(const FormatTable& table, TimeBase timeBase, const std::uint8_t* record);

namespace detail {
// The reader's own state; the tools ask HistoryReader's functions.
struct HistoryReading {
  platform::File file;
  bool fromFile = false;
  HistoryFormat format = HistoryFormat::kNone;
  std::size_t recordSize = 0;              // of the format, 0 for none
  TimeBase timeBase = TimeBase::kLocal;
  std::unique_ptr<std::uint8_t[]> buffer;  // the block read from the file
  const std::uint8_t* data = nullptr;      // the current block (the buffer or the memory)
  std::size_t pos = 0, len = 0;
  std::uint64_t blocks = 0;                // blocks taken in so far
  std::uint8_t carry[hist::kMaxRecordSize] = {};  // a record that spans two blocks
  std::size_t trailingBytes = 0;
  bool readFailed = false;
};
}  // namespace detail

// Reads a history file, or the same bytes from memory, whole record by
// whole record, front to back.
class HistoryReader {
 public:
  HistoryFormat Format() const { return s_.format; }
  TimeBase CountsBase() const { return s_.timeBase; }  // of binkd's counts
  // Whether the file could be opened (a file of no known format may be).
  bool Opened() const { return !s_.fromFile || s_.file.IsOpen(); }
  // The bytes taken in so far from the start, up to `most` (the leading
  // words of a file whose format is not known).
  std::string_view FirstBytes(std::size_t most) const;
  // After the last whole record: the size of a piece shorter than one.
  std::size_t TrailingBytes() const { return s_.trailingBytes; }
  // A read of the file failed for another reason than its end: the records
  // before it count, but the file was not read to its end.
  bool ReadFailed() const { return s_.readFailed; }
  // The blocks of the file taken in so far.
  std::uint64_t BlocksTaken() const { return s_.blocks; }

 private:
  friend HistoryFormat OpenHistory(HistoryReader&, platform::File, const HistoryFormatSetting&);
  friend HistoryFormat OpenHistoryBytes(HistoryReader&, std::string_view, const HistoryFormatSetting&);
  friend const std::uint8_t* NextRecord(HistoryReader&);
  friend const std::uint8_t* NextRecordAcross(HistoryReader&);
  friend std::span<const std::uint8_t> WholeRecordsOfBlock(HistoryReader&);
  friend void CloseHistory(HistoryReader&);
  detail::HistoryReading s_;
};

// Opens the file for reading only. Its format is recognised by its leading
// words, or, for binkd's histories, is the one the setting names (an empty
// file is then a history without sessions). A file that cannot be opened
// gives kNone.
HistoryFormat OpenHistory(HistoryReader& reader, std::string_view path,
                          const HistoryFormatSetting& setting = {});
// The same for a file that the caller has opened.
HistoryFormat OpenHistory(HistoryReader& reader, platform::File file, const HistoryFormatSetting& setting = {});
// The same over bytes in memory, which must outlive the reader's use.
HistoryFormat OpenHistoryBytes(HistoryReader& reader, std::string_view bytes,
                               const HistoryFormatSetting& setting = {});
// The next whole record, or nullptr at the end of the file or after a read
// that failed (TrailingBytes then tells the size of the piece after the last
// whole record, ReadFailed whether a read failed).
inline const std::uint8_t* NextRecord(HistoryReader& reader);
// NextRecord's other case: a record that the block does not hold whole (it
// spans two blocks, or the file ends).
const std::uint8_t* NextRecordAcross(HistoryReader& reader);
// The whole records that the block taken in still holds, all at once (a
// multiple of the record size, maybe none); NextRecord goes on after them,
// with the first record of the next block.
inline std::span<const std::uint8_t> WholeRecordsOfBlock(HistoryReader& reader) {
  detail::HistoryReading& r = reader.s_;
  if (r.recordSize == 0) return {};
  const std::size_t whole = (r.len - r.pos) / r.recordSize * r.recordSize;
  const std::span<const std::uint8_t> records(r.data + r.pos, whole);
  r.pos += whole;
  return records;
}
inline const std::uint8_t* NextRecord(HistoryReader& reader) {
  detail::HistoryReading& r = reader.s_;
  // Whole records straight from the block.
  if (r.recordSize != 0 && r.len - r.pos >= r.recordSize) {
    const std::uint8_t* rec = r.data + r.pos;
    r.pos += r.recordSize;
    return rec;
  }
  return NextRecordAcross(reader);
}
void CloseHistory(HistoryReader& reader);

namespace detail {

// The zone's offset of a local start from the count it was read from: 0 for
// local counts, under a day for UTC ones.
inline std::int32_t ZoneOffsetOf(EpochSeconds local, std::uint32_t count) {
  return WrapTo32(std::int64_t{local} - std::int64_t{count});
}

// One record through the report-day test, then the record test, then (for
// UTC counts) the conversion to local time and the test against the clock:
// each step only for the records that the one before leaves open, so that a
// record far from the report day costs one load and two comparisons.
template <typename F, TimeBase kBase, typename Sink>
inline void TakeRecord(const std::uint8_t* rec, ReportDayTest& reportDay, Sink& sink, binkd::UtcHours& hours) {
  const std::uint32_t count = F::Count(rec);
  EpochSeconds start = static_cast<EpochSeconds>(count);
  if constexpr (F::kBinkd && kBase == TimeBase::kUtc) {
    // No zone is a day off UTC: a UTC count that far from the report day
    // needs no conversion to be ruled out.
    if (!reportDay.MayContainAround(count, binkd::kLargestZoneOffset)) return;
    if (!F::Test(rec)) return;
    const std::optional<EpochSeconds> local = hours.LocalStart(count);
    if (!local) return;
    start = *local;
  } else {
    if constexpr (F::kBinkd) {
      if (count > static_cast<std::uint32_t>(std::numeric_limits<EpochSeconds>::max())) return;  // no local count
    }
    if (!reportDay.MayContain(start)) return;
    if (!F::Test(rec)) return;
  }
  if (!reportDay.Contains(start)) return;
  std::int32_t zoneOffset = 0;
  if constexpr (F::kBinkd && kBase == TimeBase::kUtc) zoneOffset = ZoneOffsetOf(start, count);
  const SessionRecord session{start, F::Duration(rec), zoneOffset};
  sink.Add(hist::DecodeAddressKey(rec), session);
}

}  // namespace detail

// Records are looked at eight at a time where a test can rule out a whole
// group.
inline constexpr std::size_t kRecordGroup = 8;

// The lowest and highest of value(record) over a group of kRecordGroup
// records of format F.
template <typename F, typename Value>
inline auto GroupHighest(const std::uint8_t* p, Value&& value) {
  auto high = value(p);
  for (std::size_t k = 1; k < kRecordGroup; ++k) high = std::max(high, value(p + k * F::kRecordSize));
  return high;
}
template <typename F, typename Value>
inline auto GroupLowest(const std::uint8_t* p, Value&& value) {
  auto low = value(p);
  for (std::size_t k = 1; k < kRecordGroup; ++k) low = std::min(low, value(p + k * F::kRecordSize));
  return low;
}

// Every whole record of the file from where the reader stands to the end,
// front to back: a block's records straight from it; for each group of
// kRecordGroup records, group(first record) first, which does the whole
// group when it returns true (passes it over or takes it); every other
// record through take(record); newBlock() when the reading takes in a
// block, before its first record (a record that spans two blocks).
template <typename F, typename Group, typename Take, typename NewBlock>
void WalkRecords(HistoryReader& reader, Group&& group, Take&& take, NewBlock&& newBlock) {
  constexpr std::size_t size = F::kRecordSize, groupSize = kRecordGroup * size;
  std::uint64_t blocks = reader.BlocksTaken();
  for (;;) {
    const std::span<const std::uint8_t> block = WholeRecordsOfBlock(reader);
    const std::uint8_t* p = block.data();
    const std::uint8_t* const end = p + block.size();
    for (; static_cast<std::size_t>(end - p) >= groupSize; p += groupSize) {
      if (group(p)) continue;
      for (std::size_t k = 0; k < kRecordGroup; ++k) take(p + k * size);
    }
    for (; p != end; p += size) take(p);
    const std::uint8_t* rec = NextRecord(reader);
    if (!rec) break;
    if (reader.BlocksTaken() != blocks) {
      blocks = reader.BlocksTaken();
      newBlock();
    }
    take(rec);
  }
}

namespace detail {

// A group of records at once, by the reading of this block alone (none
// before the block has one): false where its records must go through
// TakeRecord one by one, true where it is done, with what TakeRecord would
// have done to each record. Only the group's counts are asked:
// - a group whose starts all lie on one side of the window is ruled out
//   (the file is in time order, so a group far from the day is one of
//   those); an or of the counts first, as no count is above it, rules out
//   most of a file's old records at the cost of one instruction a record;
// - a group whose starts all lie inside the window, each with the same
//   zone offset, is taken record by record test alone (the busy day).
template <typename F, TimeBase kBase, typename Sink>
inline bool TakeGroup(const std::uint8_t* p, const ReportDayTest& reportDay, Sink& sink, const binkd::UtcHours& hours) {
  const std::int64_t from = reportDay.openFrom, to = reportDay.openTo;
  if (from == INT64_MIN) return false;
  const std::int64_t shift = reportDay.shift;
  constexpr bool kUtc = F::kBinkd && kBase == TimeBase::kUtc;
  constexpr std::int64_t slack = kUtc ? binkd::kLargestZoneOffset : 0;
  const auto count = [](const std::uint8_t* rec) { return F::Count(rec); };
  // The window lies within 32 bits, so a bound before it needs no wrap.
  std::uint32_t bound = F::Count(p);
  for (std::size_t k = 1; k < kRecordGroup; ++k) bound |= F::Count(p + k * F::kRecordSize);
  if (std::int64_t{bound} + shift < from - slack) return true;
  // The zone's offset of every start in the group, 0 for local counts.
  std::int64_t offset = 0;
  if constexpr (kUtc) {
    // As MayContainAround: the counts' range against the window widened by
    // a day, and a sum that may wrap is never ruled out.
    const std::uint32_t low = GroupLowest<F>(p, count), high = GroupHighest<F>(p, count);
    if (std::int64_t{high} + shift + slack > INT32_MAX) return false;
    if (std::int64_t{high} + shift < from - slack || std::int64_t{low} + shift > to + slack) return true;
    const std::optional<std::int64_t> known = hours.OffsetOver(low, high);
    if (!known) return false;
    offset = *known;
    // Every local start fits 32 bits and lies inside the window, no sum
    // wrapping: each record is taken by its record test alone.
    const std::int64_t first = std::int64_t{low} + offset, last = std::int64_t{high} + offset;
    if (first < INT32_MIN || last + shift > INT32_MAX || first + shift < from || last + shift > to) return false;
    // and no count so far from the window that the record's own test
    // would rule it out before its conversion (a zone a day off UTC).
    if (std::int64_t{low} + shift + slack < from || std::int64_t{high} + shift - slack > to) return false;
  } else {
    // As MayContain: the start shifted by the report day, wrapping at 32 bits.
    const auto shifted = [shift](const std::uint8_t* rec) {
      return static_cast<std::int32_t>(F::Count(rec) + static_cast<std::uint32_t>(shift));
    };
    const std::int32_t low = GroupLowest<F>(p, shifted), high = GroupHighest<F>(p, shifted);
    if (high < from || low > to) return true;
    if (low < from || high > to) return false;
    // A binkd count past 32 signed bits is no local count.
    if (F::kBinkd && bound > static_cast<std::uint32_t>(std::numeric_limits<EpochSeconds>::max())) return false;
  }
  // The group's nodes looked for all at once, so that the lookups of a day
  // of many nodes wait for memory together.
  if constexpr (requires { sink.Expect(std::uint64_t{}); }) {
    for (std::size_t k = 0; k < kRecordGroup; ++k) sink.Expect(hist::DecodeAddressKey(p + k * F::kRecordSize));
  }
  for (std::size_t k = 0; k < kRecordGroup; ++k) {
    const std::uint8_t* rec = p + k * F::kRecordSize;
    if (!F::Test(rec)) continue;
    const auto start = static_cast<EpochSeconds>(std::int64_t{static_cast<EpochSeconds>(F::Count(rec))} + offset);
    sink.Add(hist::DecodeAddressKey(rec), SessionRecord{start, F::Duration(rec), static_cast<std::int32_t>(offset)});
  }
  return true;
}

}  // namespace detail

// Reads every record and hands each taken session of the report day to the
// sink, in file order: sink.Add(address key, session), as a SessionStore
// takes it. One loop for each format and time base: both are known once
// per file, so no record asks them again.
template <typename Sink>
void ReadHistory(HistoryReader& reader, Flavour flavour, std::uint8_t day, Sink& sink) {
  WithFormat(
      reader.Format(),
      [&](auto format) {
        using F = decltype(format);
        ReportDayTest reportDay{flavour, day};
        binkd::UtcHours hours;
        auto read = [&](auto base) {
          constexpr TimeBase kBase = decltype(base)::value;
          WalkRecords<F>(
              reader, [&](const std::uint8_t* p) { return detail::TakeGroup<F, kBase>(p, reportDay, sink, hours); },
              [&](const std::uint8_t* rec) { detail::TakeRecord<F, kBase>(rec, reportDay, sink, hours); },
              [&] { reportDay.NewBlock(); });
        };
        if (F::kBinkd && reader.CountsBase() == TimeBase::kUtc) {
          read(std::integral_constant<TimeBase, TimeBase::kUtc>{});
        } else {
          read(std::integral_constant<TimeBase, TimeBase::kLocal>{});
        }
      },
      [] {});
}

}  // namespace velt
