/*
 * Handles the command line before any run starts. No arguments hands control back to the caller;
 * otherwise the usage text or the banner is written and an exit code returned, on which the caller
 * ends the process.
 */
#include "run/usage.h"

#include "platform/platform.h"
#include "run/run.h"

namespace velt {

namespace {

bool AsksForHelp(std::string_view argument) {
  return argument == "-h" || argument == "--help" || argument == "-?" || argument == "/?";
}

}  // namespace

std::string UsageText(Flavour flavour) {
#ifdef _WIN32
  // The build picks the branch; the flavour changes the text only in the second one, through the
  // program's name.
  const char* manual = "The manual: doc\\velt.txt and doc\\velt.cfg.txt beside velt.exe, and README.txt.";
  const char* program = "velt.exe";
  (void)flavour;  // one program, velt.exe, whatever its calendar
#else
  const char* manual = "The manual: man velt, man velt.cfg; /usr/share/doc/velt/README.md.";
  const char* program = flavour == Flavour::kOs2 ? "velt-os2" : "velt";
#endif
  const std::string name = program;
  // Entries carry no line ending, as the loop below adds CR LF to each; an empty entry becomes a
  // blank line.
  const char* lines[] = {
      "",
      "Reads the mailer's session history, finds the remote nodes whose sessions",
      "follow each other closer than the minimum pause set for them, creates their",
      "flag files, sends them warning netmails and writes the day's report.",
      "Everything it does is set in velt.cfg in the current directory; it takes",
      "no other arguments.",
      "",
      "  -h, --help, -?, /?   this text",
      "  --version            the banner line",
      "",
      "Companion tools: velt-check (every mistake in the node's directory and a dry",
      "run), velt-histlist (a history file), velt-pktlist (packets),",
      "velt-histbuild (a history file from a description), velt-view (the days'",
      "sessions and pauses as a table and a page), velt-gate (binkd refuses a",
      "link's call inside its minimum pause; Linux only).",
      "",
      "Exit codes: 0 done, nothing written; 1 done, a warning or the report",
      "written; 2 the failure report (or a wrong argument); 3 a file lost; 4 a bad",
      "history file; 11 a required keyword missing or a bad value; 20 no velt.cfg.",
      "",
  };
  std::string text = "Usage: " + name + " [--help | --version]\r\n";
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  text += manual;
  text += "\r\n";
  return text;
}

std::optional<int> AnswerArguments(Flavour flavour, const std::vector<std::string_view>& arguments) {
  // Nothing is not the same as 0: the caller tests whether a value is present, so a code of 0 also
  // ends the process without a run.
  if (arguments.empty()) return std::nullopt;
  // Requests are matched whole and only when alone. "--help --version" therefore falls through to
  // the last case and gives 2, just as an unknown "-x" does.
  if (arguments.size() == 1 && AsksForHelp(arguments[0])) {
    platform::WriteConsoleText(UsageText(flavour));
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    platform::WriteConsoleLine(BannerText(flavour));
    return 0;
  }
  platform::WriteErrorText(UsageText(flavour));
  return 2;
}

}  // namespace velt
