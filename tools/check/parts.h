// The parts of velt-check. The configuration part reads velt.cfg line by
// line as velt does and hands what it learned (the settings and where each
// keyword stands) to every other part; each part looks at its own piece of
// the node, also where velt would stop before it, and feeds the one sink.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/findings.h"
#include "config/config.h"
#include "util/flavour.h"

namespace velt::check {

struct DryRunQueuePlace {
  std::string directory, why;
  bool missing = false;
};

struct NodeFacts {
  Settings settings;     // as velt holds them after the last line (a line that stops velt changes nothing)
  int stopLine = 0;      // the first line at which velt stops with the failure report, 0 for none
  std::map<std::string, int> lastLine;  // the last line of each known keyword
  int firstRuleLine = 0;                // the first ASSHOLE: rule
  int createFlagsLine = 0;              // the CREATE_FLAGS: YES that switched flag files on
  std::vector<int> linkPwdLines;        // the line of each LINK_PWD: entry of the settings

  int LineOf(const std::string& keyword) const {
    auto it = lastLine.find(keyword);
    return it == lastLine.end() ? 0 : it->second;
  }
  bool WarningsWanted() const;
  bool ReportWanted() const { return settings.reportMode == "file" || settings.reportMode == "pkt"; }
  // " once line N is fixed" when velt stops at an earlier line, else "".
  std::string OnceFixed() const;
};

// velt.cfg: nothing when velt cannot open it (the finding says so).
std::optional<NodeFacts> CheckConfigurationLines(Findings& out);
void CheckRequiredItems(const NodeFacts& node, Findings& out);
void CheckReportWords(const NodeFacts& node, Findings& out);
void CheckAddresses(const NodeFacts& node, Findings& out);
// links: every node of a session in the history file, whatever its day,
// each once, in the order of their first session.
void CheckHistory(const NodeFacts& node, Flavour flavour, Findings& out, std::vector<CompactAddress>& links);
// With LINK_PWD: lines: the password that the packets to each warned link
// and the report netmail carry, named by its line, never shown.
void CheckLinkPasswords(const NodeFacts& node, const std::vector<CompactAddress>& links, Findings& out);
void CheckTemplates(const NodeFacts& node, Findings& out);
// With a GATE: line: a set-up in which velt-gate refuses nothing, and a
// journal that binkd's user could not append to.
void CheckGate(const NodeFacts& node, const std::string& binkdUser, Findings& out);
// flagFiles: the names of the flag files the dry run would make.
// The busy flags of the BSO outbound that velt would take for a warning to
// one of the links, on any day they have an event.
std::vector<std::string> BusyFlagsOfLinks(const Settings& settings, const std::vector<CompactAddress>& links);
// busyFlags: the busy flags of the BSO outbound to look at.
void CheckPlaces(const NodeFacts& node, const std::vector<std::string>& flagFiles,
                 const std::vector<std::string>& busyFlags, Findings& out);
// What holds an output name when velt would not write there (a symbolic
// link, a FIFO, a device, a directory, a file with more hard links): "" for
// a free name or a plain file of its own.
std::string TakenBy(std::string_view name);
// Why velt cannot make files in the directory ("" for the working
// directory's ""): "does not exist", "is not a directory"...; "" when it can.
std::string UnusableDirectory(std::string_view dir);
// The command that makes the directory usable for velt's user, for a
// directory that UnusableDirectory found fault with (why): made as binkd's
// directories are made (install -d -m 2775 -g GROUP), made writable for
// the group (chmod g+w), or what to remove first. On Windows, in words.
std::string FixCommand(const std::string& dir, const std::string& why);
// The directories of the BSO outbound where the dry run's queue failed.
void CheckQueuePlaces(const std::vector<DryRunQueuePlace>& places, Findings& out);
// With BSO: the file-mode creation mask velt-check runs with, against the
// README's 002 for a node whose mailer runs as another user.
void CheckUmask(const NodeFacts& node, Findings& out);
// The age in seconds of a file that exists, by its last change.
std::optional<std::int64_t> AgeOf(std::string_view name);
// A busy flag older than this was left by a mailer that died.
inline constexpr std::int64_t kStaleBusyFlag = 86400;
// The zone and the clock velt-check runs under, and the report day's change
// of daylight saving.
void ShowZone(const NodeFacts* node, Flavour flavour, Findings& out);

}  // namespace velt::check
