/*
 * Turns a text description into the bytes of a mailer history file. Parse reads it line by line
 * into a Description whose entries hold local times and no trace of the file format; Encode then
 * writes the header and one record per entry, using the layout table of the format. For binkd's
 * formats with UTC counts, the conversion from local time happens in Encode. Errors in the text
 * leave Parse as a DescriptionError that names the line.
 */
#include "histbuild/histfile.h"

#include <cstdio>
#include <sstream>

#include "platform/platform.h"
#include "util/datetime.h"
#include "util/wrap.h"

namespace velt::histfile {
namespace {

// Marked noreturn because ParseNumber and ParseTime end in a call to it without returning a value.
[[noreturn]] void Fail(int line, const std::string& what) {
  throw DescriptionError("line " + std::to_string(line) + ": " + what);
}

std::int64_t ParseNumber(const std::string& s, int line) {
  try {
    std::size_t used = 0;
    // Base 0 takes the prefixes of C, so 0x10 is 16 and 010 is 8. The check of used rejects a tail
    // as in "12x".
    long long v = std::stoll(s, &used, 0);
    if (used != s.size()) Fail(line, "not a number: " + s);
    return v;
  } catch (const std::logic_error&) {
    Fail(line, "not a number: " + s);
  }
}

// T+HH:MM:SS and T-HH:MM:SS are offsets from today's midnight; with a day
// count, the sign moves by whole days and the time after it is the time of
// day on that day: T-1d08:00:00 is 08:00 yesterday.
std::int32_t ParseTime(const std::string& s, std::int32_t midnight, int line) {
  int y, mo, d, h, mi, sec;
  char tail;
  // The %c at the end is a trap for extra text: a clean date fills 6 fields, while one with a tail
  // fills 7 and falls through to the failure at the end.
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail) == 6) {
    return WrapTo32(CivilSeconds(y, mo, d, h, mi, sec));
  }
  if (s.size() > 1 && s[0] == '=') return WrapTo32(ParseNumber(s.substr(1), line));
  if (s.size() > 2 && s[0] == 'T' && (s[1] == '+' || s[1] == '-')) {
    std::int64_t sign = s[1] == '-' ? -1 : 1;
    std::string rest = s.substr(2);
    std::int64_t days = 0;
    bool hasDays = false;
    if (auto dpos = rest.find('d'); dpos != std::string::npos) {
      std::string count = rest.substr(0, dpos);
      // Digits only, because the sign was already taken after the T and ParseNumber would accept a
      // second one.
      if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
        Fail(line, "bad day count: " + s);
      }
      days = ParseNumber(count, line);
      hasDays = true;
      rest = rest.substr(dpos + 1);
    }
    std::int64_t timeOfDay = 0;
    // With nothing after the day count the time stays 0, so T+1d is tomorrow's midnight.
    if (!rest.empty()) {
      int used = 0;
      // %n is not counted in sscanf's result but tells where reading stopped, which exposes
      // trailing text. Hours above 23 pass just without a day count, where they are an offset:
      // T+30:00:00 is 06:00 tomorrow.
      if (std::sscanf(rest.c_str(), "%d:%d:%d%n", &h, &mi, &sec, &used) != 3 ||
          static_cast<std::size_t>(used) != rest.size() || h < 0 || mi < 0 || sec < 0 || mi > 59 ||
          sec > 59 || (hasDays && h > 23)) {
        Fail(line, "bad time of day: " + s);
      }
      timeOfDay = std::int64_t{h} * 3600 + mi * 60 + sec;
    }
    // The sign applies to the days alone: T-1d08:00:00 is midnight - 86400 + 28800, or 08:00
    // yesterday. Without days it applies to the whole time.
    if (hasDays) return WrapTo32(midnight + sign * days * 86400 + timeOfDay);
    return WrapTo32(midnight + sign * timeOfDay);
  }
  Fail(line, "bad start: " + s);
}

// zone:net/node or zone:net/node.point, nothing after it; each part 16 bits.
CompactAddress ParseAddress(const std::string& s, int line) {
  int part[4] = {0, 0, 0, 0};
  int used = 0;
  // The first %n marks the end of the node, the second the end of the point if there is one. For
  // "2:5020/1234." used stays at 11 while the string has 12 characters, so the lone dot is
  // rejected. Without a point, part[3] keeps its 0.
  int got = std::sscanf(s.c_str(), "%d:%d/%d%n.%d%n", &part[0], &part[1], &part[2], &used, &part[3], &used);
  if ((got != 3 && got != 4) || static_cast<std::size_t>(used) != s.size()) Fail(line, "bad address: " + s);
  for (int v : part) {
    // The range takes both the signed and the unsigned reading of 16 bits; the casts below then
    // store 40000 as -25536.
    if (v < -32768 || v > 65535) Fail(line, "bad address: " + s);
  }
  return {static_cast<std::int16_t>(part[0]), static_cast<std::int16_t>(part[1]),
          static_cast<std::int16_t>(part[2]), static_cast<std::int16_t>(part[3])};
}

}  // namespace

std::int32_t TodayMidnight() {
  platform::ClockReading c = platform::ReadLocalClock();
  return WrapTo32(CivilSeconds(c.year, c.month, c.day, 0, 0, 0));
}

std::int64_t LocalToUtcCount(std::int64_t local) {
  // The offset of the zone taken where the local count would be as UTC, then
  // again where that lands: the second is the offset at the instant itself,
  // but within a change of the offset (a local time that the change skips or
  // shows twice).
  const std::int64_t guess = local - (platform::UtcToLocalSeconds(local) - local);
  // Example: the offset goes from -5 to -4 hours at 07:00 UTC, and local is 04:00 that day. Read
  // as UTC, 04:00 still has -5, so guess is 09:00; there the offset is -4, which gives the right
  // 08:00.
  return local - (platform::UtcToLocalSeconds(guess) - guess);
}

std::string Header(HistoryFormat format) {
  const FormatTable& table = TableOf(format);
  std::string header(table.headerSize, '\0');
  // A format without a header encoder keeps the zero bytes that the string was filled with.
  if (table.encodeHeader != nullptr) table.encodeHeader(reinterpret_cast<std::uint8_t*>(header.data()));
  return header;
}

std::string Record(HistoryFormat format, const Entry& e) {
  const FormatTable& table = TableOf(format == HistoryFormat::kNone ? HistoryFormat::k100 : format);
  HistoryRecord rec;
  rec.address = e.address;
  rec.start = e.start;
  rec.duration = e.duration;
  // Type and status keep their low 16 bits: type=65537 reaches the record as 1.
  rec.sessionType = static_cast<std::uint16_t>(e.type);
  rec.flags = e.flags;
  rec.status = static_cast<std::uint16_t>(e.status);
  // Filled with zeros first, so bytes that the encoder does not set have a fixed value.
  std::string bytes(table.recordSize, '\0');
  table.encode(reinterpret_cast<std::uint8_t*>(bytes.data()), rec);
  return bytes;
}

std::string Encode(const Description& d) {
  std::string out = Header(d.format);
  const bool toUtc = IsBinkdFormat(d.format) && d.timeBase == TimeBase::kUtc;
  // Entry is copied on purpose: the change of start must not reach the description, which stays in
  // local time and can be encoded again.
  for (Entry e : d.entries) {
    if (toUtc) e.start = static_cast<std::int32_t>(static_cast<std::uint32_t>(LocalToUtcCount(e.start)));
    out += Record(d.format, e);
  }
  return out;
}

Description Parse(std::string_view text, std::int32_t midnight) {
  Description d;
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Cuts at the first # even inside a word. Lines left empty are skipped below but still
    // counted, so error messages match the text.
    if (auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    if (w[0] == "format") {
      const char* kFormats = "format is 100, 64, fdinhist [utc|local] or binlog [utc|local]";
      if (w.size() < 2 || w.size() > 3) Fail(lineNo, kFormats);
      if (w[1] == "100" || w[1] == "64") {
        if (w.size() != 2) Fail(lineNo, kFormats);
        // The format holds for the whole file, not for the records after it; with several format
        // lines the last one wins.
        d.format = w[1] == "64" ? HistoryFormat::k64 : HistoryFormat::k100;
        continue;
      }
      if (w[1] != "fdinhist" && w[1] != "binlog") Fail(lineNo, kFormats);
      d.format = w[1] == "fdinhist" ? HistoryFormat::kFdInHist : HistoryFormat::kBinlog;
      // Reset here, so that "local" from an earlier format line does not carry over to this one.
      d.timeBase = TimeBase::kUtc;
      if (w.size() == 3) {
        if (w[2] != "utc" && w[2] != "local") Fail(lineNo, kFormats);
        d.timeBase = w[2] == "local" ? TimeBase::kLocal : TimeBase::kUtc;
      }
      continue;
    }
    if (w.size() < 3) Fail(lineNo, "expected ADDRESS START LENGTH");
    Entry e;
    e.address = ParseAddress(w[0], lineNo);
    e.start = ParseTime(w[1], midnight, lineNo);
    if (w[2].rfind("end=", 0) == 0) {
      // Subtracted in 64 bits, as two 32-bit times can be further apart than 32 bits hold.
      // T+23:50:00 with end=T+1d gives 86400 - 85800 = 600; an end before the start gives a
      // negative duration.
      e.duration = WrapTo32(std::int64_t{ParseTime(w[2].substr(4), midnight, lineNo)} - e.start);
    } else {
      e.duration = WrapTo32(ParseNumber(w[2], lineNo));
    }
    // The options may come in any order and are accepted with every format; if one is repeated,
    // the last value counts.
    for (std::size_t i = 3; i < w.size(); ++i) {
      if (w[i].rfind("type=", 0) == 0) {
        e.type = WrapTo32(ParseNumber(w[i].substr(5), lineNo));
      } else if (w[i].rfind("flags=", 0) == 0) {
        e.flags = WrapTo32(ParseNumber(w[i].substr(6), lineNo));
      } else if (w[i].rfind("status=", 0) == 0) {
        e.status = WrapTo32(ParseNumber(w[i].substr(7), lineNo));
      } else {
        Fail(lineNo, "unknown word: " + w[i]);
      }
    }
    d.entries.push_back(e);
  }
  return d;
}

}  // namespace velt::histfile
