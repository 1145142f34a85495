// A mailer history file listed as text, record by record, the way velt reads
// it: the format recognised by its leading words (or binkd's fdinhist or
// binlog, as HISTORY_FORMAT: names them), every whole record decoded into the
// common layout with its start on the local clock, and for each one whether
// the report day of a given DAY: value takes it and why not; a taken session
// shows the pause to the node's next taken one as velt's analysis takes it
// (with UTC counts from the counts, true seconds). A trailing piece shorter
// than a record is not a record (the mailer may be writing it right now) and
// is only mentioned.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "history/reader.h"
#include "util/flavour.h"

namespace velt::histlist {

struct Options {
  std::string path;              // a file name as PATH: gives it ("\" works too)
  bool nameFromCommandLine = false;  // path is the system's own name instead (see
                                     // platform::OpenArgumentForReading)
  std::uint8_t day = 0;          // the DAY: value, already taken modulo 256
  Flavour flavour = Flavour::kW32;  // the calendar of velt (w32) or velt-os2
  bool takenOnly = false;        // list only the records that DAY: takes
  HistoryFormatSetting historyFormat;  // HISTORY_FORMAT:
};

struct ListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Summary {
  HistoryFormat format = HistoryFormat::kNone;
  std::size_t records = 0;       // whole records in the file
  std::size_t taken = 0;         // of them, taken for the report day
  std::size_t trailingBytes = 0; // a piece shorter than a record at the end
};

// The DAY: value as velt converts it (decimal or "$" hex, modulo 256);
// nothing when the text is no valid number.
bool ParseDay(const std::string& text, std::uint8_t& day);

// Takes PATH:, DAY: and HISTORY_FORMAT: from a configuration file by velt's
// own line rules; the configuration file is named as on the command line.
// Throws ListError when the file cannot be read, a DAY: is no number or the
// HISTORY_FORMAT: value fails velt's check.
Options OptionsFromConfig(const std::string& configFile);

// Writes the listing. Throws ListError when the file cannot be opened or its
// format is not recognised (velt then ends with exit code 4).
Summary ListHistory(const Options& options, std::ostream& out);

}  // namespace velt::histlist
