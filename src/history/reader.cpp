#include "history/reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "history/binkd.h"
#include "history/report_day.h"
#include "util/bytes.h"
#include "util/wrap.h"

namespace velt {
namespace {

// A file of up to some megabytes is read in this thread, block by block, and
// each block's records are tested while the block is still in the
// processor's caches (a larger one in pieces by several threads, below).
// A thread that only read the blocks ahead into a ring, for this one to
// test, took up to three times as long on a shared machine: every block's
// lines moved between two cores.
constexpr std::size_t kBlockSize = 1 << 20;

// Takes in the next block of the file; false at its end, and after a failed
// read, which ends the reading: the records taken so far count. Bytes in
// memory are one block.
bool NextBlock(HistoryReader& r) {
  if (!r.fromFile || r.readFailed) return false;
  r.pos = 0;
  r.len = r.file.Read(r.buffer.get(), kBlockSize);
  r.fileOffset += r.len;
  r.readFailed = r.file.ReadFailed();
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

// The zone's offset of a local start from the count it was read from: 0 for
// local counts, under a day for UTC ones.
std::int32_t ZoneOffsetOf(EpochSeconds local, std::uint32_t count) {
  return WrapTo32(std::int64_t{local} - std::int64_t{count});
}

// The local start of the UTC count converted last: the records of a busy
// day share their second, and the same count is the same local start.
struct LastConversion {
  bool known = false;
  std::uint32_t count = 0;
  std::optional<EpochSeconds> local;
};

// One record through the report-day test, then the record test, then (for
// UTC counts) the conversion to local time and the test against the clock:
// each step only for the records that the one before leaves open, so that a
// record far from the report day costs one load and two comparisons.
template <typename F, TimeBase kBase>
inline void TakeRecord(const std::uint8_t* rec, ReportDayTest& reportDay, SessionStore& store, LastConversion& last) {
  const std::uint32_t count = F::Count(rec);
  EpochSeconds start = static_cast<EpochSeconds>(count);
  if constexpr (F::kBinkd && kBase == TimeBase::kUtc) {
    // No zone is a day off UTC: a UTC count that far from the report day
    // needs no conversion to be ruled out.
    if (!reportDay.MayContainAround(count, binkd::kLargestZoneOffset)) return;
    if (!F::Test(rec)) return;
    if (!last.known || last.count != count) {
      last.local = binkd::LocalStart(count, kBase);
      last.count = count;
      last.known = true;
    }
    if (!last.local) return;
    start = *last.local;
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
  AddSession(store, hist::DecodeAddress(rec), SessionRecord{start, F::Duration(rec), zoneOffset});
}

// The loop over a file's records, one for each format and time base: both
// are known once per file, so no record asks them again. The whole records
// of a block are taken straight from it; a record that spans two blocks
// comes through NextRecord.
template <typename F, TimeBase kBase>
void ReadRecordsOf(HistoryReader& r, ReportDayTest& reportDay, SessionStore& store) {
  constexpr std::size_t size = F::kRecordSize;
  std::uint64_t blocks = r.blocks;
  LastConversion last;
  for (;;) {
    const std::uint8_t* p = r.data + r.pos;
    const std::size_t whole = (r.len - r.pos) / size * size;
    const std::uint8_t* const end = p + whole;
    r.pos += whole;
    for (; p != end; p += size) TakeRecord<F, kBase>(p, reportDay, store, last);
    const std::uint8_t* rec = NextRecord(r);
    if (!rec) break;
    if (r.blocks != blocks) {
      blocks = r.blocks;
      reportDay.NewBlock();
    }
    TakeRecord<F, kBase>(rec, reportDay, store, last);
  }
}

// ---- a large file in pieces, several threads at once ------------------------
//
// Reading a file of a gigabyte costs the copy from the system's cache and the
// tests of its records; one thread does them one after the other. A large
// file is cut into pieces of whole records instead, and each thread takes
// the next piece not yet taken, reads it block by block at its offset, tests
// each block's records while the block is in that processor's caches, and
// stores the piece's sessions in a store of the piece's own. The stores are
// then joined in file order, so the nodes and their sessions stand exactly as
// one thread reading from the start would have left them. Each record is
// still tested against a clock reading made after its block was read.
//
// The pieces cover the whole records that the file held when the reading
// started. A piece that meets the end of the file (the file was cut while it
// was read) or a read that fails ends the reading there, as it would end one
// thread's: the pieces after it are not joined. Records appended meanwhile
// are read on in this thread, block by block.

// A block of a piece: whole records, a quarter of a megabyte or less, so that
// the blocks of all threads together stay within the processors' caches.
constexpr std::size_t kPieceBlock = 256 * 1024;
constexpr unsigned kMostThreads = 8;

struct Piece {
  SessionStore store;
  bool read = false;          // a thread took it
  bool endsFile = false;      // the file ended, or a read failed, within it
  bool failed = false;        // a read failed
  std::size_t partBytes = 0;  // after its last whole record, where it ends the file
  std::exception_ptr error;   // what its store threw (out of memory)
};

struct PieceWork {
  const platform::File* file = nullptr;
  Flavour flavour{};
  std::uint8_t day = 0;
  std::uint64_t start = 0;     // the offset of the first record
  std::uint64_t records = 0;   // in all the pieces
  std::uint64_t perPiece = 0;  // records of a piece (the last may hold fewer)
  std::vector<Piece> pieces;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;  // one for each thread
  std::atomic<unsigned> threadsIn{0};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastNeeded{std::numeric_limits<std::size_t>::max()};  // no piece after the one that ends the file is read

  void EndAt(std::size_t piece) {
    std::size_t seen = lastNeeded.load();
    while (piece < seen && !lastNeeded.compare_exchange_weak(seen, piece)) {
    }
  }
};

template <typename F, TimeBase kBase>
void ReadPiece(PieceWork& w, std::size_t index, std::uint8_t* buffer) {
  constexpr std::size_t size = F::kRecordSize;
  constexpr std::size_t block = kPieceBlock / size * size;
  Piece& piece = w.pieces[index];
  ReportDayTest reportDay{w.flavour, w.day};
  LastConversion last;
  const std::uint64_t first = index * w.perPiece;
  const std::uint64_t bytes = std::min(w.perPiece, w.records - first) * size;
  const std::uint64_t from = w.start + first * size;
  for (std::uint64_t done = 0; done < bytes;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, bytes - done));
    bool failed = false;
    const std::size_t got = w.file->ReadAt(buffer, want, from + done, failed);
    const std::size_t whole = got / size * size;
    reportDay.NewBlock();
    for (const std::uint8_t *p = buffer, *end = buffer + whole; p != end; p += size) {
      TakeRecord<F, kBase>(p, reportDay, piece.store, last);
    }
    done += whole;
    if (got < want) {
      piece.endsFile = true;
      piece.failed = failed;
      piece.partBytes = got - whole;
      w.EndAt(index);
      return;
    }
  }
}

template <typename F, TimeBase kBase>
void ReadPieces(void* context) {
  PieceWork& w = *static_cast<PieceWork*>(context);
  std::uint8_t* const buffer = w.buffers[w.threadsIn.fetch_add(1)].get();
  for (;;) {
    const std::size_t index = w.next.fetch_add(1);
    if (index >= w.pieces.size() || index > w.lastNeeded.load()) return;
    Piece& piece = w.pieces[index];
    piece.read = true;
    try {
      ReadPiece<F, kBase>(w, index, buffer);
    } catch (...) {
      piece.error = std::current_exception();
      w.EndAt(index);
    }
  }
}

enum class PiecesRead { kNot, kToTheEnd, kGoOn };

// Reads the file in pieces when it is large enough and there are processors
// for it: kNot when it is not, kToTheEnd when a piece ended the reading, and
// kGoOn when the file is to be read on in this thread from the end of the
// pieces.
template <typename F, TimeBase kBase>
PiecesRead ReadInPieces(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store,
                        const ReadingPlan& plan) {
  constexpr std::size_t size = F::kRecordSize;
  if (!r.fromFile || r.readFailed) return PiecesRead::kNot;
  unsigned threads = plan.threads != 0 ? plan.threads : std::min(platform::ProcessorCount(), kMostThreads);
  std::uint64_t fileSize = 0;
  if (threads < 2 || !r.file.SizeNow(fileSize)) return PiecesRead::kNot;
  const std::uint64_t start = r.fileOffset - (r.len - r.pos);  // the next byte not yet taken
  if (fileSize < start || fileSize - start < plan.minBytes) return PiecesRead::kNot;
  PieceWork w;
  w.file = &r.file;
  w.flavour = flavour;
  w.day = day;
  w.start = start;
  w.records = (fileSize - start) / size;
  w.perPiece = std::max<std::uint64_t>(1, plan.chunkBytes / size);
  const std::uint64_t count = (w.records + w.perPiece - 1) / w.perPiece;
  if (count < 2) return PiecesRead::kNot;
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, count));
  w.pieces.resize(static_cast<std::size_t>(count));
  for (unsigned i = 0; i < threads; ++i) w.buffers.emplace_back(new std::uint8_t[kPieceBlock]);
  platform::RunInThreads(threads, &ReadPieces<F, kBase>, &w);

  // The rest of the current block was read again with its piece.
  r.pos = r.len = 0;
  std::vector<SessionStore*> stores;
  const Piece* end = nullptr;  // the piece that ended the reading
  for (Piece& piece : w.pieces) {
    if (piece.error) std::rethrow_exception(piece.error);
    if (!piece.read) {
      end = &piece;
      break;
    }
    stores.push_back(&piece.store);
    if (piece.endsFile) {
      end = &piece;
      break;
    }
  }
  AppendStores(store, stores);
  if (end) {
    r.readFailed = end->failed;
    r.trailingBytes = end->partBytes;
    return PiecesRead::kToTheEnd;
  }
  r.fileOffset = start + w.records * size;
  if (!r.file.SeekTo(r.fileOffset)) {
    r.readFailed = true;
    return PiecesRead::kToTheEnd;
  }
  return PiecesRead::kGoOn;
}

template <typename F, TimeBase kBase>
void ReadAllOf(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store, const ReadingPlan& plan) {
  if (ReadInPieces<F, kBase>(r, flavour, day, store, plan) == PiecesRead::kToTheEnd) return;
  ReportDayTest reportDay{flavour, day};
  ReadRecordsOf<F, kBase>(r, reportDay, store);
}

}  // namespace

std::optional<HistoryRecord> DecodeSession(const FormatTable& table, TimeBase timeBase, const std::uint8_t* p) {
  HistoryRecord rec = table.decode(p);
  if (table.binkd) {
    const std::optional<EpochSeconds> start = binkd::LocalStart(static_cast<std::uint32_t>(rec.start), timeBase);
    if (!start) return std::nullopt;
    rec.zoneOffset = ZoneOffsetOf(*start, static_cast<std::uint32_t>(rec.start));
    rec.start = *start;
  }
  return rec;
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
  r.fileOffset = 0;
  r.readFailed = false;
  return RecogniseFormat(r, setting);
}

HistoryFormat OpenHistoryBytes(HistoryReader& r, std::string_view bytes, const HistoryFormatSetting& setting) {
  r.fromFile = false;
  r.buffer.reset();
  r.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  r.pos = 0;
  r.len = bytes.size();
  r.blocks = 1;
  r.readFailed = false;
  return RecogniseFormat(r, setting);
}

const std::uint8_t* NextRecord(HistoryReader& r) {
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

void ReadHistory(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store, const ReadingPlan& plan) {
  WithFormat(
      r.format,
      [&](auto format) {
        using F = decltype(format);
        if (F::kBinkd && r.timeBase == TimeBase::kUtc) {
          ReadAllOf<F, TimeBase::kUtc>(r, flavour, day, store, plan);
        } else {
          ReadAllOf<F, TimeBase::kLocal>(r, flavour, day, store, plan);
        }
      },
      [] {});
}

void CloseHistory(HistoryReader& r) {
  r.file.Close();
  r.buffer.reset();
  r.data = nullptr;
  r.pos = r.len = 0;
}

}  // namespace velt
