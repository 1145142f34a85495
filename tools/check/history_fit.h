// Whether a history file's records fit the format velt.cfg names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "history/formats.h"

namespace velt::check {

struct Fit {
  HistorySource source = HistorySource::kAuto;
  HistoryFormat format = HistoryFormat::kNone;  // as the reader takes the file; kNone: not recognised
  bool sizeFits = false;                        // the size after the leading words is whole records
  std::uint64_t records = 0;                    // looked at: the first MiB's
  std::uint64_t badRecords = 0, badAddresses = 0, badStatuses = 0, badDates = 0;
  std::string impossibleAddress;  // the first of them
  bool Fits() const;
  // "the file's size is no whole number of records, 118 of the first 120 records hold ..."
  std::string Evidence() const;
};

// The first MiB of the file ("" when it cannot be read).
std::string SampleOf(std::string_view name);
// The sample read as velt reads it with HISTORY_FORMAT: of that source;
// nowCount: the clock now, as a count of the file's kind.
Fit FitOf(std::string_view sample, std::uint64_t fileSize, HistorySource source, std::int64_t nowCount);
const char* FormatWordOf(HistorySource source);

}  // namespace velt::check
