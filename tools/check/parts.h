// The parts of velt-check. The configuration part reads velt.cfg line by
// line as velt does and hands what it learned (the settings and where each
// keyword stands) to every other part; each part looks at its own piece of
// the node, also where velt would stop before it, and feeds the one sink.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.h"
#include "config/config.h"
#include "util/flavour.h"

namespace velt::check {

struct NodeFacts {
  Settings settings;     // as velt holds them after the last line (a line that stops velt changes nothing)
  int stopLine = 0;      // the first line at which velt stops with the failure report, 0 for none
  std::map<std::string, int> lastLine;  // the last line of each known keyword
  int firstRuleLine = 0;                // the first ASSHOLE: rule
  int createFlagsLine = 0;              // the CREATE_FLAGS: YES that switched flag files on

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
void CheckHistory(const NodeFacts& node, Flavour flavour, Findings& out);
void CheckTemplates(const NodeFacts& node, Findings& out);
// flagFiles: the names of the flag files the dry run would make.
void CheckPlaces(const NodeFacts& node, const std::vector<std::string>& flagFiles, Findings& out);
// The zone and the clock velt-check runs under, and the report day's change
// of daylight saving.
void ShowZone(const NodeFacts* node, Flavour flavour, Findings& out);

}  // namespace velt::check
