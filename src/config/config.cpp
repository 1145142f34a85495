/*
 * Turns the text of velt.cfg into a checked Settings. ForEachConfigLine feeds the lines in file
 * order to ApplyConfigLine, which splits each one with SplitConfigLine and stores its value by
 * keyword, so a later line can replace what an earlier one set, while rules, link passwords and
 * own addresses are handed on to their lists. Bad HISTORY_FORMAT:, BSO: and LINK_PWD: values only
 * clear a flag while reading; CheckConfiguration must therefore run after the last line, and it
 * throws for the first item that fails. PacketPassword works later, on the finished settings.
 */
#include "config/config.h"

#include <string>

#include "platform/platform.h"
#include "util/failure.h"
#include "util/numbers.h"

namespace velt {
namespace {

// Scans from the last character over digits; a value of digits only (or an
// empty one) is not stored; ".<digit>" at the end is kept; else ".0" added.
void StoreWithPoint(ShortText& field, const ShortText& value) {
  // Positions in a ShortText count from 1, so i == 0 below means that the scan met nothing but
  // digits. "2:5020/1042" stops at the slash and is stored as "2:5020/1042.0"; "2:5020/1042.5"
  // stops at the point and is stored as it is.
  std::size_t i = value.size();
  while (i >= 1 && value.At(i) >= '0' && value.At(i) <= '9') --i;
  if (i == 0) return;
  if (value.At(i) == '.' && i < value.size()) {
    field = value;
  } else {
    field = value + ".0";
  }
}

// The characters of s from pos up to the next stop byte (or the end); pos
// moves past the stop byte.
std::string_view ScanTo(std::string_view s, std::size_t& pos, char stop) {
  std::size_t begin = pos;
  std::size_t end = s.find(stop, begin);
  // Without the stop byte this part takes all the rest, and pos goes to the end, so the parts
  // scanned after it come out empty.
  if (end == std::string_view::npos) end = s.size();
  pos = end < s.size() ? end + 1 : s.size();
  return s.substr(begin, end - begin);
}

// Keeps the low 16 bits and reads them as signed: 65535 becomes -1, the wildcard, and 70000
// becomes 4464. Stored patterns and the destination in PacketPassword both go through this, so
// they stay comparable.
std::int16_t LowBits16(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

void AddOffenderRule(Settings& settings, const ShortText& value) {
  // A rule beyond the twentieth is dropped before it is parsed, so its text cannot cause a
  // conversion error.
  if (settings.offenderRules.size() >= Settings::kMaxRules) return;
  std::string_view s = value.view();
  std::size_t pos = 0;
  // Every part is scanned up to its own separator before any is converted.
  std::string_view zone = ScanTo(s, pos, ':');
  std::string_view net = ScanTo(s, pos, '/');
  std::string_view node = ScanTo(s, pos, '.');
  std::string_view point = ScanTo(s, pos, ' ');
  OffenderRule rule;
  rule.pattern.zone = LowBits16(TextToInt(zone));
  rule.pattern.net = LowBits16(TextToInt(net));
  rule.pattern.node = LowBits16(TextToInt(node));
  rule.pattern.point = LowBits16(TextToInt(point));
  std::string_view pause = NextBlankWord(s, pos);
  // The words after the address are optional. "2:5020/1042.0 60" gives a pause of 60 and leaves
  // the warning word and directory empty; without the 60 the pause is 0.
  rule.minPause = pause.empty() ? 0 : TextToInt(pause);
  rule.warnWord = NextBlankWord(s, pos);
  rule.outboundDir = NextBlankWord(s, pos);
  settings.offenderRules.push_back(rule);
}

// A LINK_PWD: value: exactly two words, the pattern (its parts scanned and
// converted as an ASSHOLE: rule's) and the password. A value of another
// shape is kept from the checks (no conversion is tried).
void AddLinkPassword(Settings& settings, const ShortText& value) {
  std::string_view s = value.view();
  std::size_t pos = 0;
  const std::string_view address = NextBlankWord(s, pos);
  const std::string_view password = NextBlankWord(s, pos);
  if (address.empty() || password.empty() || !NextBlankWord(s, pos).empty()) {
    // Nothing sets this flag back to true, so one bad line fails the LINK_PWD: item even when good
    // lines follow. The flags of HISTORY_FORMAT: and BSO: differ: their last line decides.
    settings.linkPwdValid = false;
    return;
  }
  // SplitConfigLine replaces "*" only for ASSHOLE: values, so it is done here, and on the address
  // word alone: a "*" in the password must stay as written.
  std::string pattern;
  for (char c : address) {
    if (c == '*') {
      pattern += "-1";
    } else {
      pattern += c;
    }
  }
  std::string_view p = pattern;
  std::size_t at = 0;
  std::string_view zone = ScanTo(p, at, ':');
  std::string_view net = ScanTo(p, at, '/');
  // Has to be asked before the node is scanned, because that scan moves past the point.
  // "2:5020/1042" has none and gets point 0; "2:5020/1042.*" gets -1 and covers every point of the
  // node.
  const bool hasPoint = p.find('.', at) != std::string_view::npos;
  std::string_view node = ScanTo(p, at, '.');
  std::string_view point = p.substr(at);
  LinkPassword link;
  link.pattern.zone = LowBits16(TextToInt(zone));
  link.pattern.net = LowBits16(TextToInt(net));
  link.pattern.node = LowBits16(TextToInt(node));
  link.pattern.point = hasPoint ? LowBits16(TextToInt(point)) : 0;
  link.password = password;
  settings.linkPasswords.push_back(link);
}

void SetReportWords(Settings& settings, const ShortText& value) {
  ShortText* fields[4] = {&settings.reportTemplate, &settings.reportMode, &settings.reportTarget,
                          &settings.reportArea};
  std::string_view s = value.view();
  std::size_t pos = 0;
  for (ShortText* field : fields) {
    std::string_view word = NextBlankWord(s, pos);
    // Fields without a word keep what they held, perhaps from an earlier REPORT: line; words after
    // the fourth are not read.
    if (word.empty()) break;
    *field = word;
  }
}

}  // namespace

std::optional<HistoryFormatSetting> ParseHistoryFormat(std::string_view value) {
  std::size_t pos = 0;
  std::string_view words[3];
  std::size_t count = 0;
  for (std::string_view w = NextBlankWord(value, pos); !w.empty(); w = NextBlankWord(value, pos)) {
    // A fourth word is turned away before it could be written past the end of the array.
    if (count == 3) return std::nullopt;
    words[count++] = w;
  }
  // The third slot is there only to notice a word too many: "BINLOG UTC X" ends here, as does a
  // blank value.
  if (count == 0 || count == 3) return std::nullopt;
  HistoryFormatSetting f;
  if (EqualsIgnoringAsciiCase(words[0], "AUTO")) {
    // AUTO takes no time base, so "AUTO UTC" is refused.
    if (count != 1) return std::nullopt;
    return f;
  }
  if (EqualsIgnoringAsciiCase(words[0], "FDINHIST")) {
    f.source = HistorySource::kFdInHist;
  } else if (EqualsIgnoringAsciiCase(words[0], "BINLOG")) {
    f.source = HistorySource::kBinlog;
  } else {
    return std::nullopt;
  }
  if (count == 2) {
    if (EqualsIgnoringAsciiCase(words[1], "UTC")) {
      f.timeBase = TimeBase::kUtc;
    } else if (!EqualsIgnoringAsciiCase(words[1], "LOCAL")) {
      return std::nullopt;
    }
  }
  return f;
}

std::optional<GateMode> ParseGateMode(std::string_view value) {
  std::size_t pos = 0;
  const std::string_view word = NextBlankWord(value, pos);
  // A second word spoils the value, even a known one: "YES DRY" gives nothing.
  if (!NextBlankWord(value, pos).empty()) return std::nullopt;
  if (EqualsIgnoringAsciiCase(word, "YES")) return GateMode::kYes;
  if (EqualsIgnoringAsciiCase(word, "DRY")) return GateMode::kDry;
  if (EqualsIgnoringAsciiCase(word, "NO")) return GateMode::kNo;
  return std::nullopt;
}

ConfigLine SplitConfigLine(const ShortText& line) {
  std::string_view s = line.view();
  // The comment is cut before anything else is split, so no value, a password included, can
  // contain a semicolon.
  if (auto semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::size_t pos = 0;
  ConfigLine out;
  out.keyword = NextBlankWord(s, pos);
  // Trailing spaces are already gone, so "PWD:   " counts as a bare keyword too. The keyword is
  // returned here in the case it was written in.
  if (pos >= s.size()) return out;  // no space after the keyword
  out.separated = true;
  ++pos;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  out.value = s.substr(pos);
  for (std::size_t i = 1; i <= out.keyword.size(); ++i) {
    std::uint8_t c = out.keyword.At(i);
    if (c >= 'a' && c <= 'z') out.keyword.Set(i, static_cast<std::uint8_t>(c - 0x20));
  }
  if (out.keyword == "ASSHOLE:") {
    std::string replaced;
    for (char c : out.value.view()) {
      if (c == '*') {
        replaced += "-1";
      } else {
        replaced += c;
      }
    }
    out.value = replaced;
  }
  return out;
}

// The keywords compared here must stay in step with kConfigKeywords in the header. One that
// matches no branch falls through and leaves the settings unchanged.
void ApplyConfigLine(Settings& st, const ShortText& line) {
  ConfigLine cl = SplitConfigLine(line);
  // A keyword must be followed by a space; a bare keyword, a blank line or a
  // line of spaces changes nothing.
  if (!cl.separated) return;
  const ShortText& k = cl.keyword;
  const ShortText& v = cl.value;
  if (k == "REPORT_TIME:") {
    st.reportTime = TextToInt(v.view());
  } else if (k == "PATH:") {
    st.path = v;
  } else if (k == "ASSHOLE:") {
    AddOffenderRule(st, v);
  } else if (k == "DAY:") {
    // Only the low 8 bits are kept: 257 is stored as 1.
    st.day = static_cast<std::uint8_t>(static_cast<std::uint32_t>(TextToInt(v.view())));
  } else if (k == "EMPTY_REPORT:") {
    st.emptyReport = v == "YES";
  } else if (k == "CREATE_FLAGS:") {
    // Unlike EMPTY_REPORT:, another value does not switch this off again after an earlier YES.
    if (v == "YES") st.createFlags = true;
  } else if (k == "FROM_ADDRESS:") {
    StoreWithPoint(st.fromAddress, v);
  } else if (k == "PWD:") {
    st.pwd = v;
  } else if (k == "MSG_FROM_ADDRESS:") {
    StoreWithPoint(st.msgFromAddress, v);
  } else if (k == "FROM_NAME:") {
    st.fromName = v;
  } else if (k == "TO_NAME:") {
    st.toName = v;
  } else if (k == "SUBJECT:") {
    st.subject = v;
  } else if (k == "ORIGIN:") {
    st.origin = v;
  } else if (k == "REPORT:") {
    SetReportWords(st, v);
  } else if (k == "ADDRESS:") {
    AddAkaLine(st.akaTable, v);
  } else if (k == "HISTORY_FORMAT:") {
    const std::optional<HistoryFormatSetting> format = ParseHistoryFormat(v.view());
    st.historyFormatValid = format.has_value();
    // After a bad value the format falls back to the defaults, but the cleared flag makes
    // CheckConfiguration stop before they are used.
    st.historyFormat = format.value_or(HistoryFormatSetting{});
  } else if (k == "BSO:") {
    st.bso = ParseBsoValue(v.view());
    st.bsoValid = st.bso.has_value();
  } else if (k == "WARN_DIGEST:") {
    st.warnDigest = v == "YES";
  } else if (k == "LINK_PWD:") {
    AddLinkPassword(st, v);
  } else if (k == "GATE:") {
    // A bad word leaves gate empty while gateSet becomes true, which tells it from a file without
    // a GATE: line. No required item tests either field, so the configuration still passes.
    st.gate = ParseGateMode(v.view());
    st.gateSet = true;
  }
}

ShortText PacketPassword(const Settings& settings, const NodeAddress& destination, int* ruleIndex) {
  // Compared as the packet header holds the destination: 16 bits a part.
  const NodeAddress to = Widen(CompactAddress{LowBits16(destination.zone), LowBits16(destination.net),
                                              LowBits16(destination.node), LowBits16(destination.point)});
  const ShortText* chosen = &settings.pwd;
  int index = -1;
  for (std::size_t i = 0; i < settings.linkPasswords.size(); ++i) {
    if (AddressMatches(Widen(settings.linkPasswords[i].pattern), to)) {
      chosen = &settings.linkPasswords[i].password;
      index = static_cast<int>(i);
    }
  }
  if (ruleIndex) *ruleIndex = index;
  // Works on a copy, so the settings keep the password as written: "longpassword" goes out as
  // "LONGPASS".
  ShortText password = TextToUpper866(*chosen);
  password.CutTo(8);
  return password;
}

namespace {
// The order is behaviour: it decides which line is reported when several items fail, and the
// position is the index RunStop carries. The tests capture nothing, which lets them convert to the
// plain function pointer in RequiredItem. The ASSHOLE: test looks at the first rule only; its zone
// must not be 0, and the wildcard -1 passes.
constexpr RequiredItem kRequiredItems[] = {
    {"PATH:", "Fail: PATH:", [](const Settings& s) { return !s.path.empty(); }},
    {"FROM_ADDRESS:", "Fail: No FROM_ADDRESS:", [](const Settings& s) { return !s.fromAddress.empty(); }},
    {"PWD:", "Fail: No PWD:", [](const Settings& s) { return !s.pwd.empty(); }},
    {"MSG_FROM_ADDRESS:", "Fail: No MSG_FROM_ADDRESS:", [](const Settings& s) { return !s.msgFromAddress.empty(); }},
    {"FROM_NAME:", "Fail: No FROM_NAME:", [](const Settings& s) { return !s.fromName.empty(); }},
    {"TO_NAME:", "Fail: No TO_NAME:", [](const Settings& s) { return !s.toName.empty(); }},
    {"SUBJECT:", "Fail: SUBJECT:", [](const Settings& s) { return !s.subject.empty(); }},
    {"ORIGIN:", "Fail: No ORIGIN:", [](const Settings& s) { return !s.origin.empty(); }},
    {"ASSHOLE:", "Fail: No ASSHOLE:",
     [](const Settings& s) { return !s.offenderRules.empty() && s.offenderRules.front().pattern.zone != 0; }},
    // After the nine: a HISTORY_FORMAT: value velt does not know.
    {"HISTORY_FORMAT:", "Fail: HISTORY_FORMAT:", [](const Settings& s) { return s.historyFormatValid; }},
    // Then a BSO: value that is not a directory and a flavour.
    {"BSO:", "Fail: BSO:", [](const Settings& s) { return s.bsoValid; }},
    // Then a LINK_PWD: line that is not an address and a password.
    {"LINK_PWD:", "Fail: LINK_PWD:", [](const Settings& s) { return s.linkPwdValid; }},
};
}  // namespace

std::span<const RequiredItem> RequiredItems() { return kRequiredItems; }

void CheckConfiguration(const Settings& st) {
  for (std::size_t i = 0; i < std::size(kRequiredItems); ++i) {
    if (kRequiredItems[i].passes(st)) continue;
    throw RunStop{RunStop::Kind::kFailLine, std::string(kRequiredItems[i].failLine), ExitCode::kIncomplete, 0, static_cast<int>(i)};
  }
}

void ForEachConfigLine(platform::TextReader& reader, const ConfigLineHandler& each) {
  int lineNumber = 0;
  // The end is tested after the read, so an empty text yields one empty line, which
  // ApplyConfigLine ignores.
  do {
    each(++lineNumber, ShortText(reader.ReadLine()));
  } while (!reader.AtEnd());
}

namespace {
Settings ReadAll(platform::TextReader& reader) {
  Settings settings;
  // The lambda refers to the local settings, which is sound because the handler is called only
  // during this call.
  ForEachConfigLine(reader, [&settings](int, const ShortText& line) { ApplyConfigLine(settings, line); });
  CheckConfiguration(settings);
  return settings;
}
}  // namespace

Settings ReadConfiguration() {
  platform::TextReader reader(kConfigFileName);
  if (!reader.IsOpen()) {
    throw RunStop{RunStop::Kind::kFailLine,
                  std::string("FAIL: Erorr open \"") + std::string(kConfigFileName) + "\"", ExitCode::kNoConfiguration, 0};
  }
  return ReadAll(reader);
}

Settings ReadConfigurationText(std::string_view text) {
  platform::TextReader reader = platform::TextReader::FromMemory(text);
  return ReadAll(reader);
}

}  // namespace velt
