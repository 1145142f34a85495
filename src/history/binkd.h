// binkd's two binary session histories, as binkd 1.1a writes them on x86
// (little-endian, no file header, one fixed-size record per session):
//
//   fdinhist, 116 bytes per incoming session whose remote address binkd
//   learnt, successful or not:
//     0 zone, 2 net, 4 node, 6 point (16-bit); 8 domain (16 bytes, padded
//     with zero bytes); 24 start, 28 end (unsigned 32-bit seconds);
//     32 remote system's name (32 bytes); 64 its location (40 bytes);
//     104 bytes received, 108 bytes sent, 112 cost (32-bit).
//   binlog, 28 bytes per session of either direction:
//     0..6 address as above; 8 start (unsigned 32-bit seconds); 12 duration
//     (32-bit seconds); 16 bytes received, 20 bytes sent (32-bit);
//     24 files received, 25 files sent (8-bit); 26 status (16-bit):
//     1 outgoing and successful, 2 incoming and successful, 3 failed.
//
// binkd stores time() plus its tzoff setting: UTC counts when tzoff is 0,
// local ones when tzoff adds the zone's offset (Debian's binkd does so when
// binkd.cfg has no tzoff line). Which one a file holds is the sysop's word
// in velt.cfg; LocalStart turns either into the local count of a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/config.h"
#include "fido/address.h"
#include "util/datetime.h"

namespace velt::binkd {

namespace fdinhist {
inline constexpr std::size_t kRecordSize = 116;  // the address at 0..6, as in every format (hist::)
inline constexpr std::size_t kDomain = 8, kDomainSize = 16;
inline constexpr std::size_t kStart = 24, kEnd = 28;
inline constexpr std::size_t kName = 32, kNameSize = 32;
inline constexpr std::size_t kLocation = 64, kLocationSize = 40;
inline constexpr std::size_t kReceived = 104, kSent = 108, kCost = 112;
}  // namespace fdinhist

namespace binlog {
inline constexpr std::size_t kRecordSize = 28;  // the address at 0..6, as in every format (hist::)
inline constexpr std::size_t kStart = 8, kDuration = 12;
inline constexpr std::size_t kReceived = 16, kSent = 20;
inline constexpr std::size_t kFilesReceived = 24, kFilesSent = 25;
inline constexpr std::size_t kStatus = 26;

inline constexpr std::uint16_t kOutgoingDone = 1;
inline constexpr std::uint16_t kIncomingDone = 2;
inline constexpr std::uint16_t kFailed = 3;
}  // namespace binlog

struct FdInHistRecord {
  CompactAddress address;
  std::uint8_t domain[fdinhist::kDomainSize];
  std::uint32_t start, end;
  std::uint8_t name[fdinhist::kNameSize];
  std::uint8_t location[fdinhist::kLocationSize];
  std::uint32_t received, sent, cost;
};

struct BinlogRecord {
  CompactAddress address;
  std::uint32_t start;
  std::int32_t duration;
  std::uint32_t received, sent;
  std::uint8_t filesReceived, filesSent;
  std::uint16_t status;
};

FdInHistRecord DecodeFdInHist(const std::uint8_t* p);
BinlogRecord DecodeBinlog(const std::uint8_t* p);

// The session of an fdinhist record: every record is one, with duration
// end - start in 32-bit arithmetic (wrapping, as for a 64-byte record).
std::int32_t FdInHistDuration(const FdInHistRecord& r);

// Only an incoming session that succeeded is a remote node's call: an
// outgoing one is our own, and a failed one does not say who called.
inline bool TakenBinlogStatus(std::uint16_t status) { return status == binlog::kIncomingDone; }

// The text of a zero-padded field: up to its first zero byte.
std::size_t FieldLength(const std::uint8_t* field, std::size_t size);

// No zone's offset from UTC reaches a day: a UTC count whose report-day sum
// lies further than this outside the report-day window cannot be taken
// whatever the zone, so it needs no conversion.
inline constexpr std::int64_t kLargestZoneOffset = 86400;

// The local count of a session start stored as `count`: as it is (LOCAL), or
// turned from UTC into local time by the zone's rules at that instant. None
// when the local count does not fit a count of seconds (after 2038-01-19
// 03:14:07): such a start lies in no report day.
std::optional<EpochSeconds> LocalStart(std::uint32_t count, TimeBase base);

}  // namespace velt::binkd
