// Builds mailer history files of either format from a text description, for
// the tests, the benchmarks and the example node's demo.
//
// Description, one record per line ("#" starts a comment):
//   format 100            records of 100 bytes (the default) or: format 64;
//                         format fdinhist [utc|local], format binlog [utc|local]:
//                         binkd's histories, whose counts are UTC (the
//                         default; each local START is turned into UTC by
//                         the zone's rules) or local as they are
//   ADDRESS START LENGTH [type=N] [flags=N]
// ADDRESS is zone:net/node[.point]. START is an absolute local date-time
// 2026-12-22T10:00:00, a count of seconds =1000000000, or relative to
// today's local midnight: T+10:00:00 and T-00:00:01 are offsets from it;
// with a day count the time of day follows: T-1d08:00:00 is 08:00 yesterday.
// LENGTH is the duration in seconds (may be negative) or end=START-form.
// type= is the 100-byte session type (default 1), flags= the 64-byte flags
// word (default 1), status= the binlog status (default 2, an incoming
// session that succeeded).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fido/address.h"
#include "history/formats.h"

namespace velt::histfile {

struct Entry {
  CompactAddress address;
  std::int32_t start = 0;
  std::int32_t duration = 0;
  std::int32_t type = 1;   // 100-byte session type
  std::int32_t flags = 1;  // 64-byte flags
  std::int32_t status = 2;  // binlog status
};

struct Description {
  HistoryFormat format = HistoryFormat::k100;
  std::vector<Entry> entries;
  TimeBase timeBase = TimeBase::kUtc;  // of binkd's counts
};

struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Today's local midnight as a count of seconds (the clock's own fields).
std::int32_t TodayMidnight();
// The leading words of a format.
std::string Header(HistoryFormat format);
// One record in the file layout of the format; the start is stored as it is.
std::string Record(HistoryFormat format, const Entry& entry);
// The UTC count of a local count of seconds, by the time-zone rules (TZ) at
// that local time: the inverse of the conversion velt makes.
std::int64_t LocalToUtcCount(std::int64_t local);
// A whole file; for binkd's histories with UTC counts every start is turned
// from local time into UTC.
std::string Encode(const Description& description);
// Parses a description; throws DescriptionError naming the line.
Description Parse(std::string_view text, std::int32_t todayMidnight);

}  // namespace velt::histfile
