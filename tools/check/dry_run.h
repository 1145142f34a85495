// The dry run of velt-check: what velt would do in the working directory at
// this moment, made by velt's own run frame (configuration reader, history
// reader, reconnect analysis, warning and report steps, exit code) with only
// its writers replaced by ones that tell what they would write.
#pragma once

#include <string>
#include <vector>

#include "check/parts.h"
#include "util/flavour.h"

namespace velt::check {

struct DryRun {
  std::vector<std::string> lines;  // events, flag files, warnings, report, outcome
  int exitCode = 0;                // the exit code velt would end with
  std::vector<std::string> flagFiles;  // the names of the flag files velt would make
  std::vector<std::string> busyFlags;  // the BSO busy flags velt would take to queue its packets
  // A directory of the BSO outbound (another zone's, a point's) where the
  // queue would fail: its name, why, and whether velt would have made it.
  using QueuePlace = DryRunQueuePlace;
  std::vector<QueuePlace> queueFaults;
};

DryRun RunDry(Flavour flavour);

}  // namespace velt::check
