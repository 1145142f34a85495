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
// grows. A: date of the first stored session; B: event count; C: reportTime;
// D..I: the six texts of the event. Any other letter stays blank.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "analysis/events.h"
#include "util/short_text.h"

namespace velt {

struct RunState;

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

// The values a template run shows in header and footer.
struct HeaderValues {
  ShortText date;  // A
  std::int32_t eventCount;  // B
  std::int32_t reportTime;  // C
};

// Runs a template: with `event` the event line shows that one event,
// otherwise every event of `events`. Every output line goes to `sink`.
void RunTemplateWith(std::string_view templateName, const HeaderValues& values,
                     const ReconnectEvent* event, const EventList& events, const LineSink& sink);

namespace platform {
class TextReader;
}
void RunTemplateReader(platform::TextReader& reader, const HeaderValues& values,
                       const ReconnectEvent* event, const EventList& events, const LineSink& sink);

// The header values of the run at this moment.
HeaderValues CurrentHeaderValues(const RunState& state);

// The same over the run's state: A from the first stored session (or the
// report day when the store is empty), B from EventCount, C from reportTime.
void RunTemplate(const RunState& state, std::string_view templateName, const ReconnectEvent* event,
                 const LineSink& sink);

}  // namespace velt
