// The findings of velt-check: every part of the check feeds one sink, and
// the sink prints them sorted by file and line, whatever the order in which
// the parts found them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velt::check {

struct Finding {
  enum class Kind {
    kZone,     // the zone and the clock velt-check runs under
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
  std::vector<Finding> items;  // the zone, then by file and line, then the dry run
  int findings = 0;            // items of kind kFinding
  int dryRunExitCode = 0;      // the exit code the dry run ends with
};

// The one sink of the parts.
class Findings {
 public:
  void Find(const std::string& file, int line, const std::string& text) {
    items_.push_back({file, line, text, Finding::Kind::kFinding});
  }
  void Note(const std::string& file, int line, const std::string& text) {
    items_.push_back({file, line, text, Finding::Kind::kNote});
  }
  void Zone(const std::string& text) { items_.push_back({"", 0, text, Finding::Kind::kZone}); }
  void DryRun(const std::string& text) { items_.push_back({"", 0, text, Finding::Kind::kDryRun}); }
  void SetDryRunExitCode(int code) { dryRunExitCode_ = code; }
  int FindingCount() const {
    int n = 0;
    for (const Finding& f : items_) n += f.kind == Finding::Kind::kFinding ? 1 : 0;
    return n;
  }

  // The zone lines first, then velt.cfg, then the other files by name, each
  // by line (a whole file's items before its lines), then the dry run; items
  // of one place keep the order in which they were found.
  CheckResult Sorted() const;

 private:
  std::vector<Finding> items_;
  int dryRunExitCode_ = 0;
};

// "file:line: text", "file: text", "file:line: note: text" for a note,
// "zone: text" and "dry run: text".
std::string FormatFinding(const Finding& finding);
void WriteResult(const CheckResult& result, std::ostream& out);

}  // namespace velt::check
