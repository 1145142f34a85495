// Report templates from arbitrary bytes over a fixed event list. Every output
// line keeps the length of the template line it comes from (a line never
// grows), and outside the @-fields its bytes are the template's bytes.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "report/templates.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const velt::EventList& Events() {
  static const velt::EventList events = [] {
    constexpr velt::EpochSeconds k9h = 1797897600 + 32400;  // 2026-12-22 09:00:00
    velt::EventList list;
    list.push_back({{2, 5020, 1234, 0}, {k9h, 60}, {k9h + 70, 50}, 10, 60});
    list.push_back({{-32768, -1, -1, -1}, {INT32_MAX, 11}, {INT32_MIN, 60}, INT32_MIN, INT32_MAX});
    list.push_back({{32767, 32767, 32767, 32767}, {0, -1}, {-1, INT32_MIN}, -1, 0});
    return list;
  }();
  return events;
}

// Which columns of a template line belong to @-fields: the "@", the letter
// after it and the run of that letter that follows.
std::vector<bool> FieldColumns(std::string_view line) {
  std::vector<bool> field(line.size(), false);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '@') continue;
    field[i] = true;
    if (i + 1 >= line.size()) break;
    field[i + 1] = true;
    std::size_t j = i + 2;
    while (j < line.size() && line[j] == line[i + 1]) field[j++] = true;
    i = j - 1;
  }
  return field;
}

void CheckLine(std::string_view templateLine, const velt::ShortText& out) {
  Check(out.size() <= 255);
  Check(out.size() == templateLine.size());
  const std::vector<bool> field = FieldColumns(templateLine);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!field[i]) Check(out[i] == static_cast<std::uint8_t>(templateLine[i]));
  }
}

// The template lines in the order in which a run hands them out.
std::vector<std::string> ExpectedSources(std::string_view bytes, std::size_t eventLines) {
  velt::platform::TextReader r = velt::platform::TextReader::FromMemory(bytes);
  std::vector<std::string> sources;
  for (;;) {
    std::string line = r.ReadLine();
    if (line == velt::kSeparatorLine) break;
    sources.push_back(line);
    if (r.AtEnd()) return sources;
  }
  const std::string eventLine = r.ReadLine();
  sources.insert(sources.end(), eventLines, eventLine);
  r.ReadLine();
  do {
    sources.push_back(r.ReadLine());
  } while (!r.AtEnd());
  return sources;
}

void RunOnce(std::string_view bytes, std::span<const velt::ReconnectEvent> shown) {
  const velt::HeaderValues values{"22/12/2026", 3, -2147483647 - 1};
  std::vector<velt::ShortText> out;
  velt::platform::TextReader reader = velt::platform::TextReader::FromMemory(bytes);
  velt::RunTemplateReader(reader, velt::Flavour::kW32, values, shown,
                          [&out](const velt::ShortText& line) { out.push_back(line); });
  const std::vector<std::string> sources = ExpectedSources(bytes, shown.size());
  Check(out.size() == sources.size());
  for (std::size_t i = 0; i < out.size(); ++i) CheckLine(sources[i], out[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RunOnce(bytes, Events());
  RunOnce(bytes, std::span(Events()).first(1));
  return 0;
}
