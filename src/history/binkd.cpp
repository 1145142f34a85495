#include "history/binkd.h"

#include <cstring>
#include <limits>

#include "history/reader.h"
#include "platform/platform.h"
#include "util/bytes.h"

namespace velt::binkd {
FdInHistRecord DecodeFdInHist(const std::uint8_t* p) {
  using namespace fdinhist;
  FdInHistRecord r;
  r.address = DecodeRecordAddress(p);
  std::memcpy(r.domain, p + kDomain, kDomainSize);
  r.start = DecodeFixed32(p + kStart);
  r.end = DecodeFixed32(p + kEnd);
  std::memcpy(r.name, p + kName, kNameSize);
  std::memcpy(r.location, p + kLocation, kLocationSize);
  r.received = DecodeFixed32(p + kReceived);
  r.sent = DecodeFixed32(p + kSent);
  r.cost = DecodeFixed32(p + kCost);
  return r;
}

BinlogRecord DecodeBinlog(const std::uint8_t* p) {
  using namespace binlog;
  BinlogRecord r;
  r.address = DecodeRecordAddress(p);
  r.start = DecodeFixed32(p + kStart);
  r.duration = static_cast<std::int32_t>(DecodeFixed32(p + kDuration));
  r.received = DecodeFixed32(p + kReceived);
  r.sent = DecodeFixed32(p + kSent);
  r.filesReceived = p[kFilesReceived];
  r.filesSent = p[kFilesSent];
  r.status = DecodeFixed16(p + kStatus);
  return r;
}

std::int32_t FdInHistDuration(const FdInHistRecord& r) {
  return static_cast<std::int32_t>(r.end - r.start);  // modulo 2^32, as two's complement
}

std::size_t FieldLength(const std::uint8_t* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return n;
}

std::optional<EpochSeconds> LocalStart(std::uint32_t count, TimeBase base) {
  const std::int64_t local =
      base == TimeBase::kLocal ? std::int64_t{count} : platform::UtcToLocalSeconds(std::int64_t{count});
  if (local < std::numeric_limits<EpochSeconds>::min() || local > std::numeric_limits<EpochSeconds>::max()) {
    return std::nullopt;
  }
  return static_cast<EpochSeconds>(local);
}

}  // namespace velt::binkd
