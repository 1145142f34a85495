#include "history/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "history/binkd.h"
#include "history/report_day.h"
#include "util/bytes.h"
#include "util/wrap.h"

namespace velt {
namespace {

using Reading = detail::HistoryReading;

// The file is read block by block, and each block's records are tested
// while the block is still in the processor's caches.
constexpr std::size_t kBlockSize = 1 << 20;

// Takes in the next block of the file; false at its end, and after a failed
// read, which ends the reading: the records taken so far count. Bytes in
// memory are one block.
bool NextBlock(Reading& r) {
  if (!r.fromFile || r.readFailed) return false;
  r.pos = 0;
  r.len = r.file.Read(r.buffer.get(), kBlockSize);
  r.readFailed = r.file.ReadFailed();
  if (r.len == 0) return false;
  ++r.blocks;
  return true;
}

// Reads up to n bytes through the blocks; fewer at the end of the file.
std::size_t ReadBytes(Reading& r, std::uint8_t* out, std::size_t n) {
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

const std::uint8_t* NextWhole(Reading& r) {
  const std::size_t size = r.recordSize;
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

// A word that the file holds only in part keeps the missing byte of w.
void ReadWord(Reading& r, std::uint16_t& w) {
  std::uint8_t b[2];
  std::size_t got = ReadBytes(r, b, 2);
  if (got >= 1) w = static_cast<std::uint16_t>((w & 0xFF00) | b[0]);
  if (got == 2) w = static_cast<std::uint16_t>((w & 0x00FF) | (b[1] << 8));
}

HistoryFormat RecogniseFormat(Reading& r, const HistoryFormatSetting& setting) {
  r.format = HistoryFormat::kNone;
  r.recordSize = 0;
  r.trailingBytes = 0;
  r.timeBase = setting.timeBase;
  // binkd's histories have no leading words: every byte is a record's.
  if (setting.source != HistorySource::kAuto) {
    if (r.fromFile && !r.file.IsOpen()) return r.format;
    r.format = setting.source == HistorySource::kFdInHist ? HistoryFormat::kFdInHist : HistoryFormat::kBinlog;
    r.recordSize = RecordSize(r.format);
    return r.format;
  }
  std::uint16_t w = 0;
  ReadWord(r, w);
  if (w == Hist64::kLeadingWord) {
    ReadWord(r, w);
    if (w == Hist64::kSecondWord) {
      std::uint16_t ignored = 0;
      ReadWord(r, ignored);
      ReadWord(r, ignored);
      r.format = HistoryFormat::k64;
      r.recordSize = Hist64::kRecordSize;
      return r.format;
    }
  }
  // After 0xFF04, w is the second word: 0xFF04 0x00F1 opens 100-byte records.
  if (w == Hist100::kLeadingWord) {
    r.format = HistoryFormat::k100;
    r.recordSize = Hist100::kRecordSize;
  }
  return r.format;
}

}  // namespace

std::optional<HistoryRecord> DecodeSession(const FormatTable& table, TimeBase timeBase, const std::uint8_t* p) {
  HistoryRecord rec = table.decode(p);
  if (table.binkd) {
    const std::optional<EpochSeconds> start = binkd::LocalStart(static_cast<std::uint32_t>(rec.start), timeBase);
    if (!start) return std::nullopt;
    rec.zoneOffset = detail::ZoneOffsetOf(*start, static_cast<std::uint32_t>(rec.start));
    rec.start = *start;
  }
  return rec;
}

HistoryFormat OpenHistory(HistoryReader& r, std::string_view path, const HistoryFormatSetting& setting) {
  return OpenHistory(r, platform::OpenForReading(path), setting);
}

HistoryFormat OpenHistory(HistoryReader& reader, platform::File file, const HistoryFormatSetting& setting) {
  Reading& r = reader.s_;
  r.file = std::move(file);
  r.fromFile = true;
  r.buffer.reset(new std::uint8_t[kBlockSize]);
  r.data = r.buffer.get();
  r.pos = r.len = 0;
  r.blocks = 0;
  r.readFailed = false;
  return RecogniseFormat(r, setting);
}

HistoryFormat OpenHistoryBytes(HistoryReader& reader, std::string_view bytes, const HistoryFormatSetting& setting) {
  Reading& r = reader.s_;
  r.fromFile = false;
  r.buffer.reset();
  r.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  r.pos = 0;
  r.len = bytes.size();
  r.blocks = 1;
  r.readFailed = false;
  return RecogniseFormat(r, setting);
}

const std::uint8_t* NextRecordAcross(HistoryReader& reader) { return NextWhole(reader.s_); }

std::string_view HistoryReader::FirstBytes(std::size_t most) const {
  // The leading words are read from the first block, which is still there.
  if (!s_.data || s_.blocks > 1) return {};
  return std::string_view(reinterpret_cast<const char*>(s_.data), std::min(s_.len, most));
}

void CloseHistory(HistoryReader& reader) {
  Reading& r = reader.s_;
  r.file.Close();
  r.buffer.reset();
  r.data = nullptr;
  r.pos = r.len = 0;
}

}  // namespace velt
