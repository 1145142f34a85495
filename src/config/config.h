// velt.cfg: one keyword and its value per line, read once at the start of the
// run into Settings, then checked for the required items.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fido/address.h"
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
};

inline constexpr std::string_view kConfigFileName = "velt.cfg";

struct ConfigLine {
  ShortText keyword;
  ShortText value;
  bool separated = false;  // a space followed the keyword
};

ConfigLine SplitConfigLine(const ShortText& line);
// Applies one line to the settings (unknown keywords are ignored).
void ApplyConfigLine(Settings& settings, const ShortText& line);
// Throws RunStop with the line of the first missing item and exit code 11.
void CheckConfiguration(const Settings& settings);
// Reads and checks velt.cfg; throws RunStop with exit code 20 when it cannot
// be opened.
Settings ReadConfiguration();
// The same over text already in memory, for tests and fuzzing.
Settings ReadConfigurationText(std::string_view text);

}  // namespace velt
