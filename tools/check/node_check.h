// velt-check: reads a node's velt.cfg, history file and templates exactly as
// velt would (velt's own reader, parser and checks, over the working
// directory), writes nothing, and tells every mistake it finds, one finding
// per line: "file:line: what it found, and what velt will do with it". Notes
// tell how velt reads each line; the zone lines the clock it runs under; the
// dry run what a run would do now.
#pragma once

#include <string>

#include "check/findings.h"
#include "check/text.h"
#include "util/flavour.h"

namespace velt::check {

// Checks the node in the working directory as the flavour's velt would run
// there at this moment: every part looks at its own piece, also where velt
// would stop before it. binkdUser: the user binkd runs as, who runs
// velt-gate and appends to its journal.
inline constexpr const char* kBinkdUser = "ftn";
CheckResult CheckNode(Flavour flavour, const std::string& binkdUser = kBinkdUser);

}  // namespace velt::check
