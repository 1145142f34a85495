// velt-check: shows every mistake in a node's directory and what velt would
// do there now; writes nothing.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "node_check.h"

namespace {
constexpr const char* kHelp = R"(Usage: velt-check [--os2] [DIRECTORY]
Reads the node's velt.cfg, history file and templates in DIRECTORY (default:
the working directory) exactly as velt would, writes nothing, and reports one
finding per line:

  file:line: what it found, and what velt will do with it

Lines with "note:" tell how velt reads the node's files; lines that begin
"dry run:" tell what velt would do if it ran there now (events, flag files,
warnings, the report), as velt's own code finds it.

  --os2    check as velt-os2 runs (its calendar and its packet-name test)
  --help   this text

Exit status: 0 nothing needs fixing, 1 at least one finding, 2 a usage error.
)";
}  // namespace

// Arguments are handled from left to right, so --help after an unknown option is not reached and
// the exit code is 2.
int main(int argc, char** argv) {
  velt::Flavour flavour = velt::Flavour::kW32;
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (a == "--os2") {
      flavour = velt::Flavour::kOs2;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" has size 1, passes the option test and is taken as a directory name.
      std::cerr << "velt-check: unknown option " << a << " (see --help)\n";
      return 2;
    } else if (!directory.empty()) {
      std::cerr << "velt-check: one node directory at a time (see --help)\n";
      return 2;
    } else {
      directory = a;
    }
  }
  if (!directory.empty()) {
    std::error_code ec;
    // CheckNode is given only the flavour, no path, so the working directory must be the node's
    // before it runs. The error_code overload reports a failure through ec instead of throwing,
    // which lets main return 2.
    std::filesystem::current_path(directory, ec);
    if (ec) {
      std::cerr << "velt-check: cannot enter " << directory << ": " << ec.message() << "\n";
      return 2;
    }
  }
  velt::check::CheckResult result = velt::check::CheckNode(flavour);
  velt::check::WriteResult(result, std::cout);
  std::cout.flush();
  // The count is reduced to 0 or 1: three findings also exit with 1, which keeps 2 free for usage
  // errors.
  return result.findings == 0 ? 0 : 1;
}
