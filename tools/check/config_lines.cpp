// The configuration part: velt.cfg line by line through velt's own line loop
// and line reader, every line looked at, also after a line at which velt
// would stop.
#include <algorithm>

#include "check/parts.h"
#include "check/text.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "util/failure.h"
#include "util/numbers.h"

namespace velt::check {
namespace {

// Words a parsed HISTORY_FORMAT: value for its note. The time base is added for the two binkd
// formats only; AUTO returns without it.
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
bool SingleValued(const std::string& k) {
  return k != "ASSHOLE:" && k != "ADDRESS:" && k != "CREATE_FLAGS:" && k != "LINK_PWD:";
}

constexpr const char* kStopsWithReport = "velt stops here with the failure report (Exception EConvertError), exit code 2";

// The comparison is exact and case-sensitive, so the caller has to pass the keyword in upper case
// and with its colon.
bool IsKeyword(const std::string& word) {
  return std::any_of(std::begin(kConfigKeywords), std::end(kConfigKeywords), [&](const char* k) { return word == k; });
}

// A value that a sysop means as yes but that is not velt's exact "YES".
bool MeantAsYes(std::string_view v) {
  // "yes", "On" and "1" give true, while "YES" gives false because it already works as intended.
  const std::string u = Upper(v);
  return (u == "YES" || u == "Y" || u == "ON" || u == "TRUE" || u == "1") && v != "YES";
}

bool MeantAsNo(std::string_view v) {
  const std::string u = Upper(v);
  return u == "NO" || u == "N" || u == "OFF" || u == "FALSE" || u == "0";
}

// Nothing but blanks, or a comment after them.
bool Blank(std::string_view line) {
  // Only spaces count as blank. A line holding just a tab is not blank and goes on to the tab
  // finding in Line.
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos || line[first] == ';';
}

// A value as the findings show it: a LINK_PWD: line's password never.
std::string ValueShown(const std::string& k, std::string_view value) {
  if (k != "LINK_PWD:") return Quoted(value);
  std::size_t pos = 0;
  const std::string_view address = NextBlankWord(value, pos);
  const bool more = !NextBlankWord(value, pos).empty();
  return Quoted(address) + (more ? " (the rest not shown)" : "");
}

class LineChecker {
 public:
  explicit LineChecker(Findings& out) : out_(out) {}

  void Line(int lineNo, const ShortText& line) {
    if (lineNo == 1 && line.view().substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      out_.Find(cfg_, 1,
                "begins with a UTF-8 byte-order mark (EF BB BF): velt takes its three bytes as part of the first "
                "keyword and so does not know it; save the file without the mark");
      if (Blank(line.view().substr(kByteOrderMark.size()))) return;
    }
    if (Blank(line.view())) return;  // a blank line or a comment
    std::string_view content = line.view();
    if (auto semi = content.find(';'); semi != std::string_view::npos) content = content.substr(0, semi);
    while (!content.empty() && content.back() == ' ') content.remove_suffix(1);
    while (!content.empty() && content.front() == ' ') content.remove_prefix(1);

    const ConfigLine cl = SplitConfigLine(line);
    const std::string first(content.substr(0, content.find(' ')));
    const std::string word = cl.separated ? std::string(cl.keyword.view()) : Upper(first);

    if (auto tab = word.find('\t'); tab != std::string::npos) {
      const std::string head = word.substr(0, tab);
      out_.Find(cfg_, lineNo,
                (IsKeyword(head) ? "a tab, not a space, after " + head : "a tab in the keyword " + Quoted(first)) +
                    ": velt separates a keyword from its value by a space only, reads " + Quoted(first) +
                    " as one unknown keyword and ignores the line");
      return;
    }
    if (!cl.separated && IsKeyword(word)) {
      out_.Find(cfg_, lineNo, word + " without a value; velt ignores the line");
      return;
    }
    if (!IsKeyword(word)) {
      // A known keyword glued to its value ("ASSHOLE:*:*/*.* 60"): the longest
      // keyword the first word starts with, so that PWD: never hides another.
      const std::string upper = Upper(first);
      std::string glued;
      for (const char* k : kConfigKeywords) {
        const std::string known(k);
        if (upper.size() > known.size() && upper.rfind(known, 0) == 0 && known.size() > glued.size()) glued = known;
      }
      if (!glued.empty()) {
        out_.Find(cfg_, lineNo,
                  "a space is missing after " + glued + " in " + Quoted(first) +
                      ": velt reads it as one unknown keyword and ignores the line");
        return;
      }
    }
    if (!IsKeyword(word)) {
      out_.Find(cfg_, lineNo,
                "unknown keyword " + Quoted(first) + " (the nearest known one is " + NearestKeyword(word) +
                    "); velt ignores the line");
      return;
    }
    KnownLine(lineNo, word, line, cl.value.view());
  }

  // Callable only on an expiring checker, because it moves the facts out and leaves the checker
  // spent.
  NodeFacts Facts() && { return std::move(facts_); }

 private:
  void KnownLine(int lineNo, const std::string& k, const ShortText& line, std::string_view value) {
    Settings& settings = facts_.settings;
    const Settings before = settings;
    bool converted = true;
    try {
      ApplyConfigLine(settings, line);
    } catch (const RunStop& stop) {
      converted = false;
      settings = before;  // velt stops here: the line changes nothing that a later part could see
      if (!facts_.stopLine) {
        facts_.stopLine = lineNo;
        out_.Find(cfg_, lineNo, k + " " + ValueShown(k, value) + ": " + Shown(stop.text) + "; " + kStopsWithReport +
                                    " and reads no further line");
      } else {
        out_.Find(cfg_, lineNo, k + " " + ValueShown(k, value) + ": " + Shown(stop.text) +
                                    "; velt would stop here too once line " + std::to_string(facts_.stopLine) +
                                    " is fixed");
      }
    }
    if (converted && value.find('\t') != std::string_view::npos) {
      out_.Find(cfg_, lineNo,
                "a tab in the value of " + k + " " + ValueShown(k, value) +
                    ": velt keeps it as part of the value (only spaces separate words)");
    }
    if (LooksLikeUtf8(value) && k != "LINK_PWD:") {
      out_.Find(cfg_, lineNo,
                k + " '" + Utf8Shown(value) + "' is written in UTF-8; velt takes the bytes as code page 866 " +
                    "(they come out as other letters): convert the file with " + IconvCommand(cfg_));
    }
    if (SingleValued(k)) {
      if (const int earlier = facts_.LineOf(k)) {
        out_.Find(cfg_, lineNo,
                  k == "REPORT:" ? "REPORT: again: velt replaces the words of line " + std::to_string(earlier) +
                                       " that this line gives, and keeps the others"
                                 : k + " again: this line replaces line " + std::to_string(earlier));
      }
    }
    facts_.lastLine[k] = lineNo;
    if (!converted) return;

    if (k == "ASSHOLE:") {
      if (before.offenderRules.size() >= Settings::kMaxRules) {
        out_.Find(cfg_, lineNo, "ASSHOLE: past the 20th rule: velt ignores the line without reading it");
        return;
      }
      const std::size_t n = settings.offenderRules.size();
      const OffenderRule& r = settings.offenderRules.back();
      std::string text = "ASSHOLE: rule " + std::to_string(n) + ": nodes " + PatternShown(r.pattern) +
                         ", minimum pause " + std::to_string(r.minPause) + " s";
      text += r.warnWord.empty() ? ", no warning" : ", warning word " + Quoted(r.warnWord.view());
      if (n == 1) {
        text += r.outboundDir.empty() ? ", outbound: the working directory (the outbound of every warning)"
                                      : ", outbound " + Quoted(r.outboundDir.view()) + " (the outbound of every warning)";
      } else if (!r.outboundDir.empty()) {
        text += ", outbound " + Quoted(r.outboundDir.view());
      }
      out_.Note(cfg_, lineNo, text);
      if (n == 1) facts_.firstRuleLine = lineNo;
      if (n > 1 && !r.outboundDir.empty()) {
        out_.Find(cfg_, lineNo,
                  "ASSHOLE: rule " + std::to_string(n) + " names the outbound " + Quoted(r.outboundDir.view()) +
                      ", but velt puts every warning into the first rule's outbound");
      }
      if (!r.warnWord.empty() && MeantAsNo(r.warnWord.view())) {
        out_.Find(cfg_, lineNo,
                  "ASSHOLE: warning word " + Quoted(r.warnWord.view()) +
                      ": any third word asks for warnings, so velt warns these nodes; leave the word out for none");
      }
    } else if (k == "ADDRESS:") {
      if (before.akaTable.entries.size() >= AkaTable::kCapacity) {
        out_.Find(cfg_, lineNo, "ADDRESS: past the 10th line: velt ignores the line without reading it");
        return;
      }
      const AkaRule& a = settings.akaTable.entries.back();
      out_.Note(cfg_, lineNo,
                "ADDRESS: warnings to " + AddressShown(a.destinationPattern) + " come from " +
                    AddressShown(a.ownAddress));
    } else if (k == "CREATE_FLAGS:") {
      if (before.createFlags && value != "YES") {
        out_.Find(cfg_, lineNo,
                  "CREATE_FLAGS: " + Quoted(value) + " cannot switch flag files off: line " +
                      std::to_string(facts_.createFlagsLine) + " said YES, and velt keeps creating them");
      } else if (MeantAsYes(value)) {
        out_.Find(cfg_, lineNo, "CREATE_FLAGS: " + Quoted(value) + " is not exactly YES: velt creates no flag files");
      }
      if (!before.createFlags && settings.createFlags) facts_.createFlagsLine = lineNo;
    } else if (k == "WARN_DIGEST:") {
      if (value == "YES") {
        out_.Note(cfg_, lineNo,
                  "WARN_DIGEST: YES: one warning per node and matching rule, after the analysis, over all of the "
                  "node's events");
      } else if (MeantAsYes(value)) {
        out_.Find(cfg_, lineNo,
                  "WARN_DIGEST: " + Quoted(value) + " is not exactly YES: velt sends one warning per event");
      }
    } else if (k == "EMPTY_REPORT:") {
      if (MeantAsYes(value)) {
        out_.Find(cfg_, lineNo, "EMPTY_REPORT: " + Quoted(value) + " is not exactly YES: velt takes it as off");
      }
    } else if (k == "FROM_ADDRESS:" || k == "MSG_FROM_ADDRESS:") {
      const ShortText& stored = k == "FROM_ADDRESS:" ? settings.fromAddress : settings.msgFromAddress;
      const ShortText& old = k == "FROM_ADDRESS:" ? before.fromAddress : before.msgFromAddress;
      if (stored == old && !(value == old.view())) {
        out_.Find(cfg_, lineNo, k + " " + Quoted(value) + " holds digits only: velt does not store it");
      }
    } else if (k == "DAY:") {
      std::int64_t v = TextToInt(value);
      if (v < 0 || v > 255) {
        out_.Find(cfg_, lineNo, "DAY: " + std::to_string(v) + " is taken modulo 256: velt reads DAY: " +
                                    std::to_string(settings.day));
      }
    } else if (k == "HISTORY_FORMAT:") {
      if (std::optional<HistoryFormatSetting> f = ParseHistoryFormat(value)) {
        out_.Note(cfg_, lineNo, "HISTORY_FORMAT: " + Quoted(value) + ": " + FormatShown(*f));
      } else {
        out_.Find(cfg_, lineNo,
                  "HISTORY_FORMAT: " + Quoted(value) +
                      " is not AUTO, FDINHIST or BINLOG (each optionally followed by UTC or LOCAL): velt stops with "
                      "'Fail: HISTORY_FORMAT:', exit code 11");
      }
    } else if (k == "LINK_PWD:") {
      if (settings.linkPasswords.size() > before.linkPasswords.size()) {
        facts_.linkPwdLines.push_back(lineNo);
        out_.Note(cfg_, lineNo,
                  "LINK_PWD: packets to " + PatternShown(settings.linkPasswords.back().pattern) +
                      " carry this line's password (set) unless a later LINK_PWD: line matches them too");
      } else if (before.linkPwdValid && !settings.linkPwdValid) {
        out_.Find(cfg_, lineNo,
                  "LINK_PWD: " + ValueShown(k, value) +
                      " is not an address and a password (two words): velt stops with 'Fail: LINK_PWD:', exit code 11");
      } else {
        out_.Find(cfg_, lineNo, "LINK_PWD: " + ValueShown(k, value) + " is not an address and a password (two words)");
      }
    } else if (k == "GATE:") {
      if (!ParseGateMode(value)) {
        out_.Find(cfg_, lineNo,
                  "GATE: " + Quoted(value) + " is not YES, DRY or NO: velt-gate refuses nothing (velt takes no notice "
                  "of the line)");
      }
    } else if (k == "BSO:") {
      if (std::optional<BsoSetting> b = ParseBsoValue(value)) {
        static constexpr const char* kFlavours[] = {"normal", "crash", "hold", "direct"};
        const char letter = FlowLetter(b->flavour);
        out_.Note(cfg_, lineNo,
                  "BSO: " + Quoted(value) + ": every packet is also queued in the binkley-style outbound " +
                      Quoted(b->directory.view()) + ", " + kFlavours[static_cast<int>(b->flavour)] +
                      " flavour (." + std::string(1, letter) + "lo flow files)");
      } else {
        out_.Find(cfg_, lineNo,
                  "BSO: " + Quoted(value) +
                      " is not a directory optionally followed by NORMAL, CRASH, HOLD or DIRECT: velt stops with "
                      "'Fail: BSO:', exit code 11");
      }
    }
  }

  Findings& out_;
  const std::string cfg_{kConfigFileName};
  NodeFacts facts_;
};

}  // namespace

// One rule with a warning word is enough; without any rules the answer is false.
bool NodeFacts::WarningsWanted() const {
  return std::any_of(settings.offenderRules.begin(), settings.offenderRules.end(),
                     [](const OffenderRule& r) { return !r.warnWord.empty(); });
}

std::string NodeFacts::OnceFixed() const {
  return stopLine ? " once line " + std::to_string(stopLine) + " is fixed" : std::string();
}

std::optional<NodeFacts> CheckConfigurationLines(Findings& out) {
  const std::string cfg(kConfigFileName);
  const std::string stops = "velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20";
  platform::EntryInfo info = platform::InspectEntry(kConfigFileName);
  if (info.kind == platform::EntryInfo::Kind::kMissing && !info.loop) {
    const std::string looked = platform::ArgumentAbsoluteName(kConfigFileName);
    out.Find(cfg, 0,
             "missing: velt-check looked for " + (looked.empty() ? cfg : Utf8Shown(looked)) +
                 ", in the working directory; run it in the node's directory or name that directory "
                 "(velt-check DIR); " + stops);
    return std::nullopt;
  }
  if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
    out.Find(cfg, 0,
             std::string(info.kind != platform::EntryInfo::Kind::kMissing ? "not a regular file"
                                                                            : "a symbolic link that leads round in a loop") +
                 "; " + stops);
    return std::nullopt;
  }
  platform::TextReader reader(kConfigFileName);
  if (!reader.IsOpen()) {
    out.Find(cfg, 0, "cannot be read; " + stops);
    return std::nullopt;
  }
  LineChecker checker(out);
  ForEachConfigLine(reader, [&checker](int lineNo, const ShortText& line) { checker.Line(lineNo, line); });
  return std::move(checker).Facts();
}

}  // namespace velt::check
