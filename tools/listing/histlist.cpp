// velt-histlist: lists a mailer history file's records as text, so that the
// sysop sees what velt sees in it.
#include <iostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "listing/history_listing.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace {
// Printed unchanged to standard output by --help. Its option list and exit codes describe what
// main does, so the two have to change together.
constexpr const char* kHelp = R"(Usage: velt-histlist [--day N] [--os2] [--taken] [--format WORDS] HISTORY
       velt-histlist [--day N] [--os2] [--taken] [--format WORDS] --cfg [VELT.CFG]
Lists the records of a mailer history file (the file that PATH: names in
velt.cfg) the way velt reads them: one line per record with the remote
address, the start and the end of the session as local date and time, its
duration in seconds, its session type (100-byte records) or flags (64-byte
records), and whether the report day of the given DAY: takes it; a taken
session that the node calls again that day shows the pause to that next
session ("pause 600 s to #7"), as velt's analysis takes it.

  HISTORY      the history file, named as on any command line of the system
  --cfg FILE   take PATH:, DAY: and HISTORY_FORMAT: from a velt
               configuration file, read by velt's own rules (default
               velt.cfg in this directory); PATH: is then taken relative to
               this directory, as velt does
  --format WORDS
               what the file is, as the value of HISTORY_FORMAT: names it:
               AUTO (the default: recognised by its leading words),
               FDINHIST or BINLOG (binkd's histories), each optionally
               followed by LOCAL (the default) or UTC, as one argument
               ("--format 'binlog local'"); overrides --cfg's
  --day N      the DAY: value: 0 today (default), 1 yesterday, ...; taken
               modulo 256 like DAY: ("$" hex allowed); overrides --cfg's
  --os2        use the calendar of velt-os2 (even seconds only)
  --taken      list only the records that are taken
  --help       this text

Records are taken when they start in the report day (from 00:00:00 of the
day DAY: days before today up to and including 00:00:00 of the next day)
and, in 100-byte files, their type is none of 2, 6, 10, 14, or, in 64-byte
files, their flags are above 0 and odd; every fdinhist record is a session,
binlog records only with status 2 (an incoming session that succeeded). A
trailing piece shorter than a record is not listed; velt ignores it too.
Times are shown as velt shows them: the counts of seconds in the mailer's
own formats are local times, no time zone; binkd's UTC counts are turned
into local time by the time-zone rules at each instant (TZ), and the pause
between two such sessions is taken from their UTC counts (true seconds,
across a daylight-saving change too).

Exit status: 0 listed, 1 the file cannot be read or is no history file
velt recognises (velt then ends with exit code 4), 2 bad arguments.
)";

// Returns the exit code as well as printing the reason, so that main can leave with a single
// return statement.
int Usage(const std::string& why) {
  std::cerr << "velt-histlist: " << why << " (see --help)\n";
  return 2;
}
}  // namespace

// Reads all arguments into local variables first and builds the options afterwards. That order
// lets --day and --format override the configuration file wherever they stand on the command line.
int main(int argc, char** argv) {
  using namespace velt::histlist;
  const std::vector<std::string> args = velt::platform::CommandLineArguments(argc, argv);
  // Done before the first output, so that help and argument errors are covered too.
  velt::platform::UseUtf8Console();
  Options options;
  // The have flags keep "--day 0" apart from no --day at all; only in the second case may the
  // configuration file's DAY: stand.
  bool haveDay = false, useConfig = false, os2 = false, takenOnly = false, haveFormat = false;
  velt::HistoryFormatSetting format;
  std::uint8_t day = 0;
  std::string file;
  bool haveFile = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Ends the run at once, so arguments after it are not checked, while a bad one before it has
    // already returned 2.
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--day") {
      // The bound is tested before the index moves. The next argument is then the value, whatever
      // character it starts with.
      if (i + 1 >= args.size()) return Usage("--day needs a number");
      if (!ParseDay(args[++i], day)) return Usage("not a DAY: number: " + args[i]);
      haveDay = true;
    } else if (a == "--format") {
      if (i + 1 >= args.size()) return Usage("--format needs a value");
      auto parsed = velt::ParseHistoryFormat(args[++i]);
      if (!parsed) return Usage("not a HISTORY_FORMAT: value: " + args[i]);
      format = *parsed;
      haveFormat = true;
    } else if (a == "--os2") {
      os2 = true;
    } else if (a == "--taken") {
      takenOnly = true;
    } else if (a == "--cfg") {
      useConfig = true;
      // The name after --cfg is optional. In "--cfg --taken" the next word starts with a dash, so
      // it stays an option and velt.cfg is read. An empty argument has the zero character at [0]
      // and counts as a name.
      if (i + 1 < args.size() && args[i + 1][0] != '-') {
        file = args[++i];
        haveFile = true;
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" and an empty argument do not come here; they are treated as file names.
      return Usage("unknown option " + a);
    } else {
      if (haveFile) return Usage("one history file at a time");
      file = a;
      haveFile = true;
    }
  }
  try {
    if (useConfig) {
      // Replaces the whole options object, so whatever the command line sets must be applied after
      // this.
      options = OptionsFromConfig(haveFile ? file : "velt.cfg");
    } else {
      // Can be tested only here, since --cfg may come after every other argument.
      if (!haveFile) return Usage("expected a history file or --cfg");
      options.path = file;
      options.nameFromCommandLine = true;
    }
    // With DAY: 0 in the file and "--day 1" given, the listing uses 1.
    if (haveDay) options.day = day;
    if (haveFormat) options.historyFormat = format;
    // OptionsFromConfig leaves the calendar and the filter at their defaults, so these two are set
    // without a have flag.
    options.flavour = os2 ? velt::Flavour::kOs2 : velt::Flavour::kW32;
    options.takenOnly = takenOnly;
    ListHistory(options, std::cout);
  } catch (const ListError& e) {
    // Pushes out the part of the listing already written, so that it appears before the error
    // message.
    std::cout.flush();
    std::cerr << "velt-histlist: " << e.what() << "\n";
    return 1;
  }
  // A stream that has failed by now, for instance on a full disk, turns the exit code into 1.
  return std::cout ? 0 : 1;
}
