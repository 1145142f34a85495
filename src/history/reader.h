// The mailer's history file: leading words that tell the format (or, for
// binkd's histories, the format that the configuration names), then records
// of one size up to the end of the file (history/formats.h has the formats).
// The file is only read, shared with the mailer, which may be appending to it
// right now: a trailing piece shorter than a record is not a record yet. The
// reader never hands it out, so it can never turn into a phantom session; it
// only says how many bytes it held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "fido/address.h"
#include "history/formats.h"
#include "history/store.h"
#include "platform/platform.h"
#include "util/datetime.h"
#include "util/flavour.h"

namespace velt {

// A record as a session on the local clock: the stored count of seconds
// turned into a local start by the time base for binkd's records, as it is
// for the others. Nothing when that start does not fit a count of seconds
// (it lies in no report day).
std::optional<HistoryRecord> DecodeSession(const FormatTable& table, TimeBase timeBase, const std::uint8_t* record);

namespace detail {
// The reader's own state; the tools ask HistoryReader's functions.
struct HistoryReading {
  platform::File file;
  bool fromFile = false;
  HistoryFormat format = HistoryFormat::kNone;
  std::size_t recordSize = 0;              // of the format, 0 for none
  TimeBase timeBase = TimeBase::kLocal;
  std::unique_ptr<std::uint8_t[]> buffer;  // the block read from the file
  const std::uint8_t* data = nullptr;      // the current block (the buffer or the memory)
  std::size_t pos = 0, len = 0;
  std::uint64_t blocks = 0;                // blocks taken in so far
  std::uint8_t carry[hist::kMaxRecordSize] = {};  // a record that spans two blocks
  std::size_t trailingBytes = 0;
  bool readFailed = false;
};
}  // namespace detail

// Reads a history file, or the same bytes from memory, whole record by
// whole record, front to back.
class HistoryReader {
 public:
  HistoryFormat Format() const { return s_.format; }
  TimeBase CountsBase() const { return s_.timeBase; }  // of binkd's counts
  // Whether the file could be opened (a file of no known format may be).
  bool Opened() const { return !s_.fromFile || s_.file.IsOpen(); }
  // The bytes taken in so far from the start, up to `most` (the leading
  // words of a file whose format is not known).
  std::string_view FirstBytes(std::size_t most) const;
  // After the last whole record: the size of a piece shorter than one.
  std::size_t TrailingBytes() const { return s_.trailingBytes; }
  // A read of the file failed for another reason than its end: the records
  // before it count, but the file was not read to its end.
  bool ReadFailed() const { return s_.readFailed; }

 private:
  friend HistoryFormat OpenHistory(HistoryReader&, platform::File, const HistoryFormatSetting&);
  friend HistoryFormat OpenHistoryBytes(HistoryReader&, std::string_view, const HistoryFormatSetting&);
  friend const std::uint8_t* NextRecord(HistoryReader&);
  friend void ReadHistory(HistoryReader&, Flavour, std::uint8_t, SessionStore&);
  friend void CloseHistory(HistoryReader&);
  detail::HistoryReading s_;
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
// The next whole record, or nullptr at the end of the file or after a read
// that failed (TrailingBytes then tells the size of the piece after the last
// whole record, ReadFailed whether a read failed).
const std::uint8_t* NextRecord(HistoryReader& reader);
// Reads every record and hands each taken one of the report day to the store.
void ReadHistory(HistoryReader& reader, Flavour flavour, std::uint8_t day, SessionStore& store);
void CloseHistory(HistoryReader& reader);

}  // namespace velt
