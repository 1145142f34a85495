// Node address texts from arbitrary bytes: a parsed address reads back from
// its own text form, and a bad part is always the conversion error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fido/address.h"
#include "util/failure.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckStop(const velt::RunStop& stop) {
  Check(stop.kind == velt::RunStop::Kind::kConvertError && stop.exitCode == velt::ExitCode::kFailureReport);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velt::ShortText text(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const velt::NodeAddress a = velt::ParseNodeAddress(text);
    const velt::ShortText formatted = velt::FormatNodeAddress(a);
    Check(velt::ParseNodeAddress(formatted) == a);
    Check(velt::AddressMatches(a, a));
    Check(velt::AddressMatches({-1, -1, -1, -1}, a));
  } catch (const velt::RunStop& stop) {
    CheckStop(stop);
  }
  // The same bytes as the value of an ADDRESS: line.
  velt::AkaTable table;
  try {
    velt::AddAkaLine(table, text);
    Check(table.entries.size() == 1);
    const velt::AkaRule& rule = table.entries.front();
    Check(velt::SelectOwnAddress(table, rule.destinationPattern, {}) == rule.ownAddress);
  } catch (const velt::RunStop& stop) {
    CheckStop(stop);
    Check(table.entries.empty());
  }
  return 0;
}
