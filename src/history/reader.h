// The mailer's history file. Every format is little-endian and is read the
// same way: leading words that tell the format, then records of one size up
// to the end of the file.
//
//   100-byte records: word 0x00F1, records from offset 2 (from offset 4 when
//     the file begins 0xFF04 0x00F1).
//   64-byte records: words 0xFF04 0xD51A and two words not interpreted,
//     records from offset 8.
//
// The record layouts are named below; the reader brings each record into the
// common layout (HistoryRecord). The file is only read, shared with the
// mailer, which may be appending to it right now: a trailing piece shorter
// than a record is not a record yet. The reader never hands it out, so it can
// never turn into a phantom session; it only says how many bytes it held.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fido/address.h"
#include "history/store.h"
#include "platform/platform.h"
#include "util/datetime.h"
#include "util/flavour.h"

namespace velt {

enum class HistoryFormat { kNone, k100, k64 };

// Every record opens with the remote node's address, four signed 16-bit words.
namespace hist {
inline constexpr std::size_t kZone = 0, kNet = 2, kNode = 4, kPoint = 6;
inline constexpr std::size_t kMaxRecordSize = 100;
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

// One record in the common 100-byte layout.
struct HistoryRecord {
  CompactAddress address;
  EpochSeconds start = 0;
  std::int32_t duration = 0;
  std::uint16_t sessionType = 0;
};

// Brings a record of either format into the common layout; for the 64-byte
// format the duration is end - start (wrapping) and the type is 6.
HistoryRecord DecodeRecord(HistoryFormat format, const std::uint8_t* record);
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
  std::unique_ptr<std::uint8_t[]> buffer;  // the block read from the file
  const std::uint8_t* data = nullptr;      // the current block (the buffer or the memory)
  std::size_t pos = 0, len = 0;
  std::uint64_t blocks = 0;                // blocks taken in so far
  std::uint8_t carry[hist::kMaxRecordSize] = {};  // a record that spans two blocks
  std::size_t trailingBytes = 0;           // after the last record: a piece shorter than one
};

// Opens the file for reading only and recognises its format by its leading
// words; a file that cannot be opened gives kNone.
HistoryFormat OpenHistory(HistoryReader& reader, std::string_view path);
// The same for a file that the caller has opened.
HistoryFormat OpenHistory(HistoryReader& reader, platform::File file);
// The same over bytes in memory, which must outlive the reader's use.
HistoryFormat OpenHistoryBytes(HistoryReader& reader, std::string_view bytes);
// The next whole record, or nullptr at the end of the file (trailingBytes
// then holds the size of the piece after the last whole record).
const std::uint8_t* NextRecord(HistoryReader& reader);
// Reads every record and hands each taken one of the report day to the store.
void ReadHistory(HistoryReader& reader, Flavour flavour, std::uint8_t day, SessionStore& store);
void CloseHistory(HistoryReader& reader);

}  // namespace velt
