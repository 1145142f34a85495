#include "history/reader.h"

#include <cstring>

#include "util/bytes.h"

namespace velt {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// Reads up to n bytes through the block buffer; fewer at the end of the file.
std::size_t ReadBytes(HistoryReader& r, std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (r.pos == r.len) {
      r.pos = 0;
      r.len = r.file.Read(r.buffer.get(), kBlockSize);
      if (r.len == 0) break;
    }
    std::size_t take = std::min(n - got, r.len - r.pos);
    std::memcpy(out + got, r.buffer.get() + r.pos, take);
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

CompactAddress DecodeAddress(const std::uint8_t* p) {
  return {static_cast<std::int16_t>(DecodeFixed16(p)), static_cast<std::int16_t>(DecodeFixed16(p + 2)),
          static_cast<std::int16_t>(DecodeFixed16(p + 4)), static_cast<std::int16_t>(DecodeFixed16(p + 6))};
}

// The cost per record must stay small on files of years: the clock is still
// read for every record, but midnight is only worked out anew when the clock
// has moved on to another second.
struct ReportDay {
  Flavour flavour;
  std::uint8_t day;
  EpochSeconds lastNow = 0;
  std::int64_t midnight = 0;
  bool known = false;

  bool Contains(EpochSeconds start) {
    EpochSeconds now = NowEpochSeconds(flavour);
    if (!known || now != lastNow) {
      midnight = MidnightOf(flavour, now);
      lastNow = now;
      known = true;
    }
    std::int64_t x = WrapAdd(start, static_cast<std::int32_t>(day) * 86400);
    return midnight <= x && x <= midnight + 86400;
  }
};

}  // namespace

HistoryRecord DecodeRecord100(const std::uint8_t* p) {
  HistoryRecord rec;
  rec.address = DecodeAddress(p);
  rec.start = static_cast<EpochSeconds>(DecodeFixed32(p + 8));
  rec.duration = static_cast<std::int32_t>(DecodeFixed32(p + 12));
  rec.sessionType = DecodeFixed16(p + 26);
  return rec;
}

HistoryRecord DecodeRecord64(const std::uint8_t* p) {
  HistoryRecord rec;
  rec.address = DecodeAddress(p);
  rec.start = static_cast<EpochSeconds>(DecodeFixed32(p + 8));
  rec.duration = WrapSub(static_cast<std::int32_t>(DecodeFixed32(p + 12)), rec.start);
  rec.sessionType = 6;
  return rec;
}

bool TakenType(std::uint16_t t) { return t != 2 && t != 6 && t != 10 && t != 14; }

bool TakenFlags(const std::uint8_t* p) {
  auto flags = static_cast<std::int32_t>(DecodeFixed32(p + 40));
  return flags > 0 && (flags & 1) != 0;
}

HistoryFormat OpenHistory(HistoryReader& r, std::string_view path) {
  r.file = platform::OpenForReading(path);
  r.buffer.reset(new std::uint8_t[kBlockSize]);
  r.pos = r.len = 0;
  r.format = HistoryFormat::kNone;
  std::uint16_t w = 0;
  ReadWord(r, w);
  if (w == 0xFF04) {
    ReadWord(r, w);
    if (w == 0xD51A) {
      std::uint16_t ignored = 0;
      ReadWord(r, ignored);
      ReadWord(r, ignored);
      r.format = HistoryFormat::k64;
      return r.format;
    }
  }
  if (w == 0x00F1) r.format = HistoryFormat::k100;
  return r.format;
}

void ReadHistory(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store) {
  if (r.format == HistoryFormat::kNone) return;
  const bool is64 = r.format == HistoryFormat::k64;
  const std::size_t size = is64 ? kRecordSize64 : kRecordSize100;
  ReportDay reportDay{flavour, day};
  std::uint8_t carry[kRecordSize100];
  for (;;) {
    // Whole records straight from the block buffer; one that spans two
    // blocks is put together in carry.
    const std::uint8_t* rec;
    if (r.len - r.pos >= size) {
      rec = r.buffer.get() + r.pos;
      r.pos += size;
    } else {
      if (ReadBytes(r, carry, size) < size) break;  // the end, or a piece still being written
      rec = carry;
    }
    if (is64) {
      if (!TakenFlags(rec)) continue;
      HistoryRecord h = DecodeRecord64(rec);
      if (reportDay.Contains(h.start)) AddSession(store, h.address, h.start, h.duration);
    } else {
      HistoryRecord h = DecodeRecord100(rec);
      if (TakenType(h.sessionType) && reportDay.Contains(h.start)) {
        AddSession(store, h.address, h.start, h.duration);
      }
    }
  }
}

void CloseHistory(HistoryReader& r) {
  r.file.Close();
  r.buffer.reset();
}

}  // namespace velt
