// velt-check: reads a node's velt.cfg, history file and templates exactly as
// velt would (velt's own reader, parser and checks, over the working
// directory), writes nothing, and tells every mistake it finds, one finding
// per line: "file:line: what it found, and what velt will do with it". Notes
// tell how velt reads each line and what a run would do now (the dry run).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "util/flavour.h"

namespace velt::check {

struct Finding {
  enum class Kind {
    kFinding,  // something to fix
    kNote,     // how velt reads it, nothing to fix
    kDryRun,   // what velt would do now
  };
  std::string file;  // as velt names it: "velt.cfg", the PATH: value, "netmail.tpl"
  int line = 0;      // 0: the whole file
  std::string text;
  Kind kind = Kind::kFinding;
};

struct CheckResult {
  std::vector<Finding> items;
  int findings = 0;  // items of kind kFinding
  int dryRunExitCode = 0;  // the exit code the dry run ends with
};

// Checks the node in the working directory as the flavour's velt would run
// there at this moment.
CheckResult CheckNode(Flavour flavour);

// "file:line: text", "file: text", "file:line: note: text" for a note, and
// "dry run: text".
std::string FormatFinding(const Finding& finding);
void WriteResult(const CheckResult& result, std::ostream& out);

// ---- helpers shared with the tests ---------------------------------------------

// The known keyword nearest to a word (by edit distance, ASCII case ignored).
std::string NearestKeyword(const std::string& word);
// Bytes that form UTF-8 sequences of two or more bytes and no byte >= 0x80
// outside them: text written as UTF-8 where code page 866 is expected.
bool LooksLikeUtf8(std::string_view bytes);
// A byte string for a message: tabs as <TAB>, other control bytes as <0xNN>,
// code page 866 shown as UTF-8.
std::string Shown(std::string_view bytes);

}  // namespace velt::check
