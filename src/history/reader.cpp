#include "history/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "history/report_day.h"
#include "util/bytes.h"
#include "util/wrap.h"

namespace velt {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// Takes in the next block of the file; false at its end (or on a failed
// read, after which the records taken so far count). Bytes in memory are one
// block.
bool NextBlock(HistoryReader& r) {
  if (!r.fromFile) return false;
  r.pos = 0;
  r.len = r.file.Read(r.buffer.get(), kBlockSize);
  if (r.len == 0) return false;
  ++r.blocks;
  return true;
}

// Reads up to n bytes through the blocks; fewer at the end of the file.
std::size_t ReadBytes(HistoryReader& r, std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (r.pos == r.len && !NextBlock(r)) break;
    std::size_t take = std::min(n - got, r.len - r.pos);
    std::memcpy(out + got, r.data + r.pos, take);
    r.pos += take;
    got += take;
  }
  return got;
}

// A word that the file holds only in part keeps the missing byte of w.
void ReadWord(HistoryReader& r, std::uint16_t& w) {
  std::uint8_t b[2];
  std::size_t got = ReadBytes(r, b, 2);
  if (got >= 1) w = static_cast<std::uint16_t>((w & 0xFF00) | b[0]);
  if (got == 2) w = static_cast<std::uint16_t>((w & 0x00FF) | (b[1] << 8));
}

HistoryFormat RecogniseFormat(HistoryReader& r, const HistoryFormatSetting& setting) {
  r.format = HistoryFormat::kNone;
  r.trailingBytes = 0;
  r.timeBase = setting.timeBase;
  // binkd's histories have no leading words: every byte is a record's.
  if (setting.source != HistorySource::kAuto) {
    if (r.fromFile && !r.file.IsOpen()) return r.format;
    r.format = setting.source == HistorySource::kFdInHist ? HistoryFormat::kFdInHist : HistoryFormat::kBinlog;
    return r.format;
  }
  std::uint16_t w = 0;
  ReadWord(r, w);
  if (w == hist64::kLeadingWord) {
    ReadWord(r, w);
    if (w == hist64::kSecondWord) {
      std::uint16_t ignored = 0;
      ReadWord(r, ignored);
      ReadWord(r, ignored);
      r.format = HistoryFormat::k64;
      return r.format;
    }
  }
  // After 0xFF04, w is the second word: 0xFF04 0x00F1 opens 100-byte records.
  if (w == hist100::kLeadingWord) r.format = HistoryFormat::k100;
  return r.format;
}

}  // namespace

CompactAddress DecodeRecordAddress(const std::uint8_t* p) {
  return {static_cast<std::int16_t>(DecodeFixed16(p + hist::kZone)),
          static_cast<std::int16_t>(DecodeFixed16(p + hist::kNet)),
          static_cast<std::int16_t>(DecodeFixed16(p + hist::kNode)),
          static_cast<std::int16_t>(DecodeFixed16(p + hist::kPoint))};
}

std::size_t RecordSize(HistoryFormat format) {
  switch (format) {
    case HistoryFormat::k100: return hist100::kRecordSize;
    case HistoryFormat::k64: return hist64::kRecordSize;
    case HistoryFormat::kFdInHist: return binkd::fdinhist::kRecordSize;
    case HistoryFormat::kBinlog: return binkd::binlog::kRecordSize;
    case HistoryFormat::kNone: break;
  }
  return 0;
}

bool IsBinkdFormat(HistoryFormat format) {
  return format == HistoryFormat::kFdInHist || format == HistoryFormat::kBinlog;
}

namespace {

// Each format's decoding and record test, known when compiled, so that the
// loop over a file's records tests its format once, not once per record.
template <HistoryFormat F>
HistoryRecord DecodeRecordOf(const std::uint8_t* p) {
  HistoryRecord rec;
  rec.address = DecodeRecordAddress(p);
  if constexpr (F == HistoryFormat::kFdInHist) {
    const std::uint32_t start = DecodeFixed32(p + binkd::fdinhist::kStart);
    rec.start = static_cast<EpochSeconds>(start);
    rec.duration = static_cast<std::int32_t>(DecodeFixed32(p + binkd::fdinhist::kEnd) - start);
  } else if constexpr (F == HistoryFormat::kBinlog) {
    rec.start = static_cast<EpochSeconds>(DecodeFixed32(p + binkd::binlog::kStart));
    rec.duration = static_cast<std::int32_t>(DecodeFixed32(p + binkd::binlog::kDuration));
  } else if constexpr (F == HistoryFormat::k64) {
    rec.start = static_cast<EpochSeconds>(DecodeFixed32(p + hist64::kStart));
    rec.duration = WrapSub(static_cast<std::int32_t>(DecodeFixed32(p + hist64::kEnd)), rec.start);
    rec.sessionType = 6;
  } else {
    rec.start = static_cast<EpochSeconds>(DecodeFixed32(p + hist100::kStart));
    rec.duration = static_cast<std::int32_t>(DecodeFixed32(p + hist100::kDuration));
    rec.sessionType = DecodeFixed16(p + hist100::kSessionType);
  }
  return rec;
}

template <HistoryFormat F>
bool PassesRecordTestOf(const std::uint8_t* p) {
  if constexpr (F == HistoryFormat::k100) {
    return TakenType(DecodeFixed16(p + hist100::kSessionType));
  } else if constexpr (F == HistoryFormat::k64) {
    // The converted record carries type 6, so the flags alone decide.
    return TakenFlags(RecordFlags(p));
  } else if constexpr (F == HistoryFormat::kBinlog) {
    return binkd::TakenBinlogStatus(DecodeFixed16(p + binkd::binlog::kStatus));
  } else {
    return true;  // every fdinhist record is a session
  }
}

template <HistoryFormat F>
constexpr std::size_t StartOffset() {
  return F == HistoryFormat::kFdInHist ? binkd::fdinhist::kStart : binkd::binlog::kStart;
}

template <HistoryFormat F>
void ReadRecordsOf(HistoryReader& r, ReportDayTest& reportDay, SessionStore& store) {
  std::uint64_t blocks = r.blocks;
  while (const std::uint8_t* rec = NextRecord(r)) {
    if (r.blocks != blocks) {
      blocks = r.blocks;
      reportDay.NewBlock();
    }
    if (!PassesRecordTestOf<F>(rec)) continue;
    HistoryRecord h = DecodeRecordOf<F>(rec);
    if constexpr (F == HistoryFormat::kFdInHist || F == HistoryFormat::kBinlog) {
      const std::uint32_t count = DecodeFixed32(rec + StartOffset<F>());
      // No zone is a day off UTC: a UTC count that far from the report day
      // needs no conversion to be ruled out.
      if (r.timeBase == TimeBase::kUtc && !reportDay.MayContainAround(count, binkd::kLargestZoneOffset)) continue;
      const std::optional<EpochSeconds> start = binkd::LocalStart(count, r.timeBase);
      if (!start) continue;
      h.start = *start;
    }
    if (reportDay.Contains(h.start)) AddSession(store, h.address, h.start, h.duration);
  }
}

}  // namespace

HistoryRecord DecodeRecord(HistoryFormat format, const std::uint8_t* p) {
  switch (format) {
    case HistoryFormat::k64: return DecodeRecordOf<HistoryFormat::k64>(p);
    case HistoryFormat::kFdInHist: return DecodeRecordOf<HistoryFormat::kFdInHist>(p);
    case HistoryFormat::kBinlog: return DecodeRecordOf<HistoryFormat::kBinlog>(p);
    case HistoryFormat::k100:
    case HistoryFormat::kNone: break;
  }
  return DecodeRecordOf<HistoryFormat::k100>(p);
}

std::optional<HistoryRecord> DecodeSession(HistoryFormat format, TimeBase timeBase, const std::uint8_t* p) {
  HistoryRecord rec = DecodeRecord(format, p);
  if (IsBinkdFormat(format)) {
    const std::size_t at = format == HistoryFormat::kFdInHist ? binkd::fdinhist::kStart : binkd::binlog::kStart;
    const std::optional<EpochSeconds> start = binkd::LocalStart(DecodeFixed32(p + at), timeBase);
    if (!start) return std::nullopt;
    rec.start = *start;
  }
  return rec;
}

bool TakenType(std::uint16_t t) { return t != 2 && t != 6 && t != 10 && t != 14; }

std::int32_t RecordFlags(const std::uint8_t* p) {
  return static_cast<std::int32_t>(DecodeFixed32(p + hist64::kFlags));
}

bool TakenFlags(std::int32_t flags) { return flags > 0 && (flags & 1) != 0; }

bool PassesRecordTest(HistoryFormat format, const std::uint8_t* p) {
  switch (format) {
    case HistoryFormat::k100: return PassesRecordTestOf<HistoryFormat::k100>(p);
    case HistoryFormat::k64: return PassesRecordTestOf<HistoryFormat::k64>(p);
    case HistoryFormat::kFdInHist: return PassesRecordTestOf<HistoryFormat::kFdInHist>(p);
    case HistoryFormat::kBinlog: return PassesRecordTestOf<HistoryFormat::kBinlog>(p);
    case HistoryFormat::kNone: break;
  }
  return false;
}

HistoryFormat OpenHistory(HistoryReader& r, std::string_view path, const HistoryFormatSetting& setting) {
  return OpenHistory(r, platform::OpenForReading(path), setting);
}

HistoryFormat OpenHistory(HistoryReader& r, platform::File file, const HistoryFormatSetting& setting) {
  r.file = std::move(file);
  r.fromFile = true;
  r.buffer.reset(new std::uint8_t[kBlockSize]);
  r.data = r.buffer.get();
  r.pos = r.len = 0;
  r.blocks = 0;
  return RecogniseFormat(r, setting);
}

HistoryFormat OpenHistoryBytes(HistoryReader& r, std::string_view bytes, const HistoryFormatSetting& setting) {
  r.fromFile = false;
  r.buffer.reset();
  r.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  r.pos = 0;
  r.len = bytes.size();
  r.blocks = 1;
  return RecogniseFormat(r, setting);
}

const std::uint8_t* NextRecord(HistoryReader& r) {
  const std::size_t size = RecordSize(r.format);
  if (size == 0) return nullptr;
  // Whole records straight from the block; one that spans two blocks is put
  // together in carry.
  if (r.len - r.pos >= size) {
    const std::uint8_t* rec = r.data + r.pos;
    r.pos += size;
    return rec;
  }
  const std::size_t got = ReadBytes(r, r.carry, size);
  if (got < size) {
    r.trailingBytes = got;  // the end, or a piece still being written
    return nullptr;
  }
  return r.carry;
}

void ReadHistory(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store) {
  ReportDayTest reportDay{flavour, day};
  switch (r.format) {
    case HistoryFormat::k100: return ReadRecordsOf<HistoryFormat::k100>(r, reportDay, store);
    case HistoryFormat::k64: return ReadRecordsOf<HistoryFormat::k64>(r, reportDay, store);
    case HistoryFormat::kFdInHist: return ReadRecordsOf<HistoryFormat::kFdInHist>(r, reportDay, store);
    case HistoryFormat::kBinlog: return ReadRecordsOf<HistoryFormat::kBinlog>(r, reportDay, store);
    case HistoryFormat::kNone: break;
  }
}

void CloseHistory(HistoryReader& r) {
  r.file.Close();
  r.buffer.reset();
  r.data = nullptr;
  r.pos = r.len = 0;
}

}  // namespace velt
