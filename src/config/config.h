// velt.cfg: one keyword and its value per line, read once at the start of the
// run into Settings, then checked for the required items.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "fido/bso.h"
#include "util/short_text.h"

namespace velt {

// One ASSHOLE: line: which nodes it covers, their minimum pause, and whether
// (and where) they get a warning netmail.
struct OffenderRule {
  CompactAddress pattern;
  std::int32_t minPause = 0;
  ShortText warnWord;
  ShortText outboundDir;
};

// HISTORY_FORMAT: what the file named by PATH: holds. kAuto: one of the
// mailer formats with leading words, recognised by them. kFdInHist, kBinlog:
// binkd's session histories, which have no header; their counts of seconds
// are already local time (as a binkd without a tzoff line writes them: it
// adds its zone's offset, daylight saving included) or UTC (binkd with
// tzoff 0).
enum class HistorySource { kAuto, kFdInHist, kBinlog };
enum class TimeBase { kUtc, kLocal };

struct HistoryFormatSetting {
  HistorySource source = HistorySource::kAuto;
  TimeBase timeBase = TimeBase::kLocal;
  friend bool operator==(const HistoryFormatSetting&, const HistoryFormatSetting&) = default;
};

// The value of a HISTORY_FORMAT: line, split at spaces, each word compared
// without regard to ASCII case: AUTO; FDINHIST or BINLOG, optionally followed
// by LOCAL (the default) or UTC. Nothing for any other value.
std::optional<HistoryFormatSetting> ParseHistoryFormat(std::string_view value);

// One LINK_PWD: line: the packet password of the links its pattern covers
// (the pattern as an ASSHOLE: rule's, a missing point read as 0).
struct LinkPassword {
  CompactAddress pattern;
  ShortText password;
};
// GATE: whether velt-gate, run by binkd at each incoming session, refuses a
// call inside its minimum pause (kYes), only journals that it would (kDry),
// or refuses nothing (kNo). velt itself takes no notice of it.
enum class GateMode { kYes, kDry, kNo };
// One word, compared without regard to ASCII case; nothing for any other value.
std::optional<GateMode> ParseGateMode(std::string_view value);

struct Settings {
  static constexpr std::size_t kMaxRules = 20;

  std::int32_t reportTime = 0;
  ShortText path;
  std::vector<OffenderRule> offenderRules;
  std::uint8_t day = 0;
  bool emptyReport = false;
  bool createFlags = false;
  ShortText fromAddress;
  ShortText pwd;
  ShortText msgFromAddress;
  ShortText fromName;
  ShortText toName;
  ShortText subject;
  ShortText origin;
  ShortText reportTemplate;
  ShortText reportMode;
  ShortText reportTarget;
  ShortText reportArea;
  AkaTable akaTable;
  HistoryFormatSetting historyFormat;
  bool historyFormatValid = true;  // the last HISTORY_FORMAT: line passed ParseHistoryFormat
  std::optional<BsoSetting> bso;   // BSO: every packet also queued in that outbound
  bool bsoValid = true;            // the last BSO: line passed ParseBsoValue
  bool warnDigest = false;         // WARN_DIGEST: YES, one warning per node after the analysis
  std::vector<LinkPassword> linkPasswords;  // LINK_PWD: lines in file order
  bool linkPwdValid = true;                 // every LINK_PWD: value was an address and a password
  std::optional<GateMode> gate;    // the last GATE: line's word; none without a line or with a bad word
  bool gateSet = false;            // a GATE: line was read
};

// The password a packet to that destination carries: that of the last
// LINK_PWD: line whose pattern matches it, else PWD:; upper-cased and cut to
// 8 bytes. ruleIndex (when given) gets the line's index, -1 for PWD:.
ShortText PacketPassword(const Settings& settings, const NodeAddress& destination, int* ruleIndex = nullptr);

inline constexpr std::string_view kConfigFileName = "velt.cfg";

// Every keyword that ApplyConfigLine knows (upper case, with the colon); a
// line with any other keyword is ignored.
inline constexpr const char* kConfigKeywords[] = {
    "REPORT_TIME:", "PATH:", "ASSHOLE:", "DAY:", "EMPTY_REPORT:", "CREATE_FLAGS:", "FROM_ADDRESS:", "PWD:",
    "MSG_FROM_ADDRESS:", "FROM_NAME:", "TO_NAME:", "SUBJECT:", "ORIGIN:", "REPORT:", "ADDRESS:",
    "HISTORY_FORMAT:", "BSO:", "WARN_DIGEST:", "LINK_PWD:", "GATE:",
};

// The required items in the order velt checks them after the last line:
// the keyword, the line velt stops with when the item fails (exit code 11),
// and the test of the settings. The checking tool walks the same table.
struct RequiredItem {
  std::string_view keyword;
  std::string_view failLine;
  bool (*passes)(const Settings& settings);
};
std::span<const RequiredItem> RequiredItems();

struct ConfigLine {
  ShortText keyword;
  ShortText value;
  bool separated = false;  // a space followed the keyword
};

ConfigLine SplitConfigLine(const ShortText& line);
// Applies one line to the settings (unknown keywords are ignored).
void ApplyConfigLine(Settings& settings, const ShortText& line);
// Throws RunStop with the line of the first failing required item and exit
// code 11 (requiredItem: the item's index in RequiredItems()).
void CheckConfiguration(const Settings& settings);
namespace platform {
class TextReader;
}
// Hands every line to `each` with its number, as the reader takes them: at
// least one line, even from an empty text. The checking tool watches velt's
// reading through it.
using ConfigLineHandler = std::function<void(int lineNumber, const ShortText& line)>;
void ForEachConfigLine(platform::TextReader& reader, const ConfigLineHandler& each);
// Reads and checks velt.cfg; throws RunStop with exit code 20 when it cannot
// be opened.
Settings ReadConfiguration();
// The same over text already in memory, for tests and fuzzing.
Settings ReadConfigurationText(std::string_view text);

}  // namespace velt
