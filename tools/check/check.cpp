// velt-check: shows every mistake in a node's directory and what velt would
// do there now; writes nothing.
#include <iostream>
#include <string>
#include <vector>

#include "check/node_check.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace {
constexpr const char* kHelp = R"(Usage: velt-check [--os2] [--binkd-user USER] [DIRECTORY]
Reads the node's velt.cfg, history file and templates in DIRECTORY (default:
the working directory) exactly as velt would, writes nothing, and reports one
finding per line:

  file:line: what it found, and what velt will do with it

Lines with "note:" tell how velt reads the node's files; lines that begin
"dry run:" tell what velt would do if it ran there now (events, flag files,
warnings, the report), as velt's own code finds it.

  --os2    check as velt-os2 runs (its calendar and its packet-name test)
  --binkd-user USER
           the user binkd runs as (default ftn), who must be able to append
           to velt-gate's journal velt-gate.log when velt.cfg has a GATE: line
  --help   this text

Exit status: 0 nothing needs fixing, 1 at least one finding, 2 a usage error.
)";
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = velt::platform::CommandLineArguments(argc, argv);
  velt::platform::UseUtf8Console();
  velt::Flavour flavour = velt::Flavour::kW32;
  std::string directory;
  bool haveDirectory = false;
  std::string binkdUser = velt::check::kBinkdUser;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (a == "--os2") {
      flavour = velt::Flavour::kOs2;
    } else if (a == "--binkd-user") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::cerr << "velt-check: --binkd-user needs a user name (see --help)\n";
        return 2;
      }
      binkdUser = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "velt-check: unknown option " << a << " (see --help)\n";
      return 2;
    } else if (haveDirectory) {
      std::cerr << "velt-check: one node directory at a time (see --help)\n";
      return 2;
    } else {
      directory = a;
      haveDirectory = true;
    }
  }
  if (haveDirectory && !velt::platform::EnterArgumentDirectory(directory)) {
    std::cerr << "velt-check: cannot enter " << directory << "\n";
    return 2;
  }
  velt::check::CheckResult result = velt::check::CheckNode(flavour, binkdUser);
  velt::check::WriteResult(result, std::cout);
  std::cout.flush();
  return result.findings == 0 ? 0 : 1;
}
