/*
 * Prints a mailer history file as a text table, one row per record, with a verdict on whether the
 * report day takes it. ListHistory lets the history reader recognise the format, then carries on
 * reading the file itself in chunks and cuts them into whole records. Each record goes to Lister,
 * which decodes, judges, counts and prints it. The options come from the caller or from
 * OptionsFromConfig, and the counts go back in a Summary.
 */
#include "history_listing.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "run/config.h"
#include "util/bytes.h"
#include "util/datetime.h"
#include "util/failure.h"
#include "util/numbers.h"

namespace velt::histlist {
namespace {

// Bytes asked for per read. It need not be a multiple of a record size, since ListHistory carries
// a cut record over to the next chunk.
constexpr std::size_t kChunk = 1 << 16;

std::string AddressText(const CompactAddress& a) {
  return (IntToText(a.zone) + ":" + IntToText(a.net) + "/" + IntToText(a.node) + "." +
          IntToText(a.point))
      .str();
}

std::string DateTimeText(Flavour flavour, EpochSeconds s) {
  return (DateText(flavour, s) + " " + TimeOfDayText(flavour, s)).str();
}

// Text longer than the width is not cut, so it pushes the following columns to the right.
std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string PadLeftTo(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Holds references to the options and the stream, so both must outlive it. summary.format has to
// be set before the first Record call, because it selects the record layout.
struct Lister {
  const Options& options;
  std::ostream& out;
  Summary summary;

  void Header() {
    out << "    #  " << Pad("address", 18) << Pad("start", 21) << Pad("end", 21)
        << PadLeftTo("duration", 10) << "  " << Pad("type/flags", 12) << "DAY: "
        << static_cast<int>(options.day) << "\n";
  }

  void Record(const std::uint8_t* p) {
    // Counted before any filter, so the number in a row is the record's position in the file even
    // when only taken records are listed.
    ++summary.records;
    const bool is64 = summary.format == HistoryFormat::k64;
    HistoryRecord rec = is64 ? DecodeRecord64(p) : DecodeRecord100(p);
    // An empty refused means that nothing has spoken against the record so far; the first reason
    // found is the one shown.
    std::string kind;
    std::string refused;
    if (is64) {
      auto flags = static_cast<std::int32_t>(DecodeFixed32(p + 40));
      kind = "flags " + std::to_string(flags);
      if (!TakenFlags(p)) refused = "not taken: flags not odd and above 0";
    } else {
      kind = "type " + std::to_string(rec.sessionType);
      if (!TakenType(rec.sessionType)) refused = "not taken: type " + std::to_string(rec.sessionType);
    }
    // The report day is tested with the clock of this moment, as velt does.
    if (refused.empty() && !IsInReportDay(options.flavour, options.day, rec.start)) {
      refused = "not taken: another day";
    }
    // The count comes before the takenOnly return, so the totals are the same with and without
    // that option.
    if (refused.empty()) ++summary.taken;
    if (options.takenOnly && !refused.empty()) return;
    char number[16];
    std::snprintf(number, sizeof number, "%5zu", summary.records);
    // The end column is computed as start plus duration with wrapping, for both record sizes.
    out << number << "  " << Pad(AddressText(rec.address), 18)
        << Pad(DateTimeText(options.flavour, rec.start), 21)
        << Pad(DateTimeText(options.flavour, WrapAdd(rec.start, rec.duration)), 21)
        << PadLeftTo(std::to_string(rec.duration), 10) << "  " << Pad(kind, 12)
        << (refused.empty() ? "taken" : refused) << "\n";
  }
};

}  // namespace

bool ParseDay(const std::string& text, std::uint8_t& day) {
  std::optional<std::int32_t> v = ParseInteger(text);
  if (!v) return false;
  // The conversion keeps the low 8 bits: 257 becomes 1 and -1 becomes 255. When the text is no
  // number, day keeps its old value.
  day = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*v));
  return true;
}

Options OptionsFromConfig(const std::string& configFile) {
  platform::TextReader reader(configFile);
  if (!reader.IsOpen()) throw ListError("cannot open " + configFile);
  Settings settings;
  try {
    // The end is tested after the read, so even an empty file passes one line to ApplyConfigLine.
    do {
      ApplyConfigLine(settings, ShortText(reader.ReadLine()));
    } while (!reader.AtEnd());
  } catch (const RunStop& stop) {
    // A stop in the line rules becomes a ListError, so that the caller has one type to catch for a
    // bad configuration file.
    throw ListError(configFile + ": " + stop.text + " (velt stops on this line too)");
  }
  // Tested after the last line, since PATH: may stand anywhere in the file.
  if (settings.path.empty()) throw ListError(configFile + ": no PATH: line");
  Options options;
  options.path = settings.path.str();
  options.day = settings.day;
  return options;
}

Summary ListHistory(const Options& options, std::ostream& out) {
  {
    // This separate open tells a file that can't be opened from one whose format is unknown. The
    // probe leaves its scope before the reader opens the file.
    platform::File probe = platform::OpenForReading(options.path);
    if (!probe.IsOpen()) throw ListError("cannot open " + options.path);
  }
  HistoryReader reader;
  Lister lister{options, out, {}};
  lister.summary.format = OpenHistory(reader, options.path);
  if (lister.summary.format == HistoryFormat::kNone) {
    CloseHistory(reader);
    throw ListError(options.path +
                    ": not a history file (it starts neither with F1 00 nor with 04 FF 1A D5);"
                    " velt says \"Result: FAIL - bad history file\" and ends with exit code 4");
  }
  const bool is64 = lister.summary.format == HistoryFormat::k64;
  const std::size_t size = is64 ? kRecordSize64 : kRecordSize100;

  const EpochSeconds now = NowEpochSeconds(options.flavour);
  // Midnight of today less whole days: DAY: 1 gives yesterday's midnight. The largest product, 255
  // * 86400 = 22032000, fits in 32 bits.
  const EpochSeconds dayStart =
      WrapSub(MidnightOf(options.flavour, now), static_cast<std::int32_t>(options.day) * 86400);
  out << options.path << ": " << (is64 ? "64-byte" : "100-byte") << " records\n";
  out << "DAY: " << static_cast<int>(options.day) << " takes sessions that start from "
      << DateTimeText(options.flavour, dayStart) << " to "
      << DateTimeText(options.flavour, WrapAdd(dayStart, 86400)) << " inclusive ("
      << (options.flavour == Flavour::kW32 ? "velt" : "velt-os2") << " calendar)\n\n";
  lister.Header();

  // What the reader has taken in beyond the leading words, then the rest.
  std::string pending(reinterpret_cast<const char*>(reader.buffer.get()) + reader.pos,
                      reader.len - reader.pos);
  std::vector<std::uint8_t> chunk(kChunk);
  // Offset of the first byte in pending that is not listed yet. Moving it avoids an erase for
  // every record.
  std::size_t used = 0;
  for (;;) {
    // Lists every whole record held so far. A first full chunk of 65536 bytes with nothing pending
    // gives 655 records of 100 bytes and leaves 36 bytes.
    while (pending.size() - used >= size) {
      lister.Record(reinterpret_cast<const std::uint8_t*>(pending.data()) + used);
      used += size;
    }
    // Must happen before the append, so that the start of a cut record sits directly in front of
    // its remaining bytes.
    pending.erase(0, used);
    used = 0;
    std::size_t got = reader.file.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    pending.append(reinterpret_cast<const char*>(chunk.data()), got);
  }
  CloseHistory(reader);
  // What is left after the last read is shorter than one record, or empty.
  lister.summary.trailingBytes = pending.size();

  out << "\n" << lister.summary.taken << " of " << lister.summary.records
      << " records taken for the report day.\n";
  if (lister.summary.trailingBytes != 0) {
    out << "The last " << lister.summary.trailingBytes << " bytes are not a whole record of "
        << size << " bytes (the mailer may be writing one); velt ignores them.\n";
  }
  return lister.summary;
}

}  // namespace velt::histlist
