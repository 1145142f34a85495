/*
 * Lists a mailer history file record by record, telling for each whether the report day takes it
 * and, if not, why. ListHistory opens the file, writes the heading, hands each record to a Lister
 * and closes with the totals. The Lister writes rows at once until the first taken record, then
 * holds them back, because a later session of the same node adds its pause to an earlier row. The
 * held rows must therefore be flushed after the last record and before the totals. Problems with
 * the configuration or the file are thrown as ListError.
 */
#include "listing/history_listing.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config.h"
#include "history/report_day.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "report/event_texts.h"
#include "util/datetime.h"
#include "util/failure.h"
#include "util/numbers.h"
#include "util/wrap.h"

namespace velt::histlist {
namespace {

std::string DateTimeText(Flavour flavour, EpochSeconds s) {
  return (DateText(flavour, s) + " " + TimeOfDayText(flavour, s)).str();
}

// Text already as wide as the column is not cut, so an overlong value pushes the rest of its row
// to the right.
std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string PadLeftTo(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Carries the state of one listing. It refers to the caller's options and stream, which must
// outlive it.
struct Lister {
  const Options& options;
  std::ostream& out;
  Summary summary;
  // Rows from the first taken record on wait here until the end, so that a
  // taken session can show the pause to the next one of its node.
  std::vector<std::string> rows = {};
  struct LastTaken {
    // An index into `rows`, good only until Flush empties them.
    std::size_t row;
    SessionRecord session;
  };
  std::unordered_map<std::uint64_t, LastTaken> lastTaken = {};  // by node

  // Packs the four 16-bit parts into one number, the zone lowest and the point highest, so
  // different addresses never share a key. Each part goes through an unsigned 16-bit type first: a
  // negative one would otherwise extend its sign over the parts above it.
  static std::uint64_t Key(const CompactAddress& a) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.zone)) |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.net)) << 16 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.node)) << 32 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.point)) << 48;
  }

  // The session's pause as the analysis takes it, on the row of the node's
  // session before it.
  void Taken(const HistoryRecord& rec) {
    const SessionRecord session{rec.start, rec.duration, rec.zoneOffset};
    // The current row is not in `rows` yet, so their size is the index it is about to get.
    // try_emplace leaves an existing entry as it is, which keeps the previous session at hand for
    // the pause.
    auto [it, first] = lastTaken.try_emplace(Key(rec.address), LastTaken{rows.size(), session});
    if (!first) {
      // If records 3 and 7 are successive taken sessions of one node, the row of 3 gains the pause
      // "to #7"; the count of records is the current record's number.
      rows[it->second.row] += ", pause " + std::to_string(SessionPause(it->second.session, session)) + " s to #" +
                              std::to_string(summary.records);
      it->second = {rows.size(), session};
    }
  }

  void Flush() {
    for (const std::string& row : rows) out << row << "\n";
    rows.clear();
  }

  void Header() {
    // The widths repeat those Record gives its columns, the number taking five places and two
    // spaces; change both together.
    out << "    #  " << Pad("address", 18) << Pad("start", 21) << Pad("end", 21)
        << PadLeftTo("duration", 10) << "  " << Pad("type/flags", 12) << "DAY: "
        << static_cast<int>(options.day) << "\n";
  }

  void Record(const FormatTable& table, const std::uint8_t* p) {
    ++summary.records;
    const std::optional<HistoryRecord> session = DecodeSession(table, options.historyFormat.timeBase, p);
    // A record that gives no session is still decoded plainly, so that its row can show what it
    // holds.
    const HistoryRecord rec = session.value_or(table.decode(p));
    const bool passes = table.recordTest(p);
    std::string kind;
    std::string refused;
    if (table.format == HistoryFormat::k64) {
      kind = "flags " + std::to_string(rec.flags);
      if (!passes) refused = "not taken: flags not odd and above 0";
    } else if (table.format == HistoryFormat::kFdInHist) {
      kind = "incoming";
    } else if (table.format == HistoryFormat::kBinlog) {
      kind = "status " + std::to_string(rec.status);
      if (rec.status == Binlog::kOutgoingDone) {
        refused = "not taken: status 1, our own call";
      } else if (rec.status == Binlog::kFailed) {
        refused = "not taken: status 3, a failed session";
      } else if (!passes) {
        refused = "not taken: status " + std::to_string(rec.status);
      }
    } else {
      kind = "type " + std::to_string(rec.sessionType);
      if (!passes) refused = "not taken: type " + std::to_string(rec.sessionType);
    }
    // The first reason found stands: the record's own test comes before the start's range, and the
    // report day is tested last.
    if (refused.empty() && !session) refused = "not taken: start after 2038-01-19 03:14:07 local";
    // The report day is tested with the clock of this moment, as velt does.
    if (refused.empty() && !IsInReportDay(options.flavour, options.day, rec.start)) {
      refused = "not taken: another day";
    }
    if (refused.empty()) ++summary.taken;
    // Counting comes before this return, so the totals are the same whether or not the refused
    // rows are shown.
    if (options.takenOnly && !refused.empty()) return;
    char number[16];
    std::snprintf(number, sizeof number, "%5zu", summary.records);
    std::string row = number + ("  " + Pad(EventAddressText(rec.address).str(), 18)) +
                      Pad(DateTimeText(options.flavour, rec.start), 21) +
                      Pad(DateTimeText(options.flavour, WrapAdd(rec.start, rec.duration)), 21) +
                      PadLeftTo(std::to_string(rec.duration), 10) + "  " + Pad(kind, 12) +
                      (refused.empty() ? "taken" : refused);
    // This has to come before the row is placed: it notes the row's index, and its entry in
    // `lastTaken` makes the first taken row go into `rows` rather than straight out.
    if (refused.empty()) Taken(rec);
    if (rows.empty() && lastTaken.empty()) {
      out << row << "\n";
    } else {
      rows.push_back(std::move(row));
    }
  }
};

// The history file's name as the listing shows it: a PATH: name is CP866,
// shown as UTF-8 like every other text of the listing.
std::string ShownName(const Options& options) {
  if (options.nameFromCommandLine) return options.path;
  std::string shown;
  // The byte must be unsigned: as a negative char, one from the upper half would pass for ASCII
  // and miss the conversion.
  for (unsigned char c : options.path) platform::AppendUtf8(shown, c < 0x80 ? c : platform::Cp866ToUnicode(c));
  return shown;
}

std::string FormatText(const FormatTable& table, TimeBase timeBase) {
  // Only binkd's histories have a choice of time base, so the other formats show just their name.
  if (!table.binkd) return table.name;
  const char* base = timeBase == TimeBase::kUtc ? "UTC counts, shown in local time"
                                                : "local counts, shown as they are";
  std::string text = std::string(table.name) + " (" + base + ")";
  if (table.format == HistoryFormat::kBinlog) text += "; only status 2 is a call to us";
  return text;
}

}  // namespace

bool ParseDay(const std::string& text, std::uint8_t& day) {
  std::optional<std::int32_t> v = ParseInteger(text);
  if (!v) return false;
  // Only the low eight bits are kept: 257 gives 1 and -1 gives 255. Text that is no integer leaves
  // `day` untouched.
  day = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*v));
  return true;
}

Options OptionsFromConfig(const std::string& configFile) {
  platform::TextReader reader(platform::OpenArgumentForReading(configFile));
  if (!reader.IsOpen()) throw ListError("cannot open " + configFile);
  Settings settings;
  try {
    // Lines are applied in file order to one Settings, and a line that stops the run is reported
    // as a ListError with the file's name.
    ForEachConfigLine(reader, [&settings](int, const ShortText& line) { ApplyConfigLine(settings, line); });
  } catch (const RunStop& stop) {
    throw ListError(configFile + ": " + stop.text + " (velt stops on this line too)");
  }
  if (settings.path.empty()) throw ListError(configFile + ": no PATH: line");
  if (!settings.historyFormatValid) {
    throw ListError(configFile + ": HISTORY_FORMAT: is none of AUTO, FDINHIST [UTC|LOCAL], BINLOG [UTC|LOCAL]"
                                 " (velt says \"Fail: HISTORY_FORMAT:\" and ends with exit code 11)");
  }
  // The path, the day and the history format come from the configuration; the other options keep
  // their defaults for the caller to set.
  Options options;
  options.path = settings.path.str();
  options.day = settings.day;
  options.historyFormat = settings.historyFormat;
  return options;
}

Summary ListHistory(const Options& options, std::ostream& out) {
  const std::string shown = ShownName(options);
  // The opener follows the name's origin, as ShownName does, since names from the command line and
  // from PATH: are not in the same encoding.
  platform::File file = options.nameFromCommandLine ? platform::OpenArgumentForReading(options.path)
                                                    : platform::OpenForReading(options.path);
  if (!file.IsOpen()) throw ListError("cannot open " + shown);
  HistoryReader reader;
  Lister lister{options, out, {}};
  // The reader takes over the file here, so both the error path and the normal end close it
  // through CloseHistory.
  lister.summary.format = OpenHistory(reader, std::move(file), options.historyFormat);
  if (lister.summary.format == HistoryFormat::kNone) {
    CloseHistory(reader);
    throw ListError(shown +
                    ": not a history file (it starts neither with F1 00 nor with 04 FF 1A D5; binkd's fdinhist or binlog file must be named by --format or HISTORY_FORMAT:);"
                    " velt says \"Result: FAIL - bad history file\" and ends with exit code 4");
  }
  const FormatTable& table = TableOf(lister.summary.format);
  const std::size_t size = table.recordSize;

  const EpochSeconds dayStart =
      ReportDayStart(options.flavour, NowEpochSeconds(options.flavour), options.day);
  out << shown << ": " << FormatText(table, options.historyFormat.timeBase) << "\n";
  out << "DAY: " << static_cast<int>(options.day) << " takes sessions that start from "
      << DateTimeText(options.flavour, dayStart) << " to "
      << DateTimeText(options.flavour, WrapAdd(dayStart, 86400)) << " inclusive ("
      << (options.flavour == Flavour::kW32 ? "velt" : "velt-os2") << " calendar)\n\n";
  lister.Header();

  while (const std::uint8_t* record = NextRecord(reader)) lister.Record(table, record);
  lister.Flush();
  // Read after the loop has reached the end of the file and before the reader is closed.
  lister.summary.trailingBytes = reader.TrailingBytes();
  CloseHistory(reader);

  out << "\n" << lister.summary.taken << " of " << lister.summary.records
      << " records taken for the report day.\n";
  if (lister.summary.trailingBytes != 0) {
    out << "The last " << lister.summary.trailingBytes << " bytes are not a whole record of "
        << size << " bytes (the mailer may be writing one); velt ignores them.\n";
  }
  return lister.summary;
}

}  // namespace velt::histlist
