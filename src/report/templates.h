// Report templates: a text file in three sections split by a separator line.
//
//   header lines            (fields A, B, C)
//   <----...---->           78 characters exactly
//   the event line          (fields D to I), once per event shown
//   one more line           dropped, where the second separator belongs
//   footer lines            (fields A, B, C), at least one line
//
// A field is "@", its letter and the run of that letter after it; the value
// is put in from the "@" column, cut to the field's width, so a line never
// grows. A: date of the first session taken; B: event count; C: reportTime;
// D..I: the six texts of the event. Any other letter stays blank.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "history/events.h"
#include "history/store.h"
#include "util/flavour.h"
#include "util/short_text.h"

namespace velt {

inline constexpr std::string_view kSeparatorLine =
    "<---------------------------------------------------------------------------->";

struct TemplateField {
  std::size_t startColumn;
  std::size_t endColumn;
  std::uint8_t letter;
};

// At most 19 fields per line; those beyond are blanked and not filled.
struct FieldTable {
  static constexpr std::size_t kCapacity = 19;
  std::vector<TemplateField> fields;
};

ShortText ScanFields(const ShortText& line, FieldTable& table);
ShortText PutField(const FieldTable& table, std::size_t n, const ShortText& value, ShortText line);

using LineSink = std::function<void(const ShortText& line)>;

namespace platform {
class TextReader;
}

// The sections of a template as a run reads them: header lines up to the
// first separator line (without one, the whole file), the separator, the
// event line, the line where the second separator belongs (dropped,
// whatever it holds), then footer lines up to the end, at least one. Each
// line comes with its number; past the end of the text a run reads empty
// lines, which come with inText false.
enum class TemplateSection { kHeader, kSeparator, kEventLine, kDropped, kFooter };
using TemplateLineHandler =
    std::function<void(int lineNumber, TemplateSection section, const ShortText& line, bool inText)>;
void WalkTemplate(platform::TextReader& reader, const TemplateLineHandler& each);

// The values a template run shows in header and footer.
struct HeaderValues {
  ShortText date;  // A
  std::int32_t eventCount;  // B
  std::int32_t reportTime;  // C
};

// Runs a template from a reader: the event line once for every event shown
// (a warning shows its one event, the report all of the run's), the times in
// the flavour's calendar. Every output line goes to `sink`.
void RunTemplateReader(platform::TextReader& reader, Flavour flavour, const HeaderValues& values,
                       std::span<const ReconnectEvent> shown, const LineSink& sink);

// What a template run reads of the day besides the events it shows.
struct ReportFacts {
  Flavour flavour;
  const SessionRecord* firstSession;  // A: its date; none: no session was taken
  std::uint8_t day;                   // A without a session: the report day (DAY:)
  std::int32_t eventCount;    // B
  std::int32_t reportTime;    // C: REPORT_TIME:, or a warned node's minimum pause
};

// The header values at this moment: A from the first session taken, or the
// report day as the report-day test sees it now when none was.
HeaderValues HeaderValuesNow(const ReportFacts& facts);

// Runs the template file over the facts; the header values are taken when
// the file has been opened, before its first line is read.
void RunTemplate(std::string_view templateName, const ReportFacts& facts,
                 std::span<const ReconnectEvent> shown, const LineSink& sink);

}  // namespace velt
