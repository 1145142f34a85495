// velt-view: the node's sessions over the last days and what the minimum
// pauses of velt.cfg make of them, as a table and, with --html, as a page;
// writes nothing but that page.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "config/config.h"
#include "history/reader.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "util/failure.h"
#include "view/page.h"
#include "view/refusals.h"
#include "view/statistics.h"
#include "view/table.h"

namespace {
// Turns a command line into one read-only pass over a node directory. main parses the arguments,
// fixes the page name, enters the directory and hands over to Run. Run reads the configuration,
// which names the history file, and gathers a single ViewData from it; the table, the refusals and
// the page are all made from that one object, so they agree. The working directory is shared
// state: names are looked up against it, so the page name must be settled before the directory
// changes. Failures travel back as return values that become the exit status.
constexpr const char* kHelp = R"(Usage: velt-view [--os2] [--days N] [--html FILE] [DIRECTORY]
Reads the node's velt.cfg and history file in DIRECTORY (default: the
working directory) with velt's own reader, rules and analysis, and prints a
table over the last N days up to the report day (DAY: of velt.cfg), one row
per node, the nodes with events first:

  min        the node's minimum pause in seconds, and under rule the
             ASSHOLE: line that sets it (the last one that matches)
  DD/MM      its sessions on each day
  day        its events on the report day: the ones velt finds there
  events     its events over all the days, at its own minimum
  shortest, median
             its shortest and its median pause, in seconds
  at half, at twice
             the events that a minimum of half or of twice its own would
             have given over the days

Each day is the report day velt would see with DAY: set that many days
back. Under the table, the calls that velt-gate refused at binkd's
handshake (its journal velt-gate.log in DIRECTORY), per node and day.
velt-view writes nothing but the page of --html.

  --days N     the number of days, 1 to 366 (default 7)
  --html FILE  also write the view as one HTML page (no script, nothing
               fetched): the report day's sessions on a 24-hour timeline
               with every too-short pause in red, the table, and the events
               per day; written under a temporary name and then renamed
  --os2        use the calendar of velt-os2 (even seconds only)
  --help       this text

Exit status: 0 shown, 1 the node cannot be read (velt.cfg, its required
items or the history file: the line tells what velt would do) or the page
cannot be written, 2 a usage error.
)";

// Hands back the exit status so that main can report and leave in one statement, return
// Usage(...).
int Usage(const std::string& why) {
  std::cerr << "velt-view: " << why << " (see --help)\n";
  return 2;
}

// Writes days only on success, so a refused text leaves the caller's value alone. The limit of
// three characters keeps v at 999 or less, so it cannot overflow: "366" goes 3, 36, 366. Signs and
// blanks are refused, while leading zeros pass: "007" gives 7.
bool ParseDays(const std::string& text, int& days) {
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > velt::view::kMaxDays) return false;
  days = v;
  return true;
}

// A file's bytes; "" for one that cannot be opened.
std::string WholeFile(std::string_view name) {
  std::string bytes;
  velt::platform::File file = velt::platform::OpenForReading(name);
  char block[65536];
  // IsOpen comes first in the condition, so Read is not called on a file that failed to open. Each
  // round appends only the n bytes just read, as the last block is usually shorter than the
  // buffer.
  for (std::size_t n; file.IsOpen() && (n = file.Read(block, sizeof block)) > 0;) bytes.append(block, n);
  return bytes;
}

// Returns 0 or 1 as the exit status. Only a RunStop from reading the configuration is handled
// here; running out of memory passes through to main.
int Run(velt::Flavour flavour, int days, const std::string& page) {
  velt::Settings settings;
  try {
    settings = velt::ReadConfiguration();
  } catch (const velt::RunStop& stop) {
    if (stop.kind == velt::RunStop::Kind::kFailLine) {
      // The code in the message is the one velt would end with; this tool itself returns 1.
      std::cerr << "velt-view: velt.cfg: velt stops with '" << stop.text << "', exit code " << velt::ProcessExitCode(stop.exitCode)
                << "\n";
    } else {
      std::cerr << "velt-view: velt.cfg: " << stop.text << ": velt stops with the failure report, exit code "
                << velt::ProcessExitCode(stop.exitCode) << "\n";
    }
    return 1;
  }
  // Kept as the raw bytes of velt.cfg, because the file is opened by them; only the messages
  // convert it to UTF-8.
  const std::string path(settings.path.view());
  velt::HistoryReader reader;
  if (velt::OpenHistory(reader, path, settings.historyFormat) == velt::HistoryFormat::kNone) {
    if (reader.ReadFailed()) std::cout << "Not read to the end: " << velt::view::Cp866ToUtf8(path) << std::endl;
    std::cerr << "velt-view: " << velt::view::Cp866ToUtf8(path)
              << ": velt stops with 'Result: FAIL - bad history file', exit code 4\n";
    return 1;
  }
  const velt::view::ViewData view = velt::view::GatherView(flavour, reader, settings.offenderRules, settings.day,
                                                           days, velt::NowEpochSeconds(flavour));
  // Asked after GatherView has used the reader and before CloseHistory; the answer is needed twice
  // further down.
  const bool readToTheEnd = !reader.ReadFailed();
  velt::CloseHistory(reader);
  velt::view::WriteTableText(view, path, std::cout);
  // As velt says it: the view holds only the sessions before the failed read.
  if (!readToTheEnd) {
    std::cout << "Not read to the end: " << velt::view::Cp866ToUtf8(path) << "\n";
    std::cerr << "velt-view: " << velt::view::Cp866ToUtf8(path)
              << ": a read failed before the end of the file: the view holds only the sessions before it\n";
  }
  // velt-gate's journal, where binkd runs it for this node: a missing one reads as empty.
  const std::vector<velt::view::NodeRefusals> refusals =
      velt::view::CountRefusals(WholeFile(velt::view::kGateJournal), view);
  std::cout << velt::view::RefusalsText(refusals, view);
  std::cout.flush();
  if (!page.empty()) {
    const velt::view::PageTexts texts{std::string(settings.origin.view()), std::string(settings.fromAddress.view()),
                                      path, velt::view::RefusalsHtml(refusals, view)};
    std::string reason;
    if (!velt::platform::WriteArgumentFileWhole(page, velt::view::PageHtml(view, texts), &reason)) {
      std::cerr << "velt-view: cannot write the page " << page << " (" << reason << ")\n";
      return 1;
    }
  }
  // After a failed read the table and the page still come out with what was gathered, but the
  // status is 1 so that a script notices.
  return readToTheEnd ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = velt::platform::CommandLineArguments(argc, argv);
  velt::platform::UseUtf8Console();
  velt::Flavour flavour = velt::Flavour::kW32;
  int days = velt::view::kDefaultDays;
  std::string directory, page;
  bool haveDirectory = false, havePage = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (a == "--os2") {
      flavour = velt::Flavour::kOs2;
    } else if (a == "--days") {
      if (i + 1 >= args.size()) return Usage("--days needs a number");
      // The ++i inside the call has taken effect by the time the message is built, so args[i] is
      // the refused value.
      if (!ParseDays(args[++i], days)) return Usage("not a number of days from 1 to 366: " + args[i]);
    } else if (a == "--html") {
      // An empty name is refused here because Run takes an empty page to mean that none was asked
      // for.
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage("--html needs a file name");
      page = args[++i];
      havePage = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (haveDirectory) {
      return Usage("one node directory at a time");
    } else {
      directory = a;
      haveDirectory = true;
    }
  }
  if (havePage) {
    // Must come before EnterArgumentDirectory. With --html out.html and a node directory given,
    // the page belongs where the user started the tool, not among the node's files.
    const std::string absolute = velt::platform::ArgumentAbsoluteName(page);
    if (absolute.empty()) {
      std::cerr << "velt-view: cannot tell where the page " << page << " goes\n";
      return 1;
    }
    page = absolute;
  }
  if (haveDirectory && !velt::platform::EnterArgumentDirectory(directory)) {
    std::cerr << "velt-view: cannot enter " << directory << "\n";
    return 2;
  }
  try {
    return Run(flavour, days, page);
  } catch (const std::bad_alloc&) {
    std::cerr << "velt-view: out of memory\n";
    return 1;
  }
}
