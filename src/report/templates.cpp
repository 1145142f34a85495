#include "report/templates.h"

#include "platform/platform.h"
#include "run/state.h"
#include "util/datetime.h"

namespace velt {
namespace {

enum class Section { kHeaderFooter, kEventLine };

ShortText ValueFor(std::uint8_t letter, Section section, const HeaderValues& values,
                   const ReconnectEvent* event, bool& fills) {
  fills = true;
  if (section == Section::kHeaderFooter) {
    switch (letter) {
      case 'A': return values.date;
      case 'B': return IntToText(values.eventCount);
      case 'C': return IntToText(values.reportTime);
      default: break;
    }
  } else if (event) {
    switch (letter) {
      case 'D': return event->AddressText;
      case 'E': return event->StartText;
      case 'F': return event->EndText;
      case 'G': return event->NextStartText;
      case 'H': return event->NextEndText;
      case 'I': return event->PauseText;
      default: break;
    }
  }
  fills = false;
  return {};
}

ShortText FillLine(const ShortText& line, Section section, const HeaderValues& values,
                   const ReconnectEvent* event) {
  FieldTable table;
  ShortText out = ScanFields(line, table);
  for (std::size_t n = 1; n <= table.fields.size(); ++n) {
    bool fills;
    ShortText value = ValueFor(table.fields[n - 1].letter, section, values, event, fills);
    if (fills) out = PutField(table, n, value, out);
  }
  return out;
}

}  // namespace

ShortText ScanFields(const ShortText& line, FieldTable& table) {
  table.fields.clear();
  ShortText out = line;
  const std::size_t len = out.size();
  for (std::size_t i = 1; i <= len; ++i) {
    if (out.At(i) != '@') continue;
    // An "@" in the last column has no letter: blanked, and it takes no value.
    std::uint8_t letter = i < len ? out.At(i + 1) : 0;
    std::size_t end = i;
    out.Set(i, ' ');
    if (i < len) {
      out.Set(i + 1, ' ');
      end = i + 1;
      for (std::size_t j = i + 2; j <= len && out.At(j) == letter; ++j) {
        out.Set(j, ' ');
        end = j;
      }
    }
    if (table.fields.size() < FieldTable::kCapacity) table.fields.push_back({i, end, letter});
    i = end;  // the columns up to the field's end are blank now
  }
  return out;
}

ShortText PutField(const FieldTable& table, std::size_t n, const ShortText& value, ShortText line) {
  if (n < 1 || n > table.fields.size()) return line;
  const TemplateField& f = table.fields[n - 1];
  for (std::size_t k = 0; k < value.size() && f.startColumn + k <= f.endColumn; ++k) {
    if (f.startColumn + k > line.size()) break;
    line.Set(f.startColumn + k, value[k]);
  }
  return line;
}

void RunTemplateWith(std::string_view templateName, const HeaderValues& values,
                     const ReconnectEvent* event, const EventList& events, const LineSink& sink) {
  platform::TextReader reader(templateName);
  if (!reader.IsOpen()) return;  // a template that cannot be opened gives no line
  RunTemplateReader(reader, values, event, events, sink);
}

void RunTemplateReader(platform::TextReader& reader, const HeaderValues& values,
                       const ReconnectEvent* event, const EventList& events, const LineSink& sink) {
  // Header, up to the first separator line; without one, the whole file.
  for (;;) {
    ShortText line(reader.ReadLine());
    if (line == kSeparatorLine) break;
    sink(FillLine(line, Section::kHeaderFooter, values, nullptr));
    if (reader.AtEnd()) return;
  }
  ShortText eventLine(reader.ReadLine());
  if (event) {
    sink(FillLine(eventLine, Section::kEventLine, values, event));
  } else {
    for (const ReconnectEvent& e : events) sink(FillLine(eventLine, Section::kEventLine, values, &e));
  }
  reader.ReadLine();  // where the second separator belongs
  do {
    sink(FillLine(ShortText(reader.ReadLine()), Section::kHeaderFooter, values, nullptr));
  } while (!reader.AtEnd());
}

HeaderValues CurrentHeaderValues(const RunState& state) {
  HeaderValues v;
  if (const SessionRecord* first = state.store.FirstSession()) {
    v.date = DateText(state.flavour, first->start);
  } else {
    // No session at all: the report day itself, as the report-day test sees it.
    EpochSeconds now = NowEpochSeconds(state.flavour);
    EpochSeconds day = static_cast<EpochSeconds>(
        static_cast<std::int64_t>(MidnightOf(state.flavour, now)) - std::int64_t{state.settings.day} * 86400);
    v.date = DateText(state.flavour, day);
  }
  v.eventCount = state.eventCount;
  v.reportTime = state.settings.reportTime;
  return v;
}

void RunTemplate(const RunState& state, std::string_view templateName, const ReconnectEvent* event,
                 const LineSink& sink) {
  platform::TextReader reader(templateName);
  if (!reader.IsOpen()) return;
  RunTemplateReader(reader, CurrentHeaderValues(state), event, state.eventList, sink);
}

}  // namespace velt
