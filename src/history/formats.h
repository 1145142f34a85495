// The mailer history formats, one table each: the name, the record size, the
// leading words (the header), how a record is decoded into the common layout
// and encoded from it, and the format's own record test. The reader, the
// history builder, velt-histlist and the fuzzer all go through these tables,
// so that a record is laid out in one place only. Every format is
// little-endian; every record opens with the remote node's address, four
// signed 16-bit words.
//
//   100-byte records: word 0x00F1, records from offset 2. Start (signed
//     32-bit seconds) at 8, duration at 12, session type (16-bit) at 26:
//     types 2, 6, 10 and 14 are not taken.
//   64-byte records: words 0xFF04 0xD51A and two words not interpreted,
//     records from offset 8. Start at 8, end at 12 (signed 32-bit seconds),
//     flags (signed 32-bit) at 40: taken when above 0 and odd. In the common
//     layout the duration is end - start (wrapping) and the type is 6.
//   binkd's fdinhist, as binkd 1.1a writes it on x86: no header, 116 bytes
//     per incoming session whose remote address binkd learnt, successful or
//     not: 8 domain (16 bytes, padded with zero bytes); 24 start, 28 end
//     (unsigned 32-bit seconds); 32 remote system's name (32 bytes); 64 its
//     location (40 bytes); 104 bytes received, 108 bytes sent, 112 cost
//     (32-bit). Every record is a session, duration end - start (wrapping).
//   binkd's binlog: no header, 28 bytes per session of either direction:
//     8 start (unsigned 32-bit seconds); 12 duration (32-bit seconds);
//     16 bytes received, 20 bytes sent (32-bit); 24 files received, 25 files
//     sent (8-bit); 26 status (16-bit): 1 outgoing and successful, 2 incoming
//     and successful, 3 failed. Only status 2 is a remote node's call: an
//     outgoing one is our own, and a failed one does not say who called.
//
// A decoded record keeps the start as the file stores it; binkd's counts may
// be UTC, which the reader turns into local time (history/binkd.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fido/address.h"
#include "util/bytes.h"
#include "util/datetime.h"
#include "util/wrap.h"

namespace velt {

enum class HistoryFormat { kNone, k100, k64, kFdInHist, kBinlog };

// One record in the common layout, with the fields of every format that the
// system reads. The start is the stored count of seconds.
struct HistoryRecord {
  CompactAddress address;
  EpochSeconds start = 0;
  std::int32_t duration = 0;
  std::uint16_t sessionType = 0;  // 100-byte records; 6 for a 64-byte record
  std::int32_t flags = 0;         // 64-byte records
  std::uint16_t status = 0;       // binlog records
  std::int32_t zoneOffset = 0;    // of a session from UTC counts: local start - count (history/store.h)
};

namespace hist {
inline constexpr std::size_t kZone = 0, kNet = 2, kNode = 4, kPoint = 6;
inline constexpr std::size_t kMaxRecordSize = 116;

inline CompactAddress DecodeAddress(const std::uint8_t* p) {
  return {static_cast<std::int16_t>(DecodeFixed16(p + kZone)), static_cast<std::int16_t>(DecodeFixed16(p + kNet)),
          static_cast<std::int16_t>(DecodeFixed16(p + kNode)), static_cast<std::int16_t>(DecodeFixed16(p + kPoint))};
}
// The same as its key: the four little-endian parts stand in the key's order.
inline std::uint64_t DecodeAddressKey(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(DecodeFixed32(p + kZone)) | static_cast<std::uint64_t>(DecodeFixed32(p + kNode)) << 32;
}
inline void EncodeAddress(std::uint8_t* p, const CompactAddress& a) {
  EncodeFixed16(p + kZone, static_cast<std::uint16_t>(a.zone));
  EncodeFixed16(p + kNet, static_cast<std::uint16_t>(a.net));
  EncodeFixed16(p + kNode, static_cast<std::uint16_t>(a.node));
  EncodeFixed16(p + kPoint, static_cast<std::uint16_t>(a.point));
}
}  // namespace hist

// Each format below: its fields at compile time for the reader's loop over a
// file (Count: the stored start; Duration; Test: the record test, the report
// day aside), and Decode / Encode of a whole record.

struct Hist100 {
  static constexpr HistoryFormat kFormat = HistoryFormat::k100;
  static constexpr const char* kName = "100-byte records";
  static constexpr std::uint16_t kLeadingWord = 0x00F1;
  static constexpr std::size_t kHeaderSize = 2, kRecordSize = 100;
  static constexpr std::size_t kStart = 8, kDuration = 12, kSessionType = 26;
  static constexpr bool kBinkd = false;

  static void EncodeHeader(std::uint8_t* p) { EncodeFixed16(p, kLeadingWord); }
  static bool TakenType(std::uint16_t t) { return t != 2 && t != 6 && t != 10 && t != 14; }
  static std::uint32_t Count(const std::uint8_t* p) { return DecodeFixed32(p + kStart); }
  static std::int32_t Duration(const std::uint8_t* p) { return static_cast<std::int32_t>(DecodeFixed32(p + kDuration)); }
  static bool Test(const std::uint8_t* p) { return TakenType(DecodeFixed16(p + kSessionType)); }
  static HistoryRecord Decode(const std::uint8_t* p) {
    HistoryRecord r;
    r.address = hist::DecodeAddress(p);
    r.start = static_cast<EpochSeconds>(Count(p));
    r.duration = Duration(p);
    r.sessionType = DecodeFixed16(p + kSessionType);
    return r;
  }
  static void Encode(std::uint8_t* p, const HistoryRecord& r) {
    hist::EncodeAddress(p, r.address);
    EncodeFixed32(p + kStart, static_cast<std::uint32_t>(r.start));
    EncodeFixed32(p + kDuration, static_cast<std::uint32_t>(r.duration));
    EncodeFixed16(p + kSessionType, r.sessionType);
  }
};

struct Hist64 {
  static constexpr HistoryFormat kFormat = HistoryFormat::k64;
  static constexpr const char* kName = "64-byte records";
  static constexpr std::uint16_t kLeadingWord = 0xFF04, kSecondWord = 0xD51A;
  static constexpr std::size_t kHeaderSize = 8, kRecordSize = 64;
  static constexpr std::size_t kStart = 8, kEnd = 12, kFlags = 40;
  static constexpr std::uint16_t kSessionType = 6;  // of the common layout: never a taken type
  static constexpr bool kBinkd = false;

  static void EncodeHeader(std::uint8_t* p) {
    EncodeFixed16(p, kLeadingWord);
    EncodeFixed16(p + 2, kSecondWord);
    EncodeFixed16(p + 4, 0);
    EncodeFixed16(p + 6, 0);
  }
  static bool TakenFlags(std::int32_t flags) { return flags > 0 && (flags & 1) != 0; }
  static std::int32_t Flags(const std::uint8_t* p) { return static_cast<std::int32_t>(DecodeFixed32(p + kFlags)); }
  static std::uint32_t Count(const std::uint8_t* p) { return DecodeFixed32(p + kStart); }
  static std::int32_t Duration(const std::uint8_t* p) {
    return WrapSub(static_cast<std::int32_t>(DecodeFixed32(p + kEnd)), static_cast<std::int32_t>(Count(p)));
  }
  // The converted record carries type 6, so the flags alone decide.
  static bool Test(const std::uint8_t* p) { return TakenFlags(Flags(p)); }
  static HistoryRecord Decode(const std::uint8_t* p) {
    HistoryRecord r;
    r.address = hist::DecodeAddress(p);
    r.start = static_cast<EpochSeconds>(Count(p));
    r.duration = Duration(p);
    r.sessionType = kSessionType;
    r.flags = Flags(p);
    return r;
  }
  static void Encode(std::uint8_t* p, const HistoryRecord& r) {
    hist::EncodeAddress(p, r.address);
    EncodeFixed32(p + kStart, static_cast<std::uint32_t>(r.start));
    EncodeFixed32(p + kEnd, static_cast<std::uint32_t>(WrapAdd(r.start, r.duration)));
    EncodeFixed32(p + kFlags, static_cast<std::uint32_t>(r.flags));
  }
};

struct FdInHist {
  static constexpr HistoryFormat kFormat = HistoryFormat::kFdInHist;
  static constexpr const char* kName = "binkd fdinhist, 116-byte records";
  static constexpr std::size_t kHeaderSize = 0, kRecordSize = 116;
  static constexpr std::size_t kDomain = 8, kDomainSize = 16;
  static constexpr std::size_t kStart = 24, kEnd = 28;
  static constexpr std::size_t kRemoteName = 32, kRemoteNameSize = 32;
  static constexpr std::size_t kLocation = 64, kLocationSize = 40;
  static constexpr std::size_t kReceived = 104, kSent = 108, kCost = 112;
  static constexpr bool kBinkd = true;

  static void EncodeHeader(std::uint8_t*) {}
  static std::uint32_t Count(const std::uint8_t* p) { return DecodeFixed32(p + kStart); }
  static std::int32_t Duration(const std::uint8_t* p) {
    return static_cast<std::int32_t>(DecodeFixed32(p + kEnd) - Count(p));  // modulo 2^32
  }
  static bool Test(const std::uint8_t*) { return true; }  // every record is a session
  static HistoryRecord Decode(const std::uint8_t* p) {
    HistoryRecord r;
    r.address = hist::DecodeAddress(p);
    r.start = static_cast<EpochSeconds>(Count(p));
    r.duration = Duration(p);
    return r;
  }
  static void Encode(std::uint8_t* p, const HistoryRecord& r) {
    hist::EncodeAddress(p, r.address);
    std::memcpy(p + kDomain, "fidonet", 7);
    const auto start = static_cast<std::uint32_t>(r.start);
    EncodeFixed32(p + kStart, start);
    EncodeFixed32(p + kEnd, start + static_cast<std::uint32_t>(r.duration));
  }
};

struct Binlog {
  static constexpr HistoryFormat kFormat = HistoryFormat::kBinlog;
  static constexpr const char* kName = "binkd binlog, 28-byte records";
  static constexpr std::size_t kHeaderSize = 0, kRecordSize = 28;
  static constexpr std::size_t kStart = 8, kDuration = 12;
  static constexpr std::size_t kReceived = 16, kSent = 20;
  static constexpr std::size_t kFilesReceived = 24, kFilesSent = 25;
  static constexpr std::size_t kStatus = 26;
  static constexpr std::uint16_t kOutgoingDone = 1, kIncomingDone = 2, kFailed = 3;
  static constexpr bool kBinkd = true;

  static void EncodeHeader(std::uint8_t*) {}
  static std::uint32_t Count(const std::uint8_t* p) { return DecodeFixed32(p + kStart); }
  static std::int32_t Duration(const std::uint8_t* p) { return static_cast<std::int32_t>(DecodeFixed32(p + kDuration)); }
  static bool Test(const std::uint8_t* p) { return DecodeFixed16(p + kStatus) == kIncomingDone; }
  static HistoryRecord Decode(const std::uint8_t* p) {
    HistoryRecord r;
    r.address = hist::DecodeAddress(p);
    r.start = static_cast<EpochSeconds>(Count(p));
    r.duration = Duration(p);
    r.status = DecodeFixed16(p + kStatus);
    return r;
  }
  static void Encode(std::uint8_t* p, const HistoryRecord& r) {
    hist::EncodeAddress(p, r.address);
    EncodeFixed32(p + kStart, static_cast<std::uint32_t>(r.start));
    EncodeFixed32(p + kDuration, static_cast<std::uint32_t>(r.duration));
    EncodeFixed16(p + kStatus, r.status);
  }
};

// The one place where a format named at run time becomes its table: calls
// fn with Hist100{}, Hist64{}, FdInHist{} or Binlog{}; fallback() for kNone.
template <typename Fn, typename Fallback>
decltype(auto) WithFormat(HistoryFormat format, Fn&& fn, Fallback&& fallback) {
  switch (format) {
    case HistoryFormat::k100: return fn(Hist100{});
    case HistoryFormat::k64: return fn(Hist64{});
    case HistoryFormat::kFdInHist: return fn(FdInHist{});
    case HistoryFormat::kBinlog: return fn(Binlog{});
    case HistoryFormat::kNone: break;
  }
  return fallback();
}

// The same table as values, for code that handles any format.
struct FormatTable {
  HistoryFormat format = HistoryFormat::kNone;
  const char* name = "";
  std::size_t recordSize = 0;
  std::size_t headerSize = 0;  // the leading words the encoder writes
  bool binkd = false;          // counts that may be UTC, no leading words
  void (*encodeHeader)(std::uint8_t* out) = nullptr;
  HistoryRecord (*decode)(const std::uint8_t* record) = nullptr;
  void (*encode)(std::uint8_t* out, const HistoryRecord& record) = nullptr;
  bool (*recordTest)(const std::uint8_t* record) = nullptr;
};

// The table of a format; for kNone an empty one (record size 0).
const FormatTable& TableOf(HistoryFormat format);

inline std::size_t RecordSize(HistoryFormat format) { return TableOf(format).recordSize; }
inline bool IsBinkdFormat(HistoryFormat format) { return TableOf(format).binkd; }

}  // namespace velt
