// velt-histbuild: writes a mailer history file from a text description.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "histbuild/histfile.h"

namespace {
// Printed as it stands, so the syntax and the defaults named here (type 1, flags 1, status 2) must
// be kept in step by hand with Parse and Entry. A closing parenthesis directly followed by a
// double quote would end the literal.
constexpr const char* kHelp = R"(Usage: velt-histbuild DESCRIPTION OUTPUT
Writes a mailer history file (the binary file that VELT reads) from a text
description. DESCRIPTION may be "-" for standard input.

The description has one record per line; "#" starts a comment:
  format 100          records of 100 bytes (the default); or: format 64
  format fdinhist [utc|local]
  format binlog [utc|local]
                      binkd's session histories (HISTORY_FORMAT: FDINHIST or
                      BINLOG): with utc (the default) every START, a local
                      time, is stored as UTC by the time-zone rules (TZ) at
                      that time, as binkd with "tzoff 0" stores it; with
                      local it is stored as it is
  ADDRESS START LENGTH [type=N] [flags=N] [status=N]

  ADDRESS  zone:net/node or zone:net/node.point, for example 2:5020/1234.5;
           anything after the last number is an error
  START    2026-12-22T10:00:00   an absolute local date and time
           =1000000000           a count of seconds since 1970 (local)
           T+10:00:00            10:00 today (an offset from today's midnight)
           T-00:00:01            one second before today's midnight
           T-1d08:00:00          08:00 yesterday: the day count moves by whole
                                 days, the time after it is the time of day
           T+1d                  tomorrow's midnight
  LENGTH   the duration in seconds (may be negative), or end=START-form
  type=N   session type of a 100-byte record (default 1; 2, 6, 10 and 14
           are sessions that VELT does not take)
  flags=N  flags of a 64-byte record (default 1; VELT takes odd values > 0)
  status=N status of a binlog record (default 2, an incoming session that
           succeeded, the only kind VELT takes; 1 outgoing, 3 failed)

Example:
  2:5020/1234 T+10:00:00 300
  2:5020/1234 T+10:05:30 120
)";
}  // namespace

int main(int argc, char** argv) {
  // Tested before the argument count, which would otherwise reject a lone --help as a usage error.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  if (argc != 3) {
    std::cerr << "velt-histbuild: expected DESCRIPTION OUTPUT (see --help)\n";
    // Usage errors end with 2; failures to read, parse or write end with 1.
    return 2;
  }
  std::stringstream text;
  if (std::string(argv[1]) == "-") {
    text << std::cin.rdbuf();
  } else {
    // Binary mode passes the bytes on unchanged. CRLF line ends do no harm, as Parse splits at
    // white space and a carriage return counts as that.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "velt-histbuild: cannot read " << argv[1] << "\n";
      return 1;
    }
    // An empty file sets the fail bit of text, which does not matter because just str() is used
    // afterwards; the result is a file with a header and no records.
    text << in.rdbuf();
  }
  try {
    // Parsed before the output is opened, so that a bad description leaves an existing output file
    // untouched. Midnight is read once, which gives all T forms in the description the same day.
    auto description = velt::histfile::Parse(text.str(), velt::histfile::TodayMidnight());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    std::string bytes = velt::histfile::Encode(description);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, since the stream stays failed through the write.
    if (!out) {
      std::cerr << "velt-histbuild: cannot write " << argv[2] << "\n";
      return 1;
    }
  } catch (const velt::histfile::DescriptionError& e) {
    // The exception text already starts with the line number, so the description's name goes
    // before it.
    std::cerr << "velt-histbuild: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
