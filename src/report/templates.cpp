/*
 * Turns a template's text into filled output lines. A walk reads the lines in order and names the
 * section of each; the run on top of it fills header and footer lines from the header values,
 * repeats the event line for the events shown, and hands each result to the sink. Filling takes
 * two steps that share a FieldTable: a scan blanks the field marks and records their columns, then
 * the values are written over those blanks. The scan must come first, because the second step
 * knows a field only by its recorded columns.
 */
#include "report/templates.h"

#include "platform/platform.h"
#include "history/report_day.h"
#include "report/event_texts.h"
#include "util/datetime.h"

namespace velt {
namespace {

// Header and footer take the same letters, so one value covers both here, while TemplateSection
// follows the walk more finely.
enum class Section { kHeaderFooter, kEventLine };

// `fills` tells a letter without a value from a value that happens to be empty. A letter of the
// other section counts as unknown, so "@D" in a header line stays blank.
ShortText ValueFor(std::uint8_t letter, Section section, const HeaderValues& values,
                   const EventTexts* event, bool& fills) {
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
      case 'D': return event->addressText;
      case 'E': return event->startText;
      case 'F': return event->endText;
      case 'G': return event->nextStartText;
      case 'H': return event->nextEndText;
      case 'I': return event->pauseText;
      default: break;
    }
  }
  fills = false;
  return {};
}

ShortText FillLine(const ShortText& line, Section section, const HeaderValues& values,
                   const EventTexts* event) {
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
  // At and Set count columns from 1. In "@BB@C" the first field takes columns 1 to 3 with letter
  // B; the scan goes on at column 4 and finds the second, columns 4 to 5 with letter C.
  for (std::size_t i = 1; i <= len; ++i) {
    if (out.At(i) != '@') continue;
    // An "@" in the last column has no letter: blanked, and it takes no value.
    std::uint8_t letter = i < len ? out.At(i + 1) : 0;
    std::size_t end = i;
    out.Set(i, ' ');
    // Whatever follows the "@" is the letter, even another "@": "@@A" gives one field of columns 1
    // to 2, and the A stays as plain text.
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
  // Values are set from the left: "12345" in a field of four columns becomes "1234", while "7"
  // leaves the scan's three blanks after it.
  for (std::size_t k = 0; k < value.size() && f.startColumn + k <= f.endColumn; ++k) {
    if (f.startColumn + k > line.size()) break;
    line.Set(f.startColumn + k, value[k]);
  }
  return line;
}

void WalkTemplate(platform::TextReader& reader, const TemplateLineHandler& each) {
  int lineNumber = 0;
  auto next = [&](TemplateSection section) {
    // Asked before the read, because afterwards AtEnd speaks of the line that follows.
    const bool inText = !reader.AtEnd();
    const ShortText line(reader.ReadLine());
    each(++lineNumber, section, line, inText);
    return line;
  };
  // Header, up to the first separator line; without one, the whole file.
  for (;;) {
    const bool inText = !reader.AtEnd();
    const ShortText line(reader.ReadLine());
    ++lineNumber;
    if (line == kSeparatorLine) {
      each(lineNumber, TemplateSection::kSeparator, line, inText);
      break;
    }
    each(lineNumber, TemplateSection::kHeader, line, inText);
    // Tested only after the line was handed on, so an empty template still gives one empty header
    // line.
    if (reader.AtEnd()) return;
  }
  // A template that stops at its separator still passes through here: the line reads as empty, and
  // the run puts out one empty line per event.
  next(TemplateSection::kEventLine);
  next(TemplateSection::kDropped);
  do {
    next(TemplateSection::kFooter);
  } while (!reader.AtEnd());
}

void RunTemplateReader(platform::TextReader& reader, Flavour flavour, const HeaderValues& values,
                       std::span<const ReconnectEvent> shown, const LineSink& sink) {
  WalkTemplate(reader, [&](int, TemplateSection section, const ShortText& line, bool) {
    switch (section) {
      case TemplateSection::kHeader:
      case TemplateSection::kFooter:
        sink(FillLine(line, Section::kHeaderFooter, values, nullptr));
        break;
      case TemplateSection::kEventLine:
        for (const ReconnectEvent& e : shown) {
          // The six texts are made afresh per event and lent to FillLine only for that call. With
          // no events shown, the event line gives no output.
          const EventTexts texts = TextsOf(flavour, e);
          sink(FillLine(line, Section::kEventLine, values, &texts));
        }
        break;
      case TemplateSection::kSeparator:
      case TemplateSection::kDropped:
        break;
    }
  });
}

HeaderValues HeaderValuesNow(const ReportFacts& facts) {
  HeaderValues v;
  if (const SessionRecord* first = facts.firstSession) {
    v.date = DateText(facts.flavour, first->start);
  } else {
    const EpochSeconds now = NowEpochSeconds(facts.flavour);
    v.date = DateText(facts.flavour, ReportDayStart(facts.flavour, now, facts.day));
  }
  v.eventCount = facts.eventCount;
  v.reportTime = facts.reportTime;
  return v;
}

void RunTemplate(std::string_view templateName, const ReportFacts& facts,
                 std::span<const ReconnectEvent> shown, const LineSink& sink) {
  platform::TextReader reader(templateName);
  if (!reader.IsOpen()) return;
  RunTemplateReader(reader, facts.flavour, HeaderValuesNow(facts), shown, sink);
}

}  // namespace velt
