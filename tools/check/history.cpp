// The history file: opened once and read once, record by record, for its
// layout, the records the report day takes now, the last session's end
// against the time the mailer last wrote the file (the time base), records
// dated in the future and a file the mailer has stopped writing.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

#include "check/history_fit.h"
#include "check/parts.h"
#include "check/text.h"
#include "history/reader.h"
#include "history/report_day.h"
#include "platform/platform.h"
#include "util/datetime.h"

namespace velt::check {
namespace {

constexpr const char* kBad = "velt stops with 'Result: FAIL - bad history file', exit code 4";

// A mailer writes a record when a session ends: the end of the last record
// lies within minutes of the file's last change when the counts are read in
// the right time base, the zone's offset off when not: an hour in a zone of
// one hour, less the seconds between the session's end and the write, so a
// misfit is counted from an hour less the slack of a fit.
constexpr std::int64_t kFits = 10 * 60;
constexpr std::int64_t kMisfits = 60 * 60 - kFits;
constexpr std::int64_t kDay = 86400;

// The leading bytes, as the reader took them in with the file's first block.
std::string LeadingBytes(const HistoryReader& reader, std::size_t& got) {
  const std::string_view first = reader.FirstBytes(4);
  got = first.size();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string lead;
  for (std::size_t i = 0; i < got; ++i) {
    const auto b = static_cast<unsigned char>(first[i]);
    if (i) lead += ' ';
    lead += kHex[b >> 4];
    lead += kHex[b & 15];
  }
  return lead;
}

std::string FormatWord(HistoryFormat format) {
  return format == HistoryFormat::kFdInHist ? "FDINHIST" : "BINLOG";
}

// What the file's records show, read in one pass.
struct Records {
  std::uint64_t count = 0;
  std::uint64_t trailing = 0;
  bool any = false;
  std::int64_t lastEnd = 0;        // the stored count of the last record's end
  std::uint64_t future = 0;        // records that start more than a day after now
  std::int64_t latestFuture = 0;   // the local start of the latest of them
  std::size_t taken = 0;           // sessions of the report day
  std::size_t nodes = 0;
};

// Which other reading the file's records fit best ("" for none): a
// HISTORY_FORMAT: value and what the records look like then.
std::string OtherFit(std::string_view sample, std::uint64_t size, HistorySource named) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) + 14 * 3600;
  std::optional<Fit> best;
  for (HistorySource other : {HistorySource::kFdInHist, HistorySource::kBinlog, HistorySource::kAuto}) {
    if (other == named) continue;
    const Fit fit = FitOf(sample, size, other, now);
    if (fit.Fits() && (!best || fit.badRecords * best->records < best->badRecords * fit.records)) best = fit;
  }
  if (!best) return "";
  const char* what = best->source == HistorySource::kFdInHist ? "binkd's fdinhist (116-byte records)"
                     : best->source == HistorySource::kBinlog ? "binkd's binlog (28-byte records)"
                     : best->format == HistoryFormat::k64     ? "the 64-byte records its leading words open"
                                                              : "the 100-byte records its leading words open";
  return std::string("they fit ") + what + ", " + std::to_string(best->records - best->badRecords) + " of the first " +
         std::to_string(best->records) + " records possible: write HISTORY_FORMAT: " + FormatWordOf(best->source);
}

}  // namespace

void CheckHistory(const NodeFacts& node, Flavour flavour, Findings& out, std::vector<CompactAddress>& links) {
  const Settings& s = node.settings;
  if (s.path.empty()) return;
  const std::string name(s.path.view());
  const std::string cfg(kConfigFileName);
  const int pathLine = node.LineOf("PATH:");
  const platform::EntryInfo info = platform::InspectEntry(name);
  if (info.kind == platform::EntryInfo::Kind::kMissing) {
    out.Find(cfg, pathLine,
             "PATH: " + Quoted(name) + (info.loop ? ": a symbolic link that leads round in a loop; " : ": no such file; ") +
                 kBad);
    return;
  }
  if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
    out.Find(cfg, pathLine, "PATH: " + Quoted(name) + ": not a regular file; " + kBad);
    return;
  }
  const std::string shown = Shown(name);
  HistoryReader reader;
  const HistoryFormat format = OpenHistory(reader, name, s.historyFormat);
  if (format == HistoryFormat::kNone) {
    const bool opened = reader.Opened();
    std::size_t got = 0;
    const std::string lead = LeadingBytes(reader, got);
    CloseHistory(reader);
    std::string why;
    if (!opened) {
      why = "cannot be opened for reading";
    } else if (got == 0) {
      why = "empty";
    } else {
      why = "its leading bytes " + lead +
            " are neither F1 00 (100-byte records) nor 04 FF 1A D5 (64-byte records)" +
            (got < 4 ? ", or too short to tell" : "") +
            " (binkd's fdinhist and binlog have no leading words: name them with HISTORY_FORMAT:)";
      if (s.historyFormat.source == HistorySource::kAuto) {
        const std::string fits = OtherFit(SampleOf(name), info.size, HistorySource::kAuto);
        if (!fits.empty()) why += "; read as binkd's histories, " + fits;
      }
    }
    out.Find(shown, 0, "not a history file velt recognises: " + why + "; " + kBad);
    return;
  }

  // One pass: every record counted, the report day's taken into a store.
  const EpochSeconds now = NowEpochSeconds(flavour);
  Records rec;
  SessionStore store;
  std::set<std::uint64_t> seen;  // the links' address keys
  const TimeBase base = reader.CountsBase();
  const FormatTable& table = TableOf(format);
  while (const std::uint8_t* r = NextRecord(reader)) {
    ++rec.count;
    const HistoryRecord raw = table.decode(r);
    rec.any = true;
    // binkd's records keep their stored count, unsigned, as the start.
    rec.lastEnd = (table.binkd ? std::int64_t{static_cast<std::uint32_t>(raw.start)} : std::int64_t{raw.start}) +
                  raw.duration;
    if (!table.recordTest(r)) continue;
    const std::optional<HistoryRecord> session = DecodeSession(table, base, r);
    if (!session) continue;
    if (seen.insert(AddressKey(session->address)).second) links.push_back(session->address);
    if (std::int64_t{session->start} > std::int64_t{now} + kDay) {
      ++rec.future;
      rec.latestFuture = std::max<std::int64_t>(rec.latestFuture, session->start);
    }
    if (IsInReportDayAt(flavour, now, s.day, session->start)) {
      AddSession(store, session->address, session->start, session->duration);
      ++rec.taken;
    }
  }
  rec.trailing = reader.TrailingBytes();
  rec.nodes = store.NodeCount();
  CloseHistory(reader);

  const EpochSeconds day = ReportDayStart(flavour, now, s.day);
  const char* layout = format == HistoryFormat::k64        ? "64-byte records"
                       : format == HistoryFormat::kFdInHist ? "binkd's fdinhist, 116-byte records"
                       : format == HistoryFormat::kBinlog   ? "binkd's binlog, 28-byte records"
                                                            : "100-byte records";
  std::string text = std::string(layout) + ", " + Counted(rec.count, "record");
  text += rec.trailing ? ", and a trailing piece of " + Counted(rec.trailing, "byte") +
                             " that is no record yet (velt ignores it)"
                       : ", no trailing piece";
  text += "; DAY: " + std::to_string(s.day) + " (the report day " + DateText(flavour, day).str() + ") takes " +
          std::to_string(rec.taken) + " of them now, from " + Counted(rec.nodes, "node");
  out.Note(shown, 0, text);

  bool misfit = false;
  if (IsBinkdFormat(format) && (rec.count > 0 || rec.trailing > 0)) {
    const std::string sample = SampleOf(name);
    const Fit named = FitOf(sample, info.size, s.historyFormat.source,
                            static_cast<std::int64_t>(std::time(nullptr)) + 14 * 3600);
    if (!named.Fits()) {
      misfit = true;
      const std::string fits = OtherFit(sample, info.size, s.historyFormat.source);
      out.Find(shown, 0,
               std::string("the records do not fit HISTORY_FORMAT: ") + FormatWordOf(s.historyFormat.source) + ": " +
                   named.Evidence() + (named.records ? "; velt reads garbage from them" : "; velt reads no session from it") +
                   (fits.empty() ? std::string(", and no other format fits either") : "; " + fits));
    }
  }
  if (format == HistoryFormat::kFdInHist && !misfit) {
    out.Note(shown, 0,
             "binkd's fdinhist also holds the sessions that failed the password or that binkd refused, each as a "
             "session of the address the caller claimed: a caller that claims a link's address gets that link "
             "warned; HISTORY_FORMAT: BINLOG counts only the sessions that succeeded (binkd.cfg: binlog FILE)");
  }

  if (rec.future) {
    out.Find(shown, 0,
             Counted(rec.future, "record") + (rec.future == 1 ? " starts" : " start") +
                 " more than a day after now (" + (rec.future == 1 ? "at " : "the latest at ") +
                 LocalTimeShown(rec.latestFuture) +
                 "): no report day takes " + (rec.future == 1 ? "it" : "them") +
                 " until then; the mailer's clock or the time base is wrong");
  }

  // The time the mailer last wrote the file, against the clock and against
  // the last session's end.
  const std::int64_t utcNow = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t written = info.modified;
  const std::int64_t offsetThen = platform::UtcToLocalSeconds(written) - written;
  if (utcNow - written > 2 * kDay) {
    out.Find(shown, 0,
             "not written for more than two days (last at " + LocalTimeShown(written + offsetThen) +
                 "): is the mailer running, and does PATH: name the history file it writes?");
  }
  if (!rec.any || !IsBinkdFormat(format) || offsetThen == 0) return;
  // The end as UTC under either base: UTC counts are UTC already, local
  // counts are UTC plus the zone's offset.
  const std::int64_t endIfUtc = rec.lastEnd;
  const std::int64_t endIfLocal = rec.lastEnd - offsetThen;
  const bool utc = base == TimeBase::kUtc;
  const std::int64_t inForce = utc ? endIfUtc : endIfLocal;
  const std::int64_t other = utc ? endIfLocal : endIfUtc;
  if (std::llabs(inForce - written) < kMisfits || std::llabs(other - written) > kFits) return;
  const std::string fw = FormatWord(format);
  out.Find(shown, 0,
           std::string("the counts fit ") + (utc ? "local" : "UTC") + " counts, not the " + (utc ? "UTC" : "local") +
               " ones HISTORY_FORMAT: names: read as " + (utc ? "local" : "UTC") + " counts the last session ended at " +
               LocalTimeShown(other + offsetThen) + ", and the file was written at " +
               LocalTimeShown(written + offsetThen) + " (read as " + (utc ? "UTC" : "local") + " counts, at " +
               LocalTimeShown(inForce + offsetThen) +
               "); binkd and velt may run in different zones, or binkd.cfg has a tzoff line; if binkd writes " +
               (utc ? "local" : "UTC") + " counts, write HISTORY_FORMAT: " + fw + (utc ? " LOCAL" : " UTC"));
}

}  // namespace velt::check
