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

// The report-day test of every record, against the clock at that moment.
//
// A file of years holds millions of records, nearly all of them far from the
// report day, and reading the clock costs more than all the other work on a
// record together (tens of nanoseconds, more under a clock interposer). So
// the clock is read for a record only where the reading can decide it:
//
// - A record is taken when m <= X <= m + 86400, with X = start + day x 86400
//   and m the midnight of the clock reading; the clock counts only through m.
// - Let m0 be the midnight of a reading. While the clock stays within one day
//   of that reading, m stays within m0 - 86401 .. m0 + 86401 (one day either
//   way, and one second for the os2 calendar's odd seconds), so every taken X
//   lies within m0 - 86401 .. m0 + 172801. A record whose X lies further out
//   than kFarBefore / kFarAfter is then not taken whatever the clock shows,
//   and needs no reading.
// - Every other record (the report day and a day or two around it, where a
//   midnight or an odd second passing does change the result) is tested
//   against a clock reading of its own, so a run that passes midnight tests
//   the later records against the new day.
// - m0 always comes from a reading made after the record's block was read
//   from the file: the first record of a block that finds no such reading
//   makes one (so no record causes more readings than one). Between that
//   reading and a far record lies only work on the block in memory, no I/O;
//   for the clock to move by a day in that time it must be set by hand or
//   the machine suspended, and a reading per record would have given the
//   same results had that happened just after the block instead.
struct ReportDay {
  static constexpr std::int64_t kFarBefore = 2 * 86400;  // > 86401
  static constexpr std::int64_t kFarAfter = 3 * 86400;   // > 172801

  Flavour flavour;
  std::uint8_t day;
  EpochSeconds lastNow = 0;
  std::int64_t midnight = 0;
  bool known = false;
  bool readInBlock = false;  // midnight is from a reading made in this block

  // A new block of the file is about to be tested.
  void NewBlock() { readInBlock = false; }

  bool Contains(EpochSeconds start) {
    const std::int64_t x = WrapAdd(start, static_cast<std::int32_t>(day) * 86400);
    if (readInBlock && (x < midnight - kFarBefore || x > midnight + kFarAfter)) return false;
    ReadClock();
    return midnight <= x && x <= midnight + 86400;
  }

  // Midnight is only worked out anew when the clock shows another second.
  void ReadClock() {
    EpochSeconds now = NowEpochSeconds(flavour);
    if (!known || now != lastNow) {
      midnight = MidnightOf(flavour, now);
      lastNow = now;
      known = true;
    }
    readInBlock = true;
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
      // Every read of the file happens here: the block that follows is new.
      reportDay.NewBlock();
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
