#include "check/node_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "config/config.h"
#include "check/dry_run.h"
#include "fido/address.h"
#include "history/reader.h"
#include "history/report_day.h"
#include "platform/cp866.h"
#include "platform/platform.h"
#include "report/templates.h"
#include "report/warnings.h"
#include "util/datetime.h"
#include "util/failure.h"
#include "util/numbers.h"

namespace velt::check {
namespace {

std::string FormatShown(const HistoryFormatSetting& f) {
  // binkd adds its tzoff setting to time(), and without a tzoff line it adds
  // its own zone's offset: UTC counts need "tzoff 0" in binkd.cfg.
  const char* base = f.timeBase == TimeBase::kUtc
                         ? " with UTC counts (binkd.cfg needs tzoff 0; a binkd without a tzoff line"
                           " writes local counts: then write LOCAL)"
                         : " with local counts";
  switch (f.source) {
    case HistorySource::kAuto: return "the format recognised by the file's leading words";
    case HistorySource::kFdInHist: return std::string("binkd's fdinhist (116-byte records)") + base;
    case HistorySource::kBinlog: return std::string("binkd's binlog (28-byte records)") + base;
  }
  return "";
}

// Keywords of which a later line replaces an earlier one.
bool SingleValued(const std::string& k) { return k != "ASSHOLE:" && k != "ADDRESS:" && k != "CREATE_FLAGS:"; }

constexpr const char* kStopsWithReport = "velt stops here with the failure report (Exception EConvertError), exit code 2";

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return u;
}

bool IsKeyword(const std::string& word) {
  return std::any_of(std::begin(kConfigKeywords), std::end(kConfigKeywords), [&](const char* k) { return word == k; });
}

// Built by appending: GCC 12 warns wrongly (-Wrestrict) on "'" + string.
std::string Quoted(std::string_view bytes) {
  std::string out(1, '\'');
  out += Shown(bytes);
  out += '\'';
  return out;
}

// A value that a sysop means as yes but that is not velt's exact "YES".
bool MeantAsYes(std::string_view v) {
  const std::string u = Upper(v);
  return (u == "YES" || u == "Y" || u == "ON" || u == "TRUE" || u == "1") && v != "YES";
}

bool MeantAsNo(std::string_view v) {
  const std::string u = Upper(v);
  return u == "NO" || u == "N" || u == "OFF" || u == "FALSE" || u == "0";
}

std::string IconvCommand(const std::string& file) {
  return "iconv -f UTF-8 -t CP866 " + file + " >" + file + ".866 && mv " + file + ".866 " + file;
}

std::string Utf8Shown(std::string_view bytes) {
  // Bytes that are UTF-8 already, shown as they are.
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\t') {
      out += "<TAB>";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The directory part of a DOS-style name; "" for the working directory.
std::string DirectoryOf(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut == std::string_view::npos) return "";
  return std::string(name.substr(0, cut == 0 ? 1 : cut));
}

std::string PartShown(std::int32_t v) { return v == -1 ? "*" : std::to_string(v); }

std::string AddressShown(const NodeAddress& a) {
  return PartShown(a.zone) + ":" + PartShown(a.net) + "/" + PartShown(a.node) + "." + PartShown(a.point);
}

std::string PatternShown(const CompactAddress& p) { return AddressShown(Widen(p)); }

class Checker {
 public:
  explicit Checker(Flavour flavour) : flavour_(flavour) {}

  CheckResult Run() {
    if (CheckConfigurationFile()) {
      CheckRequired();
      CheckReportWords();
      CheckAddresses();
      CheckHistory();
      CheckTemplates();
      CheckPlaces();
    }
    if (result_.items.empty() || result_.items.front().text.find("Erorr open") == std::string::npos) {
      DryRun dry = RunDry(flavour_);
      for (const std::string& line : dry.lines) result_.items.push_back({"", 0, line, Finding::Kind::kDryRun});
      result_.dryRunExitCode = dry.exitCode;
    } else {
      result_.items.push_back({"", 0, "velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20",
                               Finding::Kind::kDryRun});
      result_.dryRunExitCode = 20;
    }
    return std::move(result_);
  }

 private:
  void Find(const std::string& file, int line, const std::string& text) {
    result_.items.push_back({file, line, text, Finding::Kind::kFinding});
    ++result_.findings;
  }
  void Note(const std::string& file, int line, const std::string& text) {
    result_.items.push_back({file, line, text, Finding::Kind::kNote});
  }

  // ---- velt.cfg ----------------------------------------------------------------

  bool CheckConfigurationFile() {
    const std::string cfg(kConfigFileName);
    platform::EntryInfo info = platform::InspectEntry(kConfigFileName);
    if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
      Find(cfg, 0,
           std::string(info.kind == platform::EntryInfo::Kind::kMissing ? "missing" : "not a regular file") +
               "; velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20");
      return false;
    }
    platform::TextReader reader(kConfigFileName);
    if (!reader.IsOpen()) {
      Find(cfg, 0, "cannot be read; velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20");
      return false;
    }
    ForEachConfigLine(reader, [this](int lineNo, const ShortText& line) { CheckLine(lineNo, line); });
    return true;
  }

  void CheckLine(int lineNo, const ShortText& line) {
    const std::string cfg(kConfigFileName);
    std::string_view content = line.view();
    if (auto semi = content.find(';'); semi != std::string_view::npos) content = content.substr(0, semi);
    while (!content.empty() && content.back() == ' ') content.remove_suffix(1);
    while (!content.empty() && content.front() == ' ') content.remove_prefix(1);
    if (content.empty()) return;  // a blank line or a comment

    const ConfigLine cl = SplitConfigLine(line);
    const std::string first(content.substr(0, content.find(' ')));
    const std::string word = cl.separated ? std::string(cl.keyword.view()) : Upper(first);

    if (auto tab = word.find('\t'); tab != std::string::npos) {
      const std::string head = word.substr(0, tab);
      Find(cfg, lineNo,
           (IsKeyword(head) ? "a tab, not a space, after " + head : "a tab in the keyword " + Quoted(first)) +
               ": velt separates a keyword from its value by a space only, reads " + Quoted(first) +
               " as one unknown keyword and ignores the line");
      return;
    }
    if (!cl.separated) {
      if (IsKeyword(word)) {
        Find(cfg, lineNo, word + " without a value; velt ignores the line");
        return;
      }
      for (const char* k : kConfigKeywords) {
        if (word.rfind(k, 0) == 0) {
          Find(cfg, lineNo,
               "no space after " + std::string(k) + " in " + Quoted(first) +
                   ": velt reads it as one unknown keyword and ignores the line");
          return;
        }
      }
    }
    if (!IsKeyword(word)) {
      Find(cfg, lineNo,
           "unknown keyword " + Quoted(first) + " (the nearest known one is " + NearestKeyword(word) +
               "); velt ignores the line");
      return;
    }
    CheckKnownLine(lineNo, word, line, cl.value.view());
  }

  void CheckKnownLine(int lineNo, const std::string& k, const ShortText& line, std::string_view value) {
    const std::string cfg(kConfigFileName);
    const Settings before = settings_;
    bool converted = true;
    try {
      ApplyConfigLine(settings_, line);
    } catch (const RunStop& stop) {
      converted = false;
      if (!stopLine_) {
        stopLine_ = lineNo;
        Find(cfg, lineNo, k + " " + Quoted(value) + ": " + Shown(stop.text) + "; " + kStopsWithReport +
                              " and reads no further line");
      } else {
        Find(cfg, lineNo, k + " " + Quoted(value) + ": " + Shown(stop.text) +
                              "; velt would stop here too once line " + std::to_string(stopLine_) + " is fixed");
      }
    }
    if (converted && value.find('\t') != std::string_view::npos) {
      Find(cfg, lineNo,
           "a tab in the value of " + k + " " + Quoted(value) +
               ": velt keeps it as part of the value (only spaces separate words)");
    }
    if (LooksLikeUtf8(value)) {
      Find(cfg, lineNo,
           k + " '" + Utf8Shown(value) + "' is written in UTF-8; velt takes the bytes as code page 866 " +
               "(they come out as other letters): convert the file with " + IconvCommand(cfg));
    }
    if (SingleValued(k)) {
      if (auto it = lastLine_.find(k); it != lastLine_.end()) {
        Find(cfg, lineNo,
             k == "REPORT:" ? "REPORT: again: velt replaces the words of line " + std::to_string(it->second) +
                                  " that this line gives, and keeps the others"
                            : k + " again: this line replaces line " + std::to_string(it->second));
      }
      lastLine_[k] = lineNo;
    }
    if (!converted) return;

    if (k == "ASSHOLE:") {
      if (before.offenderRules.size() >= Settings::kMaxRules) {
        Find(cfg, lineNo, "ASSHOLE: past the 20th rule: velt ignores the line without reading it");
        return;
      }
      const std::size_t n = settings_.offenderRules.size();
      const OffenderRule& r = settings_.offenderRules.back();
      std::string text = "ASSHOLE: rule " + std::to_string(n) + ": nodes " + PatternShown(r.pattern) +
                         ", minimum pause " + std::to_string(r.minPause) + " s";
      text += r.warnWord.empty() ? ", no warning" : ", warning word " + Quoted(r.warnWord.view());
      if (n == 1) {
        text += r.outboundDir.empty() ? ", outbound: the working directory (the outbound of every warning)"
                                      : ", outbound " + Quoted(r.outboundDir.view()) + " (the outbound of every warning)";
      } else if (!r.outboundDir.empty()) {
        text += ", outbound " + Quoted(r.outboundDir.view());
      }
      Note(cfg, lineNo, text);
      if (n == 1) firstRuleLine_ = lineNo;
      if (n > 1 && !r.outboundDir.empty()) {
        Find(cfg, lineNo,
             "ASSHOLE: rule " + std::to_string(n) + " names the outbound " + Quoted(r.outboundDir.view()) +
                 ", but velt puts every warning into the first rule's outbound");
      }
      if (!r.warnWord.empty() && MeantAsNo(r.warnWord.view())) {
        Find(cfg, lineNo,
             "ASSHOLE: warning word " + Quoted(r.warnWord.view()) +
                 ": any third word asks for warnings, so velt warns these nodes; leave the word out for none");
      }
    } else if (k == "ADDRESS:") {
      if (before.akaTable.entries.size() >= AkaTable::kCapacity) {
        Find(cfg, lineNo, "ADDRESS: past the 10th line: velt ignores the line without reading it");
        return;
      }
      const AkaRule& a = settings_.akaTable.entries.back();
      Note(cfg, lineNo,
           "ADDRESS: warnings to " + AddressShown(a.destinationPattern) + " come from " + AddressShown(a.ownAddress));
    } else if (k == "CREATE_FLAGS:") {
      if (before.createFlags && value != "YES") {
        Find(cfg, lineNo,
             "CREATE_FLAGS: " + Quoted(value) + " cannot switch flag files off: line " +
                 std::to_string(createFlagsLine_) + " said YES, and velt keeps creating them");
      } else if (MeantAsYes(value)) {
        Find(cfg, lineNo, "CREATE_FLAGS: " + Quoted(value) + " is not exactly YES: velt creates no flag files");
      }
      if (!before.createFlags && settings_.createFlags) createFlagsLine_ = lineNo;
    } else if (k == "EMPTY_REPORT:") {
      if (MeantAsYes(value)) {
        Find(cfg, lineNo, "EMPTY_REPORT: " + Quoted(value) + " is not exactly YES: velt takes it as off");
      }
    } else if (k == "FROM_ADDRESS:" || k == "MSG_FROM_ADDRESS:") {
      const ShortText& stored = k == "FROM_ADDRESS:" ? settings_.fromAddress : settings_.msgFromAddress;
      const ShortText& old = k == "FROM_ADDRESS:" ? before.fromAddress : before.msgFromAddress;
      if (stored == old && !(value == old.view())) {
        Find(cfg, lineNo, k + " " + Quoted(value) + " holds digits only: velt does not store it");
      }
      addressLine_[k] = lineNo;
    } else if (k == "DAY:") {
      std::int64_t v = TextToInt(value);
      if (v < 0 || v > 255) {
        Find(cfg, lineNo, "DAY: " + std::to_string(v) + " is taken modulo 256: velt reads DAY: " +
                              std::to_string(settings_.day));
      }
    } else if (k == "HISTORY_FORMAT:") {
      historyFormatLine_ = lineNo;
      if (std::optional<HistoryFormatSetting> f = ParseHistoryFormat(value)) {
        Note(cfg, lineNo, "HISTORY_FORMAT: " + Quoted(value) + ": " + FormatShown(*f));
      } else {
        Find(cfg, lineNo,
             "HISTORY_FORMAT: " + Quoted(value) +
                 " is not AUTO, FDINHIST or BINLOG (each optionally followed by UTC or LOCAL): velt stops with "
                 "'Fail: HISTORY_FORMAT:', exit code 11");
      }
    } else if (k == "REPORT:") {
      reportLine_ = lineNo;
    } else if (k == "PATH:") {
      pathLine_ = lineNo;
    }
  }

  // The nine checks of the required keywords, in velt's order.
  void CheckRequired() {
    const std::string cfg(kConfigFileName);
    if (stopLine_) {
      Note(cfg, 0, "velt never comes to its checks: it stops at line " + std::to_string(stopLine_));
      return;
    }
    const Settings& s = settings_;
    const struct {
      const char* name;
      bool ok;
    } checks[] = {
        {"PATH:", !s.path.empty()},
        {"FROM_ADDRESS:", !s.fromAddress.empty()},
        {"PWD:", !s.pwd.empty()},
        {"MSG_FROM_ADDRESS:", !s.msgFromAddress.empty()},
        {"FROM_NAME:", !s.fromName.empty()},
        {"TO_NAME:", !s.toName.empty()},
        {"SUBJECT:", !s.subject.empty()},
        {"ORIGIN:", !s.origin.empty()},
        {"ASSHOLE:", !s.offenderRules.empty() && s.offenderRules.front().pattern.zone != 0},
        {"HISTORY_FORMAT:", s.historyFormatValid},  // the tenth, after the nine
    };
    std::string list;
    for (const auto& c : checks) list += std::string(list.empty() ? "" : ", ") + c.name + (c.ok ? " yes" : " NO");
    try {
      CheckConfiguration(s);
      Note(cfg, 0, "the checks in velt's order: " + list + ": all pass");
    } catch (const RunStop& stop) {
      failLine_ = stop.text;
      Note(cfg, 0, "the checks in velt's order: " + list);
      std::string why = "a required keyword is missing";
      if (!s.offenderRules.empty() && s.offenderRules.front().pattern.zone == 0 && stop.text == "Fail: No ASSHOLE:") {
        why = "the first ASSHOLE: rule has zone 0";
      }
      if (stop.text == "Fail: HISTORY_FORMAT:") {
        // Its line has its finding already; this one tells that velt stops there.
        Note(cfg, historyFormatLine_, "the tenth check fails: velt stops with '" + stop.text + "', exit code 11");
        return;
      }
      Find(cfg, 0, why + ": velt stops with '" + stop.text + "', exit code 11");
    }
  }

  void CheckReportWords() {
    const std::string cfg(kConfigFileName);
    const Settings& s = settings_;
    if (!reportLine_) {
      Note(cfg, 0, "no REPORT: line: velt writes no report");
      return;
    }
    const std::string mode(s.reportMode.view());
    if (mode == "file" || mode == "pkt") {
      Note(cfg, reportLine_,
           "REPORT: template " + Quoted(s.reportTemplate.view()) + ", mode " + mode +
               (mode == "file" ? ", report file " : ", outbound ") + Quoted(s.reportTarget.view()) +
               (mode == "pkt" ? ", area " + Quoted(TextToUpper866(s.reportArea).view()) : std::string()) +
               (s.emptyReport ? ", also on a day without events" : ", only on a day with events"));
      if (s.reportTarget.empty()) {
        Find(cfg, reportLine_, "REPORT: has no target: velt writes the report " +
                                   std::string(mode == "file" ? "into a file with an empty name, which fails"
                                                              : "into the working directory"));
      }
      if (mode == "pkt" && s.reportArea.empty()) {
        Find(cfg, reportLine_,
             "REPORT: mode pkt without an area: velt sends the report as echomail with an empty AREA: tag; "
             "give NETMAIL or an echo tag");
      }
      return;
    }
    if (Upper(mode) == "FILE" || Upper(mode) == "PKT") {
      Find(cfg, reportLine_,
           "REPORT: mode " + Quoted(mode) + ": velt compares the mode byte for byte with 'file' and 'pkt' and " +
               "writes no report at all; write " + (Upper(mode) == "FILE" ? "file" : "pkt"));
    } else {
      Find(cfg, reportLine_,
           "REPORT: mode " + Quoted(mode) + " is neither 'file' nor 'pkt': velt writes no report at all");
    }
  }

  // FROM_ADDRESS: and MSG_FROM_ADDRESS: as the report phase parses them.
  void CheckAddresses() {
    if (stopLine_) return;
    const std::string cfg(kConfigFileName);
    for (const char* k : {"FROM_ADDRESS:", "MSG_FROM_ADDRESS:"}) {
      const ShortText& v = std::string(k) == "FROM_ADDRESS:" ? settings_.fromAddress : settings_.msgFromAddress;
      if (v.empty()) continue;
      const int line = addressLine_[k];
      try {
        NodeAddress a = ParseNodeAddress(v);
        Note(cfg, line, std::string(k) + " " + Quoted(v.view()) + " is " + AddressShown(a) +
                            (std::string(k) == "FROM_ADDRESS:" ? " (the packet origin of every netmail)"
                                                               : " (the report netmail's origin and destination)"));
        if (a.zone == -1 || a.net == -1 || a.node == -1 || a.point == -1) {
          Find(cfg, line, std::string(k) + " " + Quoted(v.view()) + " holds a '*': velt writes -1 into the packet");
        }
      } catch (const RunStop& stop) {
        Find(cfg, line,
             std::string(k) + " " + Quoted(v.view()) + ": " + Shown(stop.text) +
                 "; velt stops with the failure report (exit code 2) when it prepares the report netmail, "
                 "in every run that gets past the history file");
        if (!stopLine_) reportStop_ = true;
      }
    }
  }

  // ---- the history file ----------------------------------------------------------

  void CheckHistory() {
    if (stopLine_ || settings_.path.empty()) return;
    const std::string name(settings_.path.view());
    const std::string cfg(kConfigFileName);
    const std::string bad = "velt stops with 'Result: FAIL - bad history file', exit code 4";
    platform::EntryInfo info = platform::InspectEntry(name);
    if (info.kind == platform::EntryInfo::Kind::kMissing) {
      Find(cfg, pathLine_, "PATH: " + Quoted(name) + ": no such file; " + bad);
      return;
    }
    if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
      Find(cfg, pathLine_, "PATH: " + Quoted(name) + ": not a regular file; " + bad);
      return;
    }
    HistoryReader reader;
    HistoryFormat format = OpenHistory(reader, name, settings_.historyFormat);
    CloseHistory(reader);
    if (format == HistoryFormat::kNone) {
      std::string lead;
      platform::File f = platform::OpenForReading(name);
      unsigned char bytes[4] = {0, 0, 0, 0};
      std::size_t got = f.IsOpen() ? f.Read(bytes, sizeof bytes) : 0;
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (std::size_t i = 0; i < got; ++i) {
        lead += std::string(i ? " " : "") + kHex[bytes[i] >> 4] + kHex[bytes[i] & 15];
      }
      std::string why;
      if (!f.IsOpen()) {
        why = "cannot be opened for reading";
      } else if (got == 0) {
        why = "empty";
      } else {
        why = "its leading bytes " + lead +
              " are neither F1 00 (100-byte records) nor 04 FF 1A D5 (64-byte records)" +
              (got < 4 ? ", or too short to tell" : "") +
              " (binkd's fdinhist and binlog have no leading words: name them with HISTORY_FORMAT:)";
      }
      Find(Shown(name), 0, "not a history file velt recognises: " + why + "; " + bad);
      return;
    }
    std::uint64_t records = 0;
    std::uint64_t trailing = 0;
    {
      HistoryReader counter;
      OpenHistory(counter, name, settings_.historyFormat);
      while (NextRecord(counter) != nullptr) ++records;
      trailing = counter.trailingBytes;
      CloseHistory(counter);
    }
    SessionStore store;
    HistoryReader again;
    OpenHistory(again, name, settings_.historyFormat);
    ReadHistory(again, flavour_, settings_.day, store);
    CloseHistory(again);
    std::size_t taken = 0;
    for (const NodeHistory& n : store.nodes) taken += n.sessions.size();
    const EpochSeconds day = ReportDayStart(flavour_, NowEpochSeconds(flavour_), settings_.day);
    const char* layout = format == HistoryFormat::k64        ? "64-byte records"
                         : format == HistoryFormat::kFdInHist ? "binkd's fdinhist, 116-byte records"
                         : format == HistoryFormat::kBinlog   ? "binkd's binlog, 28-byte records"
                                                              : "100-byte records";
    std::string text = std::string(layout) + ", " + std::to_string(records) + " records";
    text += trailing ? ", and a trailing piece of " + std::to_string(trailing) +
                           " bytes that is no record yet (velt ignores it)"
                     : ", no trailing piece";
    text += "; DAY: " + std::to_string(settings_.day) + " (the report day " + DateText(flavour_, day).str() +
            ") takes " + std::to_string(taken) + " of them now, from " + std::to_string(store.nodes.size()) +
            " nodes";
    Note(Shown(name), 0, text);
  }

  // ---- templates ---------------------------------------------------------------------

  bool WarningsWanted() const {
    return std::any_of(settings_.offenderRules.begin(), settings_.offenderRules.end(),
                       [](const OffenderRule& r) { return !r.warnWord.empty(); });
  }
  bool ReportWanted() const { return settings_.reportMode == "file" || settings_.reportMode == "pkt"; }

  void CheckTemplates() {
    if (stopLine_) return;
    if (WarningsWanted()) {
      CheckTemplate(std::string(kWarningTemplate), "every warning netmail", "a warning netmail with no body");
    }
    if (ReportWanted()) {
      CheckTemplate(settings_.reportTemplate.str(), "the report",
                    settings_.reportMode == "file" ? "an empty report file" : "a report netmail with no body");
    }
  }

  void CheckTemplate(const std::string& name, const std::string& use, const std::string& without) {
    platform::EntryInfo info = platform::InspectEntry(name);
    const std::string shown = Shown(name);
    if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
      Find(shown, 0,
           std::string(info.kind == platform::EntryInfo::Kind::kMissing ? "missing" : "not a regular file") +
               ": the template of " + use + " gives no line, so velt writes " + without);
      return;
    }
    platform::TextReader reader(name);
    if (!reader.IsOpen()) {
      Find(shown, 0, "cannot be read: the template of " + use + " gives no line, so velt writes " + without);
      return;
    }
    std::vector<int> separators;
    int sections[3] = {0, 0, 0};  // lines of header, event line (and the one after it), footer
    std::string fields[3];
    bool utf8 = false;
    int lineNo = 0;
    do {
      ++lineNo;
      const std::string raw = reader.ReadLine();
      const ShortText line(raw);
      int section = separators.empty() ? 0 : (lineNo == separators.front() + 1 ? 1 : 2);
      if (separators.empty() && line == kSeparatorLine) {
        separators.push_back(lineNo);
        continue;
      }
      if (separators.size() == 1 && lineNo == separators.front() + 2) {
        if (!(line == kSeparatorLine)) {
          Find(shown, lineNo,
               "the line after the event line is not the separator: velt drops it all the same");
        }
        separators.push_back(lineNo);
        continue;
      }
      ++sections[section];
      if (LooksLikeUtf8(raw)) utf8 = true;
      std::string_view v = line.view();
      if (v.size() > kSeparatorLine.size() && v.substr(0, kSeparatorLine.size()) == kSeparatorLine &&
          v.find_first_not_of(" \t", kSeparatorLine.size()) == std::string_view::npos) {
        Find(shown, lineNo,
             "a separator line with " + std::to_string(v.size() - kSeparatorLine.size()) +
                 " blank(s) after it: velt does not take it as a separator, so " +
                 (separators.empty() ? "the whole file is header and every event field stays blank"
                                     : "it is an ordinary line"));
      }
      FieldTable table;
      ScanFields(line, table);
      for (const TemplateField& f : table.fields) {
        const char letter = static_cast<char>(f.letter);
        const bool header = section != 1;
        const bool known = header ? (letter >= 'A' && letter <= 'C') : (letter >= 'D' && letter <= 'I');
        if (!known) {
          Find(shown, lineNo,
               "field @" + std::string(1, letter ? letter : ' ') + " in the " +
                   (section == 0 ? "header" : section == 1 ? "event line" : "footer") +
                   ": velt fills only " + (header ? "A, B and C" : "D to I") + " there and leaves it blank" +
                   (letter == 0 ? " (an @ at the end of the line)" : ""));
        } else if (fields[section].find(letter) == std::string::npos) {
          fields[section] += letter;
        }
      }
    } while (!reader.AtEnd());
    if (utf8) {
      Find(shown, 0,
           "holds text in UTF-8; velt writes the bytes as code page 866, so they arrive as other letters: "
           "convert the file with " + IconvCommand(shown));
    }
    auto list = [](const std::string& f) {
      std::string out;
      for (char c : f) out += std::string(out.empty() ? "" : " ") + c;
      return out.empty() ? std::string("none") : out;
    };
    if (separators.empty()) {
      Find(shown, 0,
           "no separator line (exactly '<', 76 '-', '>'): velt writes the whole file as header for " + use +
               ", with no event line");
      return;
    }
    Note(shown, 0,
         "the template of " + use + ": separator at line " + std::to_string(separators.front()) +
             (separators.size() > 1 ? " and " + std::to_string(separators.back()) : std::string()) + "; header " +
             std::to_string(sections[0]) + " line(s) (fields " + list(fields[0]) + "), event line (fields " +
             list(fields[1]) + "), footer " + std::to_string(sections[2]) + " line(s) (fields " + list(fields[2]) +
             ")");
  }

  // ---- the places velt writes into -----------------------------------------------------

  void CheckDirectory(const std::string& dir, int line, const std::string& what) {
    const std::string cfg(kConfigFileName);
    const std::string name = dir.empty() ? "." : dir;
    const std::string shown = dir.empty() ? "the working directory" : Quoted(dir);
    platform::EntryInfo info = platform::InspectEntry(name);
    if (info.kind == platform::EntryInfo::Kind::kMissing) {
      Find(cfg, line, what + " " + shown + " does not exist: velt creates no directory and loses what it would write there, without a message");
    } else if (info.kind != platform::EntryInfo::Kind::kDirectory) {
      Find(cfg, line, what + " " + shown + " is not a directory: velt loses what it would write there, without a message");
    } else if (!platform::DirectoryWritable(name)) {
      Find(cfg, line, what + " " + shown + " is not writable for this user: velt loses what it would write there, without a message");
    }
  }

  void CheckPlaces() {
    if (stopLine_) return;
    if (WarningsWanted()) {
      CheckDirectory(settings_.offenderRules.front().outboundDir.str(), firstRuleLine(), "the outbound of the warnings");
    }
    if (settings_.createFlags) CheckDirectory("", createFlagsLine_, "the directory of the flag files,");
    if (settings_.reportMode == "file" && !settings_.reportTarget.empty()) {
      CheckDirectory(DirectoryOf(settings_.reportTarget.view()), reportLine_, "the directory of the report file");
      platform::EntryInfo t = platform::InspectEntry(settings_.reportTarget.view());
      if (t.kind == platform::EntryInfo::Kind::kDirectory || t.kind == platform::EntryInfo::Kind::kOther) {
        Find(kConfigFileName.data(), reportLine_,
             "the report file " + Quoted(settings_.reportTarget.view()) + " is not a regular file: velt cannot write the report");
      }
    } else if (settings_.reportMode == "pkt") {
      CheckDirectory(settings_.reportTarget.str(), reportLine_, "the outbound of the report netmail");
    }
  }

  int firstRuleLine() const { return firstRuleLine_; }

  Flavour flavour_;
  Settings settings_;
  CheckResult result_;
  int stopLine_ = 0;
  bool reportStop_ = false;
  std::optional<std::string> failLine_;
  std::map<std::string, int> lastLine_;
  std::map<std::string, int> addressLine_;
  int createFlagsLine_ = 0;
  int reportLine_ = 0;
  int pathLine_ = 0;
  int historyFormatLine_ = 0;
  int firstRuleLine_ = 0;
};

}  // namespace

std::string NearestKeyword(const std::string& word) {
  const std::string w = Upper(word);
  std::string best;
  std::size_t bestDistance = static_cast<std::size_t>(-1);
  for (const char* k : kConfigKeywords) {
    const std::string key(k);
    std::vector<std::size_t> row(key.size() + 1);
    for (std::size_t j = 0; j <= key.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= w.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= key.size(); ++j) {
        std::size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] == key[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    if (row[key.size()] < bestDistance) {
      bestDistance = row[key.size()];
      best = key;
    }
  }
  return best;
}

bool LooksLikeUtf8(std::string_view bytes) {
  bool any = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (n == 0 || i + n >= bytes.size()) return false;  // no lead byte, or cut off at the end
    char32_t cp = c & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if (d < 0x80 || d > 0xBF) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Code page 866 text can pair up by chance (lower-case letters from 0xE0
    // followed by upper-case ones); real text in UTF-8 here is Latin, Greek,
    // Cyrillic, punctuation, symbols or box drawing.
    const bool plausible = (cp >= 0x80 && cp <= 0x5FF) || (cp >= 0x2000 && cp <= 0x2BFF) || cp == 0xFEFF;
    if (!plausible) return false;
    any = true;
    i += n + 1;
  }
  return any;
}

std::string Shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\t') {
      out += "<TAB>";
    } else if (c < 0x20 || c == 0x7F) {
      out += std::string("<0x") + kHex[c >> 4] + kHex[c & 15] + ">";
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      platform::AppendUtf8(out, platform::Cp866ToUnicode(c));
    }
  }
  return out;
}

CheckResult CheckNode(Flavour flavour) { return Checker(flavour).Run(); }

std::string FormatFinding(const Finding& f) {
  if (f.kind == Finding::Kind::kDryRun) return "dry run: " + f.text;
  std::string out = f.file;
  if (f.line > 0) out += ":" + std::to_string(f.line);
  out += f.kind == Finding::Kind::kNote ? ": note: " : ": ";
  return out + f.text;
}

void WriteResult(const CheckResult& result, std::ostream& out) {
  for (const Finding& f : result.items) out << FormatFinding(f) << "\n";
  if (result.findings == 0) {
    out << "velt-check: nothing to fix\n";
  } else {
    out << "velt-check: " << result.findings << (result.findings == 1 ? " finding\n" : " findings\n");
  }
}

}  // namespace velt::check
