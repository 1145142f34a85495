#include "history/reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <type_traits>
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
template <typename F, TimeBase kBase, typename Sink>
inline void TakeRecord(const std::uint8_t* rec, ReportDayTest& reportDay, Sink& sink, LastConversion& last) {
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
  const SessionRecord session{start, F::Duration(rec), zoneOffset};
  if constexpr (std::is_same_v<Sink, SessionStore>) {
    AddSession(sink, hist::DecodeAddress(rec), session);
  } else {
    sink.Add(hist::DecodeAddress(rec), session);
  }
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
// the next piece not yet taken, reads it block by block at its offset, and
// tests each block's records while the block is in that processor's caches.
// The sessions each piece takes are sorted into the parts of the join by
// node (history/store.h) and joined in file order, so the nodes and their
// sessions stand exactly as one thread reading from the start would have
// left them. Each record is still tested against a clock reading made after
// its block was read.
//
// The pieces cover the whole records that the file held when the reading
// started. A piece that meets the end of the file (the file was cut while it
// was read) or a read that fails ends the reading there, as it would end one
// thread's: the pieces after it do not count. Records appended meanwhile
// are read on in this thread, block by block.

// A block of a piece: whole records, a quarter of a megabyte or less, so that
// the blocks of all threads together stay within the processors' caches.
constexpr std::size_t kPieceBlock = 256 * 1024;
constexpr unsigned kMostThreads = 8;

struct PieceEnd {
  bool read = false;          // a thread took it
  bool endsFile = false;      // the file ended, or a read failed, within it
  bool failed = false;        // a read failed
  std::size_t partBytes = 0;  // after its last whole record, where it ends the file
  std::exception_ptr error;   // what the work on its records threw (out of memory)
};

struct PieceWork {
  const platform::File* file = nullptr;
  std::size_t recordSize = 0;
  std::uint64_t start = 0;     // the offset of the first record
  std::uint64_t records = 0;   // in all the pieces
  std::uint64_t perPiece = 0;  // records of a piece (the last may hold fewer)
  PieceBlocks blocks;
  std::vector<PieceEnd> pieces;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;  // one for each thread
  std::atomic<unsigned> threadsIn{0};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastNeeded{std::numeric_limits<std::size_t>::max()};  // none after one that ends the file

  void EndAt(std::size_t piece) {
    std::size_t seen = lastNeeded.load();
    while (piece < seen && !lastNeeded.compare_exchange_weak(seen, piece)) {
    }
  }
};

void ReadPiece(PieceWork& w, std::size_t index, std::uint8_t* buffer) {
  const std::size_t size = w.recordSize;
  const std::size_t block = kPieceBlock / size * size;
  PieceEnd& piece = w.pieces[index];
  const std::uint64_t first = index * w.perPiece;
  const std::uint64_t bytes = std::min(w.perPiece, w.records - first) * size;
  const std::uint64_t from = w.start + first * size;
  for (std::uint64_t done = 0; done < bytes;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, bytes - done));
    bool failed = false;
    const std::size_t got = w.file->ReadAt(buffer, want, from + done, failed);
    const std::size_t whole = got / size;
    if (whole != 0) w.blocks.block(w.blocks.context, index, buffer, whole);
    done += whole * size;
    if (got < want) {
      piece.endsFile = true;
      piece.failed = failed;
      piece.partBytes = got - whole * size;
      w.EndAt(index);
      return;
    }
  }
}

void ReadPieces(void* context) {
  PieceWork& w = *static_cast<PieceWork*>(context);
  std::uint8_t* const buffer = w.buffers[w.threadsIn.fetch_add(1)].get();
  for (;;) {
    const std::size_t index = w.next.fetch_add(1);
    if (index >= w.pieces.size() || index > w.lastNeeded.load()) return;
    PieceEnd& piece = w.pieces[index];
    piece.read = true;
    try {
      ReadPiece(w, index, buffer);
    } catch (...) {
      piece.error = std::current_exception();
      w.EndAt(index);
    }
  }
}

struct PieceLayout {
  std::uint64_t start = 0, records = 0, perPiece = 0, count = 0;
};

PieceLayout LayoutOf(const HistoryReader& r, const ReadingPlan& plan) {
  PieceLayout l;
  std::uint64_t fileSize = 0;
  // A file handed in may have been read from elsewhere than its start.
  if (!r.fromFile || !r.openedByName || r.readFailed || r.recordSize == 0) return l;
  if (ReadingThreads(plan) < 2 || !r.file.SizeNow(fileSize)) return l;
  l.start = r.fileOffset - (r.len - r.pos);  // the next byte not yet taken
  if (fileSize < l.start || fileSize - l.start < plan.minBytes) return l;
  l.records = (fileSize - l.start) / r.recordSize;
  l.perPiece = std::max<std::uint64_t>(1, plan.chunkBytes / r.recordSize);
  l.count = (l.records + l.perPiece - 1) / l.perPiece;
  if (l.count < 2) l.count = 0;
  return l;
}

// velt's own work on a piece: the report-day test of each block, and the
// taken sessions sorted into the parts of the join.
struct PieceTaking {
  Flavour flavour{};
  std::uint8_t day = 0;
  std::vector<PieceSessions> sessions;
};

template <typename F, TimeBase kBase>
void TakeBlock(void* context, std::size_t piece, const std::uint8_t* records, std::size_t count) {
  PieceTaking& t = *static_cast<PieceTaking*>(context);
  ReportDayTest reportDay{t.flavour, t.day};
  LastConversion last;
  PieceSessions& sessions = t.sessions[piece];
  for (const std::uint8_t *p = records, *end = records + count * F::kRecordSize; p != end; p += F::kRecordSize) {
    TakeRecord<F, kBase>(p, reportDay, sessions, last);
  }
}

template <typename F, TimeBase kBase>
void ReadAllOf(HistoryReader& r, Flavour flavour, std::uint8_t day, SessionStore& store, const ReadingPlan& plan) {
  const std::size_t pieces = PiecesOf(r, plan);
  if (pieces != 0) {
    PieceTaking taking{flavour, day, std::vector<PieceSessions>(pieces)};
    const PiecesRead read = ReadInPieces(r, pieces, PieceBlocks{&TakeBlock<F, kBase>, &taking}, plan);
    taking.sessions.resize(read.pieces);
    JoinPieces(store, taking.sessions, ReadingThreads(plan));
    if (!read.readOn) return;
  }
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
  const HistoryFormat format = OpenHistory(r, platform::OpenForReading(path), setting);
  r.openedByName = true;
  return format;
}

HistoryFormat OpenHistory(HistoryReader& r, platform::File file, const HistoryFormatSetting& setting) {
  r.file = std::move(file);
  r.fromFile = true;
  r.buffer.reset(new std::uint8_t[kBlockSize]);
  r.data = r.buffer.get();
  r.pos = r.len = 0;
  r.blocks = 0;
  r.fileOffset = 0;
  r.openedByName = false;
  r.readFailed = false;
  return RecogniseFormat(r, setting);
}

HistoryFormat OpenHistoryBytes(HistoryReader& r, std::string_view bytes, const HistoryFormatSetting& setting) {
  r.fromFile = false;
  r.openedByName = false;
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

unsigned ReadingThreads(const ReadingPlan& plan) {
  return plan.threads != 0 ? plan.threads : std::min(platform::ProcessorCount(), kMostThreads);
}

std::size_t PiecesOf(const HistoryReader& r, const ReadingPlan& plan) {
  return static_cast<std::size_t>(LayoutOf(r, plan).count);
}

PiecesRead ReadInPieces(HistoryReader& r, std::size_t pieces, const PieceBlocks& blocks, const ReadingPlan& plan) {
  // The file may have grown or been cut since PiecesOf: never more pieces
  // than the caller made room for, the records after them read on.
  PieceLayout layout = LayoutOf(r, plan);
  if (layout.count > pieces) {
    layout.count = pieces;
    layout.records = std::min<std::uint64_t>(layout.records, pieces * layout.perPiece);
  }
  if (layout.count == 0) return {0, true};
  PieceWork w;
  w.file = &r.file;
  w.recordSize = r.recordSize;
  w.start = layout.start;
  w.records = layout.records;
  w.perPiece = layout.perPiece;
  w.blocks = blocks;
  w.pieces.resize(static_cast<std::size_t>(layout.count));
  const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(ReadingThreads(plan), layout.count));
  for (unsigned i = 0; i < threads; ++i) w.buffers.emplace_back(new std::uint8_t[kPieceBlock]);
  platform::RunInThreads(threads, ReadPieces, &w);

  // The rest of the current block was read again with its piece.
  r.pos = r.len = 0;
  std::size_t counted = 0;
  for (const PieceEnd& piece : w.pieces) {
    if (piece.error) std::rethrow_exception(piece.error);
    if (!piece.read) break;
    ++counted;
    if (piece.endsFile) {
      r.readFailed = piece.failed;
      r.trailingBytes = piece.partBytes;
      return {counted, false};
    }
  }
  r.fileOffset = layout.start + layout.records * r.recordSize;
  // Only a piece that ends the file leaves others unread; and a file that
  // cannot be positioned after the pieces cannot be read on.
  if (counted != w.pieces.size() || !r.file.SeekTo(r.fileOffset)) {
    r.readFailed = true;
    return {counted, false};
  }
  return {counted, true};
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
