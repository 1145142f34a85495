// What velt's command line asks for. velt takes everything from velt.cfg, so
// an argument is only ever a request for help or for the version, or a
// mistake: none of them makes a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/flavour.h"

namespace velt {

// The text of `velt --help`, every line ended by CR LF as the console's.
std::string UsageText(Flavour flavour);

// Answers the arguments after the program's name: nothing for none (then
// the caller runs); otherwise writes the usage text (standard output, or
// standard error for an argument velt does not know) or the banner, and
// gives the exit code: 0 for a request, 2 for anything else.
std::optional<int> AnswerArguments(Flavour flavour, const std::vector<std::string_view>& arguments);

}  // namespace velt
