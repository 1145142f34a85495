/*
 * Gathers each format struct's constants and functions into a constant table, looked up by format.
 */
#include "history/formats.h"

namespace velt {
namespace {

template <typename F>
constexpr FormatTable MakeTable() {
  // Values match FormatTable's members by position, so both orders must change together.
  return {F::kFormat, F::kName, F::kRecordSize, F::kHeaderSize, F::kBinkd, &F::EncodeHeader, &F::Decode, &F::Encode,
          &F::Test};
}

constexpr FormatTable kNoFormat{};
constexpr FormatTable kTables[] = {MakeTable<Hist100>(), MakeTable<Hist64>(), MakeTable<FdInHist>(),
                                   MakeTable<Binlog>()};

}  // namespace

const FormatTable& TableOf(HistoryFormat format) {
  for (const FormatTable& t : kTables) {
    if (t.format == format) return t;
  }
  // kNone ends here, with null function pointers.
  return kNoFormat;
}

}  // namespace velt
