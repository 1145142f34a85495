// velt-gate's set-up. binkd's hook script runs velt-gate over this node's
// velt.cfg at each incoming session; a GATE: line tells that the node means
// to use it. What makes the gate refuse nothing, or lose its journal, is a
// finding.
#include "check/parts.h"
#include "platform/tool_platform.h"

namespace velt::check {

namespace {
constexpr const char* kJournal = "velt-gate.log";
}

void CheckGate(const NodeFacts& node, const std::string& binkdUser, Findings& out) {
  const Settings& s = node.settings;
  if (!s.gateSet || !s.gate || *s.gate == GateMode::kNo) return;
  const std::string cfg(kConfigFileName);
  const int line = node.LineOf("GATE:");
  if (s.historyFormat.source != HistorySource::kBinlog) {
    out.Find(cfg, line,
             "GATE: is set but HISTORY_FORMAT: is not BINLOG: velt-gate refuses nothing (binkd's fdinhist counts "
             "refused sessions and failed passwords as sessions; let binkd keep a binlog and name it)");
  }
  const std::optional<std::string> why = platform::WhyUserCannotAppend(binkdUser, kJournal);
  if (!why) {
    out.Note(kJournal, 0,
             "binkd's user " + binkdUser + " is not on this machine: whether it may append here is not checked "
             "(--binkd-user names binkd's user)");
  } else if (!why->empty()) {
    out.Find(kJournal, 0,
             "binkd's user " + binkdUser + " cannot append to it (" + *why +
                 "): velt-gate's refusals go unjournaled");
  }
}

}  // namespace velt::check
