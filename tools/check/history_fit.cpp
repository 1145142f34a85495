// Whether a history file's records fit a format: its size against the
// record size, and in its first records the addresses, statuses and dates
// that no mailer writes. A binkd history named with the other format, or
// left to the leading words, is read as garbage: addresses like
// 31244:27451/26956.27502 and no event ever; this tells which format the
// records fit.
#include "check/history_fit.h"

#include "history/reader.h"
#include "platform/platform.h"

namespace velt::check {
namespace {

// The first records looked at: enough to tell, little to read.
constexpr std::size_t kSample = 1 << 20;

// A zone takes 3 hex digits in a binkley-style outbound: no mailer knows a
// larger one; and no part is negative.
bool PossibleAddress(const CompactAddress& a) {
  return a.zone >= 1 && a.zone <= 0xFFF && a.net >= 0 && a.node >= 0 && a.point >= 0;
}

}  // namespace

std::string SampleOf(std::string_view name) {
  platform::File file = platform::OpenForReading(name);
  std::string bytes(kSample, '\0');
  const std::size_t got = file.IsOpen() ? file.Read(bytes.data(), bytes.size()) : 0;
  bytes.resize(got);
  return bytes;
}

Fit FitOf(std::string_view sample, std::uint64_t fileSize, HistorySource source, std::int64_t nowCount) {
  Fit fit;
  fit.source = source;
  HistoryReader reader;
  HistoryFormatSetting setting;
  setting.source = source;
  fit.format = OpenHistoryBytes(reader, sample, setting);
  if (fit.format == HistoryFormat::kNone) return fit;
  const FormatTable& table = TableOf(fit.format);
  const std::size_t header = source == HistorySource::kAuto ? table.headerSize : 0;
  fit.sizeFits = fileSize >= header && (fileSize - header) % table.recordSize == 0;
  // From 1980, the first day of the DOS calendar, to two days after now (a
  // mailer in any zone, UTC or local counts).
  const std::int64_t earliest = 315532800, latest = nowCount + 2 * 86400;
  while (const std::uint8_t* r = NextRecord(reader)) {
    const HistoryRecord rec = table.decode(r);
    ++fit.records;
    const std::int64_t start = table.binkd ? std::int64_t{static_cast<std::uint32_t>(rec.start)} : std::int64_t{rec.start};
    const bool address = PossibleAddress(rec.address);
    const bool date = start >= earliest && start <= latest && rec.duration >= 0 && rec.duration <= 86400;
    const bool status = fit.format != HistoryFormat::kBinlog || (rec.status >= 1 && rec.status <= 3);
    if (!address) {
      ++fit.badAddresses;
      if (fit.impossibleAddress.empty()) {
        fit.impossibleAddress = std::to_string(rec.address.zone) + ":" + std::to_string(rec.address.net) + "/" +
                                std::to_string(rec.address.node) + "." + std::to_string(rec.address.point);
      }
    }
    if (!date) ++fit.badDates;
    if (!status) ++fit.badStatuses;
    if (!address || !date || !status) ++fit.badRecords;
  }
  CloseHistory(reader);
  return fit;
}

bool Fit::Fits() const {
  // A record that binkd is still appending leaves a trailing piece, so the
  // size alone decides nothing; one record in twenty may be odd.
  return format != HistoryFormat::kNone && records > 0 && badRecords * 20 <= records;
}

std::string Fit::Evidence() const {
  if (records == 0) return "the file is shorter than one record";
  std::string text = sizeFits ? "" : "the file's size is no whole number of records, ";
  text += std::to_string(badRecords) + " of the first " + std::to_string(records) + " records hold";
  std::string what;
  auto add = [&what](std::uint64_t n, const std::string& noun) {
    if (n == 0) return;
    what += (what.empty() ? " " : ", ") + std::to_string(n) + " " + noun;
  };
  add(badAddresses, "impossible addresses" + (impossibleAddress.empty() ? "" : " (" + impossibleAddress + ")"));
  add(badStatuses, "statuses binkd does not write");
  add(badDates, "impossible dates or durations");
  return text + what;
}

const char* FormatWordOf(HistorySource source) {
  switch (source) {
    case HistorySource::kFdInHist: return "FDINHIST";
    case HistorySource::kBinlog: return "BINLOG";
    case HistorySource::kAuto: return "AUTO";
  }
  return "";
}

}  // namespace velt::check
