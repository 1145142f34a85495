// The mailer's history file, in either of its two little-endian formats:
//
//   100-byte records: word 0x00F1, then records from offset 2
//     0 zone, 2 net, 4 node, 6 point (int16), 8 start (int32 seconds),
//     12 duration (int32), 26 session type (16-bit); the rest not read.
//   64-byte records: words 0xFF04 0xD51A and two more, records from offset 8
//     0..6 address as above, 8 start, 12 end (int32), 40 flags (int32).
//
// A file that begins 0xFF04 0x00F1 holds 100-byte records from offset 4.
// The file is only read, shared with the mailer, which may be appending to it
// right now: a trailing piece shorter than a record is not a record yet and
// is ignored, so it can never turn into a phantom session.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "history/store.h"
#include "platform/platform.h"

namespace velt {

enum class HistoryFormat { kNone, k100, k64 };

inline constexpr std::size_t kRecordSize100 = 100;
inline constexpr std::size_t kRecordSize64 = 64;

// One record in the common 100-byte layout.
struct HistoryRecord {
  CompactAddress address;
  EpochSeconds start = 0;
  std::int32_t duration = 0;
  std::uint16_t sessionType = 0;
};

// Brings a record of either format into the common layout; for the 64-byte
// format the duration is end - start (wrapping) and the type is 6.
HistoryRecord DecodeRecord100(const std::uint8_t* p);
HistoryRecord DecodeRecord64(const std::uint8_t* p);
bool TakenType(std::uint16_t sessionType);       // 100-byte: not 2, 6, 10, 14
bool TakenFlags(const std::uint8_t* record64);   // 64-byte: flags > 0 and odd

struct HistoryReader {
  platform::File file;
  HistoryFormat format = HistoryFormat::kNone;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t pos = 0, len = 0;
};

// Opens the file for reading only and recognises its format by its leading
// words; a file that cannot be opened gives kNone.
HistoryFormat OpenHistory(HistoryReader& reader, std::string_view path);
// Reads every record and hands each taken one of the report day to the store.
void ReadHistory(HistoryReader& reader, Flavour flavour, std::uint8_t day, SessionStore& store);
void CloseHistory(HistoryReader& reader);

}  // namespace velt
