// The templates: each walked through report/'s own section walker, so that
// every line is judged in the section a run reads it in.
#include "check/parts.h"
#include "check/text.h"
#include "platform/platform.h"
#include "report/templates.h"
#include "report/warnings.h"

namespace velt::check {
namespace {

// Walks the file once: faults of a single line are reported during the walk, while counts, fields
// and the separator's place are gathered for the verdict on the whole file afterwards. The texts
// in use and without are pieces of sentences: what the template serves, and what velt writes when
// it gives no line.
void CheckTemplate(const std::string& name, const std::string& use, const std::string& without, Findings& out) {
  const platform::EntryInfo info = platform::InspectEntry(name);
  const std::string shown = Shown(name);
  // The kind is that of the entry the name leads to, so a symbolic link to a regular file goes on
  // to be read.
  if (info.kind != platform::EntryInfo::Kind::kRegularFile) {
    out.Find(shown, 0,
             std::string(info.kind != platform::EntryInfo::Kind::kMissing ? "not a regular file"
                         : info.loop                                      ? "a symbolic link that leads round in a loop"
                                                                          : "missing") +
                 ": the template of " + use + " gives no line, so velt writes " + without);
    return;
  }
  platform::TextReader reader(name);
  if (!reader.IsOpen()) {
    out.Find(shown, 0, "cannot be read: the template of " + use + " gives no line, so velt writes " + without);
    return;
  }
  int separator = 0, dropped = 0;
  int lines[3] = {0, 0, 0};  // header, event line, footer
  std::string fields[3];
  bool utf8 = false;
  WalkTemplate(reader, [&](int lineNo, TemplateSection section, const ShortText& line, bool inText) {
    if (!inText) return;  // past the end: the empty lines a run reads there
    std::string_view v = line.view();
    // The mark is cut from v only, so that it does not itself count as UTF-8 text below. The field
    // scan still gets the line as velt reads it, mark included.
    if (lineNo == 1 && v.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      out.Find(shown, 1,
               "begins with a UTF-8 byte-order mark (EF BB BF): velt writes its three bytes as the first letters "
               "of the first line; save the file without the mark");
      v.remove_prefix(kByteOrderMark.size());
    }
    int part = 0;
    // Both separator lines return here, so only header, event and footer lines are counted and
    // scanned for fields.
    switch (section) {
      case TemplateSection::kSeparator:
        separator = lineNo;
        return;
      case TemplateSection::kDropped:
        // Stays 0 when the file ends before such a line, and the closing note then names one
        // separator line instead of two.
        dropped = lineNo;
        if (!(line == kSeparatorLine)) {
          out.Find(shown, lineNo, "the line after the event line is not the separator: velt drops it all the same");
        }
        return;
      case TemplateSection::kHeader: part = 0; break;
      case TemplateSection::kEventLine: part = 1; break;
      case TemplateSection::kFooter: part = 2; break;
    }
    ++lines[part];
    if (LooksLikeUtf8(v)) utf8 = true;
    // Catches a line that starts with the exact separator and has only spaces or tabs after it.
    // The separator is 78 characters long, so a line of 80 is reported with 2 blanks.
    if (v.size() > kSeparatorLine.size() && v.substr(0, kSeparatorLine.size()) == kSeparatorLine &&
        v.find_first_not_of(" \t", kSeparatorLine.size()) == std::string_view::npos) {
      out.Find(shown, lineNo,
               "a separator line with " + Counted(v.size() - kSeparatorLine.size(), "blank") +
                   " after it: velt does not take it as a separator, so " +
                   (separator == 0 ? "the whole file is header and every event field stays blank"
                                   : "it is an ordinary line"));
    }
    FieldTable table;
    ScanFields(line, table);
    for (const TemplateField& f : table.fields) {
      const char letter = static_cast<char>(f.letter);
      const bool header = part != 1;
      // Header and footer share the letters A to C, the event line has D to I. So @D in the footer
      // and @A in the event line are both reported, though each is a known field elsewhere.
      const bool known = header ? (letter >= 'A' && letter <= 'C') : (letter >= 'D' && letter <= 'I');
      if (!known) {
        out.Find(shown, lineNo,
                 "field @" + std::string(1, letter ? letter : ' ') + " in the " +
                     (part == 0 ? "header" : part == 1 ? "event line" : "footer") + ": velt fills only " +
                     (header ? "A, B and C" : "D to I") + " there and leaves it blank" +
                     (letter == 0 ? " (an @ at the end of the line)" : ""));
      } else if (fields[part].find(letter) == std::string::npos) {
        // Each known letter is kept once per part, in the order of first use; reported letters do
        // not get in.
        fields[part] += letter;
      }
    }
  });
  // One finding for the file, however many of its lines hold such text.
  if (utf8) {
    out.Find(shown, 0,
             "holds text in UTF-8; velt writes the bytes as code page 866, so they arrive as other letters: "
             "convert the file with " + IconvCommand(shown));
  }
  auto list = [](const std::string& f) {
    std::string text;
    for (char c : f) {
      if (!text.empty()) text += ' ';
      text += c;
    }
    return text.empty() ? std::string("none") : text;
  };
  // "fields none", "field D", "fields D E".
  auto fieldsOf = [&](const auto& f) { return (f.size() == 1 ? "field " : "fields ") + list(f); };
  // Returns before the closing note, which needs a separator line to name. Findings made during
  // the walk stand.
  if (separator == 0) {
    out.Find(shown, 0,
             "no separator line (exactly '<', 76 '-', '>'): velt writes the whole file as header for " + use +
                 ", with no event line");
    return;
  }
  out.Note(shown, 0,
           "the template of " + use + ": separator at " +
               (dropped ? "lines " + std::to_string(separator) + " and " + std::to_string(dropped)
                        : "line " + std::to_string(separator)) +
               "; header " + Counted(lines[0], "line") + " (" + fieldsOf(fields[0]) + "), event line (" +
               fieldsOf(fields[1]) + "), footer " + Counted(lines[2], "line") + " (" + fieldsOf(fields[2]) + ")");
}

}  // namespace

// A template is looked at only when a run would use it. ReportWanted holds for the modes file and
// pkt alone, so the other arm of the choice below can only mean pkt.
void CheckTemplates(const NodeFacts& node, Findings& out) {
  const Settings& s = node.settings;
  if (node.WarningsWanted()) {
    CheckTemplate(std::string(kWarningTemplate), "every warning netmail", "a warning netmail with no body", out);
  }
  if (node.ReportWanted()) {
    CheckTemplate(s.reportTemplate.str(), "the report",
                  s.reportMode == "file" ? "an empty report file" : "a report netmail with no body", out);
  }
}

}  // namespace velt::check
