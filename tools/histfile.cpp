/*
 * Turns a line-based text description of sessions into the bytes of a mailer history file with
 * 100-byte or 64-byte records. Parse reads the text into a Description, resolving relative times
 * against a midnight the caller passes in, for which TodayMidnight can supply the local one.
 * Encode then writes the header and one fixed-size record per entry, in the order of the text. Bad
 * text ends parsing with a DescriptionError that carries the line number.
 */
#include "histfile.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/platform.h"
#include "util/bytes.h"

namespace velt::histfile {
namespace {

// Keeps the low 32 bits, so a count out of range wraps instead of being clamped: 2147483648
// becomes -2147483648.
std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Counts seconds from 1970-01-01 with no time zone applied. Hours, minutes and seconds are simply
// added, so hour 24 is the midnight that starts the next day.
std::int64_t CivilSeconds(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  auto days = sys_days(year(y) / mo / d).time_since_epoch().count();
  return std::int64_t{days} * 86400 + h * 3600 + mi * 60 + s;
}

[[noreturn]] void Fail(int line, const std::string& what) {
  throw DescriptionError("line " + std::to_string(line) + ": " + what);
}

std::int64_t ParseNumber(const std::string& s, int line) {
  try {
    std::size_t used = 0;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. stoll stops at the
    // first character it can't use, so the length check is what rejects "12x".
    long long v = std::stoll(s, &used, 0);
    if (used != s.size()) Fail(line, "not a number: " + s);
    return v;
  } catch (const std::logic_error&) {
    Fail(line, "not a number: " + s);
  }
}

std::int32_t ParseTime(const std::string& s, std::int32_t midnight, int line) {
  int y, mo, d, h, mi, sec;
  char tail;
  // The final %c matches only when something follows the seconds, so a result of exactly 6 means
  // the whole word was a date and time.
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &tail) == 6) {
    return Wrap(CivilSeconds(y, mo, d, h, mi, sec));
  }
  if (s.size() > 1 && s[0] == '=') return Wrap(ParseNumber(s.substr(1), line));
  // An offset from midnight with an optional day part: "T+1d02:00:00" is midnight plus 93600
  // seconds, "T-1d" is midnight minus 86400.
  if (s.size() > 2 && s[0] == 'T' && (s[1] == '+' || s[1] == '-')) {
    std::int64_t sign = s[1] == '-' ? -1 : 1;
    std::string rest = s.substr(2);
    std::int64_t offset = 0;
    if (auto dpos = rest.find('d'); dpos != std::string::npos) {
      offset += ParseNumber(rest.substr(0, dpos), line) * 86400;
      rest = rest.substr(dpos + 1);
    }
    if (!rest.empty()) {
      if (std::sscanf(rest.c_str(), "%d:%d:%d%c", &h, &mi, &sec, &tail) != 3) {
        Fail(line, "bad time of day: " + s);
      }
      offset += h * 3600 + mi * 60 + sec;
    }
    return Wrap(midnight + sign * offset);
  }
  Fail(line, "bad start: " + s);
}

CompactAddress ParseAddress(const std::string& s, int line) {
  // The point stays 0 when the address has none, which is why both 3 and 4 converted fields are
  // accepted.
  int z, n, f, p = 0;
  char tail;
  int got = std::sscanf(s.c_str(), "%d:%d/%d.%d%c", &z, &n, &f, &p, &tail);
  if (got != 3 && got != 4) Fail(line, "bad address: " + s);
  return {static_cast<std::int16_t>(z), static_cast<std::int16_t>(n), static_cast<std::int16_t>(f),
          static_cast<std::int16_t>(p)};
}

}  // namespace

std::int32_t TodayMidnight() {
  platform::ClockReading c = platform::ReadLocalClock();
  return Wrap(CivilSeconds(c.year, c.month, c.day, 0, 0, 0));
}

std::string Header(HistoryFormat format) {
  // The explicit lengths are needed because the headers contain zero bytes, at which a plain C
  // string would end.
  if (format == HistoryFormat::k64) return std::string("\x04\xFF\x1A\xD5\x00\x00\x00\x00", 8);
  return std::string("\xF1\x00", 2);
}

std::string Record(HistoryFormat format, const Entry& e) {
  const bool is64 = format == HistoryFormat::k64;
  // Zero filling matters: the bytes that no field below writes must come out as 0.
  std::string rec(is64 ? kRecordSize64 : kRecordSize100, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(rec.data());
  EncodeFixed16(p + 0, static_cast<std::uint16_t>(e.address.zone));
  EncodeFixed16(p + 2, static_cast<std::uint16_t>(e.address.net));
  EncodeFixed16(p + 4, static_cast<std::uint16_t>(e.address.node));
  EncodeFixed16(p + 6, static_cast<std::uint16_t>(e.address.point));
  EncodeFixed32(p + 8, static_cast<std::uint32_t>(e.start));
  if (is64) {
    // This format stores the end instead of the duration: start 1000 and duration 60 write 1060.
    // The unsigned sum wraps without undefined behaviour.
    EncodeFixed32(p + 12, static_cast<std::uint32_t>(e.start) + static_cast<std::uint32_t>(e.duration));
    EncodeFixed32(p + 40, static_cast<std::uint32_t>(e.flags));
  } else {
    EncodeFixed32(p + 12, static_cast<std::uint32_t>(e.duration));
    EncodeFixed16(p + 26, static_cast<std::uint16_t>(e.type));
  }
  return rec;
}

// With no entries the result is the header alone, a history file without records.
std::string Encode(const Description& d) {
  std::string out = Header(d.format);
  for (const Entry& e : d.entries) out += Record(d.format, e);
  return out;
}

Description Parse(std::string_view text, std::int32_t midnight) {
  Description d;
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    if (auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    // The format belongs to the whole description, so its line may stand before or after the
    // entries, and the last one counts.
    if (w[0] == "format") {
      if (w.size() != 2 || (w[1] != "100" && w[1] != "64")) Fail(lineNo, "format is 100 or 64");
      d.format = w[1] == "64" ? HistoryFormat::k64 : HistoryFormat::k100;
      continue;
    }
    if (w.size() < 3) Fail(lineNo, "expected ADDRESS START LENGTH");
    Entry e;
    e.address = ParseAddress(w[0], lineNo);
    e.start = ParseTime(w[1], midnight, lineNo);
    // An end is kept as a duration, which Record can turn back into an end: T+10:00:00 with
    // end=T+10:05:00 gives 300.
    if (w[2].rfind("end=", 0) == 0) {
      e.duration = Wrap(std::int64_t{ParseTime(w[2].substr(4), midnight, lineNo)} - e.start);
    } else {
      e.duration = Wrap(ParseNumber(w[2], lineNo));
    }
    for (std::size_t i = 3; i < w.size(); ++i) {
      if (w[i].rfind("type=", 0) == 0) {
        e.type = Wrap(ParseNumber(w[i].substr(5), lineNo));
      } else if (w[i].rfind("flags=", 0) == 0) {
        e.flags = Wrap(ParseNumber(w[i].substr(6), lineNo));
      } else {
        Fail(lineNo, "unknown word: " + w[i]);
      }
    }
    d.entries.push_back(e);
  }
  return d;
}

}  // namespace velt::histfile
