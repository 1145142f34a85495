/*
 * Runs the parts of the check one after another into a single Findings sink and returns it sorted.
 * The configuration facts come first because the parts after them read them; without them the
 * result ends early, with a fixed dry-run line and exit code 20. CheckHistory fills links, which
 * the password check and the busy flags use, so it must run before both.
 */
#include "check/node_check.h"

#include "check/dry_run.h"
#include "check/parts.h"

namespace velt::check {

CheckResult CheckNode(Flavour flavour, const std::string& binkdUser) {
  Findings out;
  const std::optional<NodeFacts> node = CheckConfigurationLines(out);
  ShowZone(node ? &*node : nullptr, flavour, out);
  if (!node) {
    out.DryRun("velt stops with 'FAIL: Erorr open \"velt.cfg\"', exit code 20");
    out.SetDryRunExitCode(20);
    return out.Sorted();
  }
  CheckRequiredItems(*node, out);
  CheckReportWords(*node, out);
  CheckAddresses(*node, out);
  std::vector<CompactAddress> links;
  CheckHistory(*node, flavour, out, links);
  CheckLinkPasswords(*node, links, out);
  CheckTemplates(*node, out);
  CheckGate(*node, binkdUser, out);
  const DryRun dry = RunDry(flavour);
  // A copy, since the flags of the links join those of the dry run; CheckBusyFlags drops the
  // repeats.
  std::vector<std::string> busyFlags = dry.busyFlags;
  for (std::string& flag : BusyFlagsOfLinks(node->settings, links)) busyFlags.push_back(std::move(flag));
  CheckPlaces(*node, dry.flagFiles, busyFlags, out);
  CheckQueuePlaces(dry.queueFaults, out);
  CheckUmask(*node, out);
  // A run that would lose output is something to fix, whichever part saw why.
  if (dry.exitCode == 3 && out.FindingCount() == 0) {
    out.Find(std::string(kConfigFileName), 0,
             "the dry run ends with exit code 3: velt would lose what its lines below name (\"Not written: \", "
             "\"Not queued: \", \"Not read to the end: \"); make those places writable for velt's user");
  }
  for (const std::string& line : dry.lines) out.DryRun(line);
  out.SetDryRunExitCode(dry.exitCode);
  return out.Sorted();
}

}  // namespace velt::check
