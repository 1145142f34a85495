// The mailer's history file. Every format is little-endian and is read the
// same way: leading words that tell the format, then records of one size up
// to the end of the file.
//
//   100-byte records: word 0x00F1, records from offset 2 (from offset 4 when
//     the file begins 0xFF04 0x00F1).
//   64-byte records: words 0xFF04 0xD51A and two words not interpreted,
//     records from offset 8.
//   binkd's fdinhist (116-byte records) and binlog (28-byte records): no
//     leading words, records from offset 0; the configuration names them
//     (HISTORY_FORMAT:), and says whether their counts are UTC or local
//     (history/binkd.h has their layouts).
//
// The record layouts are named below; the reader brings each record into the
// common layout (HistoryRecord). The file is only read, shared with the
// mailer, which may be appending to it right now: a trailing piece shorter
// than a record is not a record yet. The reader never hands it out, so it can
// never turn into a phantom session; it only says how many bytes it held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "fido/address.h"
#include "history/binkd.h"
#include "history/store.h"
#include "platform/platform.h"
#include "util/datetime.h"
#include "util/flavour.h"

namespace velt {

enum class HistoryFormat { kNone, k100, k64, kFdInHist, kBinlog };

// Every record opens with the remote node's address, four signed 16-bit words.
namespace hist {
inline constexpr std::size_t kZone = 0, kNet = 2, kNode = 4, kPoint = 6;
inline constexpr std::size_t kMaxRecordSize = 116;
}  // namespace hist

namespace hist100 {
inline constexpr std::uint16_t kLeadingWord = 0x00F1;
inline constexpr std::size_t kHeaderSize = 2, kRecordSize = 100;
inline constexpr std::size_t kStart = 8,         // signed 32-bit seconds
                             kDuration = 12,     // signed 32-bit seconds
                             kSessionType = 26;  // 16-bit; 2, 6, 10 and 14 are not taken
}  // namespace hist100

namespace hist64 {
inline constexpr std::uint16_t kLeadingWord = 0xFF04, kSecondWord = 0xD51A;
inline constexpr std::size_t kHeaderSize = 8, kRecordSize = 64;
inline constexpr std::size_t kStart = 8,   // signed 32-bit seconds
                             kEnd = 12,    // signed 32-bit seconds
                             kFlags = 40;  // signed 32-bit; taken when above 0 and odd
}  // namespace hist64

std::size_t RecordSize(HistoryFormat format);

// The remote node's address that opens a record of any format.
CompactAddress DecodeRecordAddress(const std::uint8_t* record);

// One record in the common 100-byte layout.
struct HistoryRecord {
  CompactAddress address;
  EpochSeconds start = 0;
  std::int32_t duration = 0;
  std::uint16_t sessionType = 0;
};

// Brings a record of any format into the common layout; for the 64-byte
// format the duration is end - start (wrapping) and the type is 6. binkd's
// records keep their stored count as the start (see DecodeSession) and type
// 0; fdinhist's duration is end - start (wrapping).
HistoryRecord DecodeRecord(HistoryFormat format, const std::uint8_t* record);
// A record as a session on the local clock: for binkd's records the stored
// count of seconds turned into a local start by the time base. Nothing when
// that start does not fit a count of seconds (it lies in no report day).
std::optional<HistoryRecord> DecodeSession(HistoryFormat format, TimeBase timeBase, const std::uint8_t* record);
bool IsBinkdFormat(HistoryFormat format);
bool TakenType(std::uint16_t sessionType);       // 100-byte: not 2, 6, 10, 14
std::int32_t RecordFlags(const std::uint8_t* record64);
bool TakenFlags(std::int32_t flags);             // 64-byte: above 0 and odd
// The format's own record test, the report day aside.
bool PassesRecordTest(HistoryFormat format, const std::uint8_t* record);

// Reads a history file, or the same bytes from memory, whole record by
// whole record.
struct HistoryReader {
  platform::File file;
  bool fromFile = false;
  HistoryFormat format = HistoryFormat::kNone;
  TimeBase timeBase = TimeBase::kUtc;      // of binkd's counts
  std::unique_ptr<std::uint8_t[]> buffer;  // the block read from the file
  const std::uint8_t* data = nullptr;      // the current block (the buffer or the memory)
  std::size_t pos = 0, len = 0;
  std::uint64_t blocks = 0;                // blocks taken in so far
  std::uint8_t carry[hist::kMaxRecordSize] = {};  // a record that spans two blocks
  std::size_t trailingBytes = 0;           // after the last record: a piece shorter than one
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
// The next whole record, or nullptr at the end of the file (trailingBytes
// then holds the size of the piece after the last whole record).
const std::uint8_t* NextRecord(HistoryReader& reader);
// Reads every record and hands each taken one of the report day to the store.
void ReadHistory(HistoryReader& reader, Flavour flavour, std::uint8_t day, SessionStore& store);
void CloseHistory(HistoryReader& reader);

}  // namespace velt
