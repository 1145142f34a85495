/*
 * Sorted copies the collected items, puts them in print order and counts those of kind kFinding;
 * WriteResult prints one FormatFinding line for each item and closes with a total. That count
 * alone picks the closing line, so a result of notes, zone lines and dry-run lines still ends with
 * "nothing to fix".
 */
#include "check/findings.h"

#include <algorithm>
#include <tuple>

#include "config/config.h"

namespace velt::check {

CheckResult Findings::Sorted() const {
  CheckResult result;
  result.items = items_;
  auto rank = [](const Finding& f) {
    switch (f.kind) {
      case Finding::Kind::kZone: return 0;
      case Finding::Kind::kDryRun: return 3;
      case Finding::Kind::kFinding:
      case Finding::Kind::kNote: break;
    }
    return f.file == kConfigFileName ? 1 : 2;
  };
  std::stable_sort(result.items.begin(), result.items.end(), [&](const Finding& a, const Finding& b) {
    const int ra = rank(a), rb = rank(b);
    // Two items of rank 0, or two of rank 3, compare as equal, and the stable sort then leaves
    // them as they came, which keeps the dry run's lines in run order. Ranks 1 and 2 go on to file
    // and line.
    if (ra != rb || ra == 0 || ra == 3) return ra < rb;
    return std::tie(a.file, a.line) < std::tie(b.file, b.line);
  });
  result.findings = static_cast<int>(std::count_if(result.items.begin(), result.items.end(), [](const Finding& f) {
    return f.kind == Finding::Kind::kFinding;
  }));
  result.dryRunExitCode = dryRunExitCode_;
  return result;
}

std::string FormatFinding(const Finding& f) {
  // Built by appending: GCC 12 warns wrongly (-Wrestrict) on "text" + string.
  std::string out;
  if (f.kind == Finding::Kind::kDryRun || f.kind == Finding::Kind::kZone) {
    out = f.kind == Finding::Kind::kDryRun ? "dry run: " : "zone: ";
    out += f.text;
    return out;
  }
  out = f.file;
  if (f.line > 0) {
    out += ':';
    out += std::to_string(f.line);
  }
  out += f.kind == Finding::Kind::kNote ? ": note: " : ": ";
  out += f.text;
  return out;
}

void WriteResult(const CheckResult& result, std::ostream& out) {
  for (const Finding& f : result.items) out << FormatFinding(f) << "\n";
  if (result.findings == 0) {
    out << "velt-check: nothing to fix\n";
  } else {
    out << "velt-check: " << result.findings << (result.findings == 1 ? " finding\n" : " findings\n");
  }
}

}  // namespace velt::check
