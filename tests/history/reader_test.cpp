/*
 * Writes history files with histfile, reads them back through HistoryReader and compares what
 * reaches the SessionStore, the format found, the bytes left over and the failure flag. Many tests
 * go through ReadBytes, which reads the same bytes once from a file on disk and once from memory.
 * The steps run in a fixed order: open, which tells the format, then read into a store, then ask
 * the reader what trailed, then close. ReadHistory takes a record by its start as well as by its
 * type or flags, so those tests first set a FixedClock to the day their starts lie in. The last
 * test goes below that and takes raw records with NextRecord and the format's table.
 */
#include "history/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "histbuild/histfile.h"
#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace velt {
namespace {

using histfile::Entry;

// 20809 times 86400, so a whole number of days. With the clock on that day, a start of kMidnight +
// 100 lies in report day 0 and the day test lets it through.
constexpr EpochSeconds kMidnight = 1797897600;  // 2026-12-22 00:00:00

// The outcome of one reading, kept after the reader is closed and the scratch directory gone.
struct ReadResult {
  HistoryFormat format;
  SessionStore store;
  std::size_t trailingBytes;
};

using Sessions64 = std::vector<std::tuple<std::int16_t, std::int16_t, EpochSeconds, std::int32_t>>;

// Turns the store into plain tuples that compare with ==, node after node in the store's order, so
// a difference in grouping or order shows as well as one in the values. Zone, point and zone
// offset are not part of the tuple.
Sessions64 Flatten(const SessionStore& store) {
  Sessions64 out;
  for (const NodeHistory& n : store.Nodes()) {
    for (const SessionRecord s : n.sessions) out.emplace_back(n.address.net, n.address.node, s.start, s.duration);
  }
  return out;
}

// Reads the bytes as a file, and again from memory: both readings must agree.
ReadResult ReadBytes(const std::string& bytes, std::uint8_t day = 0, Flavour flavour = Flavour::kW32) {
  test::ScratchDir dir;
  dir.Write("hist.dat", bytes);
  // Stands until the function returns, so the reading from memory below is tested against the same
  // day as the one from the file.
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0));
  HistoryReader reader;
  // The format comes from opening; the store starts empty, and the 0 is replaced once the reading
  // is over.
  ReadResult r{OpenHistory(reader, (dir.path() / "hist.dat").string()), {}, 0};
  ReadHistory(reader, flavour, day, r.store);
  r.trailingBytes = reader.TrailingBytes();
  CloseHistory(reader);

  HistoryReader memory;
  SessionStore fromMemory;
  EXPECT_EQ(OpenHistoryBytes(memory, bytes), r.format);
  ReadHistory(memory, flavour, day, fromMemory);
  EXPECT_EQ(memory.TrailingBytes(), r.trailingBytes);
  EXPECT_EQ(Flatten(fromMemory), Flatten(r.store));
  return r;
}

// Leaves type and flags at Entry's defaults, which the record tests of the 100-byte and 64-byte
// formats both take. A test that uses it therefore sees a record dropped because of its start or
// its length, not its kind.
Entry At(EpochSeconds start, std::int32_t duration = 60, CompactAddress a = {2, 5020, 1, 0}) {
  Entry e;
  e.address = a;
  e.start = start;
  e.duration = duration;
  return e;
}

std::string File(HistoryFormat format, const std::vector<Entry>& entries) {
  return histfile::Encode({format, entries});
}

// Adds up over the nodes, since records of one address share a single NodeHistory: two records of
// 2:5020/1 are one node but two sessions.
std::size_t Sessions(const SessionStore& s) {
  std::size_t n = 0;
  for (const NodeHistory& node : s.Nodes()) n += node.sessions.size();
  return n;
}

// The first two bytes decide, and after 04 FF the next two. F1 00 leads to 100-byte records either
// way, right after the word that names them; 1A D5 leads to 64-byte records after a header of 8
// bytes. A lone F1 is enough for the 100-byte format, while 04 FF F1 with its last byte absent is
// not.
TEST(HistoryReader, RecognisesTheFormatByItsLeadingWords) {
  const std::string rec100 = histfile::Record(HistoryFormat::k100, At(kMidnight + 3600));
  const std::string rec64 = histfile::Record(HistoryFormat::k64, At(kMidnight + 3600));
  struct Case {
    const char* what;
    std::string bytes;
    HistoryFormat format;
    std::size_t sessions;
  };
  // Strings with zero bytes are given their length, because a plain literal ends at the first
  // zero: "\xF1\x00" without the 2 would be the one byte F1, which is a case of its own.
  const Case cases[] = {
      {"F1 00", std::string("\xF1\x00", 2) + rec100, HistoryFormat::k100, 1},
      {"F1 00 alone", std::string("\xF1\x00", 2), HistoryFormat::k100, 0},
      {"single F1", "\xF1", HistoryFormat::k100, 0},
      {"04 FF 1A D5 no records", std::string("\x04\xFF\x1A\xD5\x00\x00\x00\x00", 8), HistoryFormat::k64, 0},
      {"04 FF 1A D5 short header", std::string("\x04\xFF\x1A\xD5\x00", 5), HistoryFormat::k64, 0},
      {"04 FF 1A D5", std::string("\x04\xFF\x1A\xD5\x00\x00\x00\x00", 8) + rec64, HistoryFormat::k64, 1},
      {"04 FF F1 00", std::string("\x04\xFF\xF1\x00", 4) + rec100, HistoryFormat::k100, 1},
      {"04 FF 34 12", std::string("\x04\xFF\x34\x12", 4) + rec100, HistoryFormat::kNone, 0},
      {"04 FF F1 (partial second word)", std::string("\x04\xFF\xF1", 3), HistoryFormat::kNone, 0},
      {"00 F1", std::string("\x00\xF1", 2) + rec100, HistoryFormat::kNone, 0},
      {"single 04", "\x04", HistoryFormat::kNone, 0},
      {"empty", "", HistoryFormat::kNone, 0},
  };
  for (const Case& c : cases) {
    // Reads even where the format is kNone, so these cases also check that reading after a refused
    // open adds no session.
    ReadResult r = ReadBytes(c.bytes);
    EXPECT_EQ(r.format, c.format) << c.what;
    EXPECT_EQ(Sessions(r.store), c.sessions) << c.what;
  }
}

// One reader serves all three attempts, so closing after a failed open must leave it fit to be
// opened again.
TEST(HistoryReader, MissingOrDirectoryOrUnopenableIsNotRecognised) {
  test::ScratchDir dir;
  HistoryReader reader;
  EXPECT_EQ(OpenHistory(reader, (dir.path() / "missing.dat").string()), HistoryFormat::kNone);
  CloseHistory(reader);
  EXPECT_EQ(OpenHistory(reader, dir.path().string()), HistoryFormat::kNone);
  CloseHistory(reader);
  // Nine characters with a NUL as the fifth. A C path would end there and name "hist" instead.
  EXPECT_EQ(OpenHistory(reader, std::string("hist\0.dat", 9)), HistoryFormat::kNone);
  CloseHistory(reader);
}

// The mode 0444 gives no right to write, so for an ordinary user an open that asked for writing
// would fail here.
TEST(HistoryReader, ReadOnlyFileIsRead) {
  test::ScratchDir dir;
  dir.Write("hist.dat", File(HistoryFormat::k100, {At(kMidnight + 60)}));
  ::chmod((dir.path() / "hist.dat").c_str(), 0444);
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0));
  HistoryReader reader;
  ASSERT_EQ(OpenHistory(reader, (dir.path() / "hist.dat").string()), HistoryFormat::k100);
  SessionStore store;
  ReadHistory(reader, Flavour::kW32, 0, store);
  EXPECT_EQ(Sessions(store), 1u);
}

TEST(HistoryReader, RecordTestsOfBothFormats) {
  struct Case {
    HistoryFormat format;
    std::int32_t typeOrFlags;
    bool taken;
  };
  // For 100-byte records the two lowest bits decide: 2, 6, 10 and 14 all end in binary 10 and are
  // refused, while 3 ends in 11 and 16 in 00 and are taken. For 64-byte records the cases taken
  // are odd and positive: -1 and 0x80000001 have the lowest bit set too, but are negative.
  const Case cases[] = {
      {HistoryFormat::k100, 0, true},    {HistoryFormat::k100, 1, true},   {HistoryFormat::k100, 3, true},
      {HistoryFormat::k100, 16, true},   {HistoryFormat::k100, 2, false},  {HistoryFormat::k100, 6, false},
      {HistoryFormat::k100, 10, false},  {HistoryFormat::k100, 14, false},
      {HistoryFormat::k64, 1, true},     {HistoryFormat::k64, 3, true},    {HistoryFormat::k64, 2, false},
      {HistoryFormat::k64, 0, false},    {HistoryFormat::k64, -1, false},
      {HistoryFormat::k64, static_cast<std::int32_t>(0x80000001u), false},
  };
  for (const Case& c : cases) {
    Entry e = At(kMidnight + 100);
    // The same number goes into both fields, as one format is tested by its type and the other by
    // its flags.
    e.type = c.typeOrFlags;
    e.flags = c.typeOrFlags;
    ReadResult r = ReadBytes(File(c.format, {e}));
    EXPECT_EQ(Sessions(r.store), c.taken ? 1u : 0u) << int(c.format) << " " << c.typeOrFlags;
  }
}

TEST(HistoryReader, DurationsAreKeptAsRead) {
  ReadResult r100 = ReadBytes(File(HistoryFormat::k100, {At(kMidnight + 100, -30)}));
  ASSERT_EQ(Sessions(r100.store), 1u);
  EXPECT_EQ(r100.store.Nodes()[0].sessions[0].duration, -30);
  // 64-byte records: end before start gives a negative duration; the
  // subtraction wraps at 32 bits.
  ReadResult r64 = ReadBytes(File(HistoryFormat::k64, {At(kMidnight + 100, -30)}));
  ASSERT_EQ(Sessions(r64.store), 1u);
  EXPECT_EQ(r64.store.Nodes()[0].sessions[0].duration, -30);
  // The file's header takes 8 bytes and the end time stands at byte 12 of the record, lowest byte
  // first, so 00 00 00 80 there reads as INT32_MIN.
  std::string wrap = File(HistoryFormat::k64, {At(kMidnight + 100)});
  wrap[8 + 12] = '\x00';  // end = 0x80000000 - ...: put INT32_MIN as the end
  wrap[8 + 13] = '\x00';
  wrap[8 + 14] = '\x00';
  wrap[8 + 15] = '\x80';
  ReadResult w = ReadBytes(wrap);
  ASSERT_EQ(Sessions(w.store), 1u);
  // INT32_MIN - 1797897700 is -3945381348, which does not fit 32 bits and comes back as 349585948.
  // The expected value is worked out unsigned, where wrapping is defined.
  EXPECT_EQ(w.store.Nodes()[0].sessions[0].duration,
            static_cast<std::int32_t>(0x80000000u - static_cast<std::uint32_t>(kMidnight + 100)));
}

TEST(HistoryReader, TrailingPieceIsNotARecord) {
  for (HistoryFormat f : {HistoryFormat::k100, HistoryFormat::k64}) {
    std::string full = File(f, {At(kMidnight + 100), At(kMidnight + 200)});
    const std::size_t size = f == HistoryFormat::k100 ? 100 : 64;
    // Every length of the second record that is still being appended.
    for (std::size_t cut = 1; cut < size; ++cut) {
      ReadResult r = ReadBytes(full.substr(0, full.size() - cut));
      // Must stop the test on failure, since the next line indexes the first node and its first
      // session.
      ASSERT_EQ(Sessions(r.store), 1u) << cut;
      EXPECT_EQ(r.store.Nodes()[0].sessions[0].start, kMidnight + 100);
      EXPECT_EQ(r.trailingBytes, size - cut) << "what the reader says trails";
    }
    ReadResult whole = ReadBytes(full);
    EXPECT_EQ(Sessions(whole.store), 2u);  // the last record ends exactly at the end
    EXPECT_EQ(whole.trailingBytes, 0u);
  }
}

// A read that fails before the end of the file ends the reading: the
// records before it count, and the reader says the file was not read to its
// end. The failures are real ones of the system: a directory's handle (EISDIR
// at the first read), and this process's own memory read through
// /proc/self/mem, whose read fails with EIO at a page that is not mapped
// (the history's bytes end right before it, with a piece of a record).
#ifdef __linux__
TEST(HistoryReader, AReadThatFailsEndsTheReadingAndSaysSo) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0));
  test::ScratchDir dir;
  {
    HistoryReader reader;
    // Opened here and handed over as a handle, because opening a directory by its name is refused
    // before any read.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Naming the source settles the format at opening; there are no leading bytes to tell it from,
    // as the first read of a directory fails.
    ASSERT_EQ(OpenHistory(reader, platform::File(fd), {HistorySource::kBinlog, TimeBase::kLocal}),
              HistoryFormat::kBinlog);
    SessionStore store;
    ReadHistory(reader, Flavour::kW32, 0, store);
    EXPECT_TRUE(reader.ReadFailed());
    EXPECT_TRUE(store.Empty());
    CloseHistory(reader);
    EXPECT_TRUE(reader.ReadFailed()) << "still known after the file is closed";
  }
  const std::string full = File(HistoryFormat::k100, {At(kMidnight + 100), At(kMidnight + 200), At(kMidnight + 300)});
  // Takes 40 bytes off, so the third record is there with 60 of its 100.
  const std::string bytes = full.substr(0, full.size() - 40);  // the last record in part
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Maps two pages and gives the second back, which leaves a hole right behind the first. With one
  // page alone, something else might be mapped there and the read would run on into it.
  void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  char* end = static_cast<char*>(pages) + page;
  ASSERT_EQ(::munmap(end, page), 0);
  // Placed so that the last byte is the last one of the mapped page; the next byte asked for is in
  // the hole.
  std::memcpy(end - bytes.size(), bytes.data(), bytes.size());
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // In /proc/self/mem the offset is the address. The handle is set to the first byte of the
  // history before the reader gets it, and the reader starts from that position rather than from
  // 0.
  ASSERT_EQ(::lseek(fd, reinterpret_cast<std::uintptr_t>(end - bytes.size()), SEEK_SET),
            static_cast<off_t>(reinterpret_cast<std::uintptr_t>(end - bytes.size())));
  HistoryReader reader;
  ASSERT_EQ(OpenHistory(reader, platform::File(fd)), HistoryFormat::k100);
  SessionStore store;
  ReadHistory(reader, Flavour::kW32, 0, store);
  EXPECT_TRUE(reader.ReadFailed());
  EXPECT_EQ(Flatten(store), (Sessions64{{5020, 1, kMidnight + 100, 60}, {5020, 1, kMidnight + 200, 60}}));
  // The piece read before the failure is counted as trailing, just as at a true end of file;
  // ReadFailed is what tells the two apart.
  EXPECT_EQ(reader.TrailingBytes(), 60u);
  CloseHistory(reader);
  ::munmap(pages, page);

  // Read to the end: no failure, from a file or from memory.
  const ReadResult whole = ReadBytes(full);
  EXPECT_EQ(Sessions(whole.store), 3u);
  HistoryReader ok;
  dir.Write("hist.dat", full);
  ASSERT_EQ(OpenHistory(ok, (dir.path() / "hist.dat").string()), HistoryFormat::k100);
  SessionStore again;
  ReadHistory(ok, Flavour::kW32, 0, again);
  EXPECT_FALSE(ok.ReadFailed());
  CloseHistory(ok);
  HistoryReader memory;
  OpenHistoryBytes(memory, full);
  // The store still holds the sessions of the file read before, which does no harm as the flag is
  // all that is checked here.
  ReadHistory(memory, Flavour::kW32, 0, again);
  EXPECT_FALSE(memory.ReadFailed());
}
#endif

TEST(HistoryReader, RecordsAcrossBlockBoundariesAreWhole) {
  std::vector<Entry> entries;
  // Spreads the records over seven nodes in turn, with starts one second apart. The last start is
  // kMidnight + 29999, still inside the day, so no record may be dropped.
  for (int i = 0; i < 30000; ++i) entries.push_back(At(kMidnight + i, 1, {2, 5020, static_cast<std::int16_t>(i % 7), 0}));
  for (HistoryFormat f : {HistoryFormat::k100, HistoryFormat::k64}) {
    ReadResult r = ReadBytes(File(f, entries));
    ASSERT_EQ(Sessions(r.store), entries.size());
    ASSERT_EQ(r.store.Nodes().size(), 7u);
    for (const NodeHistory& n : r.store.Nodes()) {
      for (std::size_t i = 0; i < n.sessions.size(); ++i) {
        // Node n got the records n, n + 7, n + 14 and so on: session 2 of node 3 is record 17 and
        // starts at kMidnight + 17. A record lost, doubled or torn at a block's edge would break
        // this.
        EXPECT_EQ(n.sessions[i].start, kMidnight + n.address.node + static_cast<EpochSeconds>(7 * i));
      }
    }
  }
}

TEST(HistoryReader, RandomBytesEndInADefinedOutcome) {
  // A fixed seed gives the same 300 inputs on every run, so a failure can be repeated. A third of
  // them get a 100-byte format's start, a third a 64-byte one's, and the rest stay random.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(rng() % 700, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    if (i % 3 == 0 && bytes.size() >= 2) bytes[0] = '\xF1', bytes[1] = 0;
    if (i % 3 == 1 && bytes.size() >= 4) bytes.replace(0, 4, "\x04\xFF\x1A\xD5");
    ReadResult r = ReadBytes(bytes);
    std::size_t header = r.format == HistoryFormat::k64 ? 8 : 2;
    std::size_t size = r.format == HistoryFormat::k64 ? 64 : 100;
    // Guards the unsigned subtraction below: 5 bytes that begin a 64-byte file are recognised, but
    // 5 - 8 would wrap to a huge bound.
    if (r.format != HistoryFormat::kNone && bytes.size() > header) {
      EXPECT_LE(Sessions(r.store), (bytes.size() - header) / size);
    }
  }
}

}  // namespace
}  // namespace velt

namespace velt {
namespace {

// Opening a FIFO that nobody writes to normally blocks, and the two devices never come to an end,
// so the kind of file has to be settled without waiting and before reading.
TEST(HistoryReader, OnlyARegularFileIsRead) {
  test::ScratchDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/urandom"), std::string("/dev/zero")}) {
    HistoryReader reader;
    EXPECT_EQ(OpenHistory(reader, name), HistoryFormat::kNone) << name;  // and never waits or reads forever
    CloseHistory(reader);
  }
}

}  // namespace
}  // namespace velt

namespace velt {
namespace {

// What velt-histbuild writes is what the reader reads back: every field of
// every entry, in every format, through the format tables they share.
TEST(HistoryReader, BuiltFilesReadBackFieldByField) {
  // Values at the edges of their types. The second entry ends at INT32_MIN - 30, which wraps to
  // 2147483618; taking the start off again wraps back to -30. The third ends one past INT32_MAX,
  // at INT32_MIN.
  const std::vector<Entry> entries = {
      {{2, 5020, 1234, 0}, kMidnight + 3600, 300, 1, 1},
      {{-1, 32767, -32768, 7}, INT32_MIN, -30, 6, 3},
      {{1, 2, 3, 4}, INT32_MAX, 1, 16, -1},
  };
  for (HistoryFormat f : {HistoryFormat::k100, HistoryFormat::k64, HistoryFormat::kFdInHist, HistoryFormat::kBinlog}) {
    std::vector<Entry> stored = entries;
    for (Entry& e : stored) e.status = e.flags;
    histfile::Description d{f, stored};
    d.timeBase = TimeBase::kLocal;  // the counts as they are
    const std::string bytes = histfile::Encode(d);
    HistoryReader reader;
    // The fdinhist and binlog formats are asked for by source; the other two are left to be found
    // by their leading words.
    ASSERT_EQ(OpenHistoryBytes(reader, bytes, {f == HistoryFormat::kFdInHist ? HistorySource::kFdInHist
                                               : f == HistoryFormat::kBinlog ? HistorySource::kBinlog
                                                                             : HistorySource::kAuto,
                                               TimeBase::kLocal}),
              f);
    const FormatTable& table = TableOf(f);
    for (const Entry& e : stored) {
      // Comes without the record test or the day test, so the entry of type 6 and the start of
      // INT32_MIN are returned too, and the records match the entries one to one.
      const std::uint8_t* rec = NextRecord(reader);
      ASSERT_NE(rec, nullptr);
      const HistoryRecord h = table.decode(rec);
      EXPECT_EQ(h.address, e.address);
      EXPECT_EQ(h.start, e.start);
      EXPECT_EQ(h.duration, e.duration);  // 64-byte and fdinhist: end - start, wrapping back
      if (f == HistoryFormat::k100) {
        EXPECT_EQ(h.sessionType, e.type);
        EXPECT_EQ(table.recordTest(rec), Hist100::TakenType(static_cast<std::uint16_t>(e.type)));
      } else if (f == HistoryFormat::k64) {
        EXPECT_EQ(h.flags, e.flags);
        // Decoding gives 6 whatever type the entry had, here 1, 6 and 16.
        EXPECT_EQ(h.sessionType, 6);
      } else if (f == HistoryFormat::kBinlog) {
        EXPECT_EQ(h.status, static_cast<std::uint16_t>(e.status));
        // The statuses were copied from the flags 1, 3 and -1, so the expected answer is a refusal
        // for all three.
        EXPECT_EQ(table.recordTest(rec), e.status == 2);
      }
      // Encoding the decoded record gives the same bytes back.
      std::string again(table.recordSize, '\0');
      // The buffer starts as zeros, so a byte that encode leaves alone must be zero in the built
      // record as well.
      table.encode(reinterpret_cast<std::uint8_t*>(again.data()), h);
      EXPECT_EQ(again, std::string(reinterpret_cast<const char*>(rec), table.recordSize));
    }
    EXPECT_EQ(NextRecord(reader), nullptr);
    EXPECT_EQ(reader.TrailingBytes(), 0u);
  }
}

}  // namespace
}  // namespace velt
