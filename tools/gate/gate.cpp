// velt-gate: asked by binkd's hook script at the start of each incoming
// session whose password was checked, answers whether the session may go
// on. Silence lets it go on; the one line it prints is the refusal that the
// script hands back to binkd, which ends the session and sends the line to
// the caller. Whatever keeps it from deciding is told on standard error with
// a non-zero exit status, and the script lets the session go on.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "gate/decision.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "util/failure.h"

namespace {

constexpr const char* kHelp = R"(Usage: velt-gate DIRECTORY START IP ADDRESS...
Run by binkd's hook script (velt-gate.pl) for an incoming session whose
password was checked: reads velt.cfg in the node's DIRECTORY as velt does
and the end of the last accepted session of each ADDRESS (as binkd gives
them, 2:5020/2.0@fidonet) in the binlog that PATH: names
(HISTORY_FORMAT: BINLOG, LOCAL or UTC counts), and compares START (the
session's start, UTC seconds) with the node's minimum pause (the last
ASSHOLE: line that matches). Inside the pause it prints

  Too frequent calls: minimum pause N s, next call in M s

and appends a line to velt-gate.log in DIRECTORY (the local date and time,
the address, IP, the pause and the minimum); otherwise it prints nothing.
GATE: DRY in velt.cfg journals "would refuse" and prints nothing; GATE: NO
refuses nothing.

Exit status: 0 answered (the line or nothing), 2 a usage error, 3 velt.cfg
cannot be read or velt would stop on it, 4 a set-up in which nothing is
refused (a GATE: word other than YES, DRY or NO, a history that is not a
binlog), 5 the binlog cannot be read. With any status but 0 the reason is
on standard error and nothing is refused.
)";

constexpr int kAnswered = 0, kUsage = 2, kNoConfiguration = 3, kRefusesNothing = 4, kNoHistory = 5;

int Fail(int code, const std::string& why) {
  std::cerr << "velt-gate: " << why << "\n";
  return code;
}

bool ParseStart(const std::string& text, std::int64_t& start) {
  if (text.empty() || text.size() > 12) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  start = v;
  return true;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kHelp;
    return kAnswered;
  }
  if (args.size() < 4) return Fail(kUsage, "usage: velt-gate DIRECTORY START IP ADDRESS... (see --help)");
  std::int64_t utcStart = 0;
  if (!ParseStart(args[1], utcStart)) return Fail(kUsage, "START is not a count of seconds: " + args[1]);
  const std::string& ip = args[2];
  std::vector<velt::CompactAddress> addresses;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (const auto a = velt::gate::ParseSessionAddress(args[i])) addresses.push_back(*a);
  }
  if (addresses.empty()) return Fail(kUsage, "no address of the form zone:net/node[.point][@domain]");

  if (!velt::platform::EnterArgumentDirectory(args[0])) return Fail(kNoConfiguration, "cannot enter " + args[0]);
  velt::Settings settings;
  try {
    settings = velt::ReadConfiguration();
  } catch (const velt::RunStop& stop) {
    return Fail(kNoConfiguration, "velt.cfg in " + args[0] + ": " + stop.text);
  }
  if (settings.gateSet && !settings.gate) return Fail(kRefusesNothing, "GATE: is not YES, DRY or NO");
  const velt::GateMode mode = settings.gate.value_or(velt::GateMode::kYes);
  if (mode == velt::GateMode::kNo) return kAnswered;
  if (settings.historyFormat.source == velt::HistorySource::kFdInHist) {
    return Fail(kRefusesNothing,
                "HISTORY_FORMAT: FDINHIST: fdinhist records refused sessions and failed passwords as sessions, "
                "so nothing is refused (use binkd's binlog, HISTORY_FORMAT: BINLOG)");
  }
  if (settings.historyFormat.source != velt::HistorySource::kBinlog) {
    return Fail(kRefusesNothing, "HISTORY_FORMAT: is not BINLOG, so nothing is refused");
  }

  const std::string path(settings.path.view());
  velt::platform::File binlog = velt::platform::OpenForReading(path);
  if (!binlog.IsOpen()) {
    // A binkd that has logged no session yet has no binlog: nobody's pause runs.
    if (velt::platform::InspectEntry(path).own == velt::platform::EntryInfo::Own::kMissing) return kAnswered;
    return Fail(kNoHistory, "cannot open the binlog " + path);
  }
  std::uint64_t size = 0;
  if (!binlog.SizeNow(size)) return Fail(kNoHistory, "cannot tell the size of the binlog " + path);

  const velt::TimeBase base = settings.historyFormat.timeBase;
  const std::int64_t start = velt::gate::StartInTimeBase(utcStart, base);
  const std::int64_t oldestEnd =
      start - velt::gate::LargestMinimumPause(settings.offenderRules) - velt::gate::kOutOfOrderMargin;
  bool failed = false;
  const auto ends = velt::gate::LastSessionEnds(binlog, size, addresses, oldestEnd, failed);
  if (failed) return Fail(kNoHistory, "cannot read the binlog " + path);
  const auto refusal = velt::gate::Decide(settings.offenderRules, addresses, ends, start);
  if (!refusal) return kAnswered;

  const bool dry = mode == velt::GateMode::kDry;
  const std::string line = velt::gate::JournalLine(*refusal, dry, velt::gate::StartInTimeBase(utcStart, velt::TimeBase::kLocal), ip) + "\n";
  velt::platform::File journal = velt::platform::OpenForAppending(velt::gate::kJournalName);
  // One write of the whole line, so that lines of sessions at the same time never mix.
  const bool journaled = journal.IsOpen() && journal.Write(line.data(), line.size());
  journal.Close();
  if (!dry) std::cout << velt::gate::RefusalLine(*refusal) << "\n";
  if (!journaled) std::cerr << "velt-gate: cannot append to " << velt::gate::kJournalName << " in " << args[0] << "\n";
  return kAnswered;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(velt::platform::CommandLineArguments(argc, argv));
  } catch (const velt::RunStop& stop) {
    return Fail(kNoConfiguration, stop.text);
  } catch (const std::exception& e) {
    return Fail(kNoHistory, e.what());
  }
}
