// The templates: each walked through report/'s own section walker, so that
// every line is judged in the section a run reads it in.
#include <algorithm>
#include <regex>

#include "check/parts.h"
#include "check/text.h"
#include "platform/platform.h"
#include "report/templates.h"
#include "report/warnings.h"
#include "util/failure.h"

namespace velt::check {
namespace {

// Less the two brackets: a separator of 78 bytes gives 76 dashes, the number the findings name.
constexpr std::size_t kSeparatorDashes = kSeparatorLine.size() - 2;

// What makes a line that looks like a separator not one: its dashes, its
// brackets, blanks after it. Empty for a line that is no attempt at one.
std::vector<std::string> SeparatorMistakes(std::string_view v) {
  std::string_view bare = v;
  while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
  const std::size_t dashes = static_cast<std::size_t>(std::count(bare.begin(), bare.end(), '-'));
  // Ten dashes or more, and nothing but dashes and brackets, make an attempt at a separator;
  // "<--->" has three and stays an ordinary line. The count also proves that bare is not empty,
  // which front() and back() below need. A faultless separator gets past here and ends with an
  // empty list as well.
  if (dashes < 10 || bare.find_first_not_of("<->") != std::string_view::npos) return {};
  // The comparisons count as 0 or 1, so a bracket is cut off only where there is one: "<" and ten
  // dashes, 11 bytes, give substr(1, 10), the ten dashes alone.
  const std::string_view inner = bare.substr(bare.front() == '<', bare.size() - (bare.front() == '<') - (bare.back() == '>'));
  std::vector<std::string> mistakes;
  if (inner.find_first_not_of('-') != std::string_view::npos) {
    mistakes.push_back("a '<' or '>' among its dashes");
  } else if (dashes != kSeparatorDashes) {
    mistakes.push_back(std::to_string(dashes) + " dashes instead of " + std::to_string(kSeparatorDashes));
  }
  if (bare.front() != '<') mistakes.push_back("no '<' at the start");
  if (bare.back() != '>') mistakes.push_back("no '>' at the end");
  if (bare.size() < v.size()) mistakes.push_back(Counted(v.size() - bare.size(), "blank") + " after it");
  return mistakes;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Three parts give "a, b and c", two give "a and b".
    if (i) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// The node addresses written into a line's text (zone:net/node, optionally
// .point), outside its fields.
std::vector<std::pair<std::string, NodeAddress>> AddressesIn(std::string_view v) {
  // The byte before the zone may not be a digit, ':', '/' or '.', and the lookahead refuses a
  // number that goes on, so 1:2/100000 gives no match instead of 1:2/10000. Five digits at most
  // keep std::stoi from overflowing. Static, so that the pattern is compiled once and not for
  // every line.
  static const std::regex address(R"((^|[^0-9:/.])([0-9]{1,5}):([0-9]{1,5})/([0-9]{1,5})(\.([0-9]{1,5}))?(?![0-9:/]))");
  std::vector<std::pair<std::string, NodeAddress>> found;
  // The iterator and its matches point into this string, so it has to outlive the loop.
  const std::string text(v);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    NodeAddress a;
    a.zone = std::stoi(m[2]);
    a.net = std::stoi(m[3]);
    a.node = std::stoi(m[4]);
    // No point written means point 0, so 1:2/3 and 1:2/3.0 become the same address.
    a.point = m[6].matched ? std::stoi(m[6]) : 0;
    // As written: the whole match without the byte before it.
    found.emplace_back(m.str(0).substr(static_cast<std::size_t>(m.length(1))), a);
  }
  return found;
}

// The node's own addresses: FROM_ADDRESS: and the own address of every
// ADDRESS: line, as velt parses them.
std::vector<NodeAddress> OwnAddresses(const Settings& s) {
  std::vector<NodeAddress> own;
  try {
    // ParseNodeAddress throws RunStop on a malformed address; caught here, it costs only that
    // entry, and the ADDRESS: lines still count.
    if (!s.fromAddress.empty()) own.push_back(ParseNodeAddress(s.fromAddress));
  } catch (const RunStop&) {
    // the configuration part names a malformed FROM_ADDRESS:
  }
  for (const AkaRule& a : s.akaTable.entries) own.push_back(a.ownAddress);
  return own;
}

// One walk over the file tells the faults that a single line shows and collects line numbers,
// counts and field letters; what depends on the whole file is told after it. use and without go
// into the sentences as they are, for example "the report" and "an empty report file".
void CheckTemplate(const std::string& name, const std::string& use, const std::string& without,
                   const std::vector<NodeAddress>& own, Findings& out) {
  const platform::EntryInfo info = platform::InspectEntry(name);
  const std::string shown = Shown(name);
  // kind follows symbolic links, so a link to a plain file goes on to be read like the file
  // itself.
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
  // 0 stands for not seen, which works because the walk counts lines from 1.
  int separator = 0, dropped = 0;
  int lines[3] = {0, 0, 0};  // header, event line, footer
  std::string fields[3];
  bool utf8 = false;
  // A line meant as the first separator: the fields after it then stand in
  // the header only because of it, and its finding says so.
  bool brokenSeparator = false;
  std::vector<std::pair<int, std::string>> brokenBeforeSeparator;  // line, mistakes
  WalkTemplate(reader, [&](int lineNo, TemplateSection section, const ShortText& line, bool inText) {
    if (!inText) return;  // past the end: the empty lines a run reads there
    std::string_view v = line.view();
    if (lineNo == 1 && v.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      out.Find(shown, 1,
               "begins with a UTF-8 byte-order mark (EF BB BF): velt writes its three bytes as the first letters "
               "of the first line; save the file without the mark");
      // Cut from v only, so that the tests for UTF-8 text, separators and addresses see the line
      // without the mark. ScanFields below still gets the whole line.
      v.remove_prefix(kByteOrderMark.size());
    }
    int part = 0;
    switch (section) {
      case TemplateSection::kSeparator:
        // Returns before the counting below, so a separator belongs neither to the header's lines
        // nor to the footer's.
        separator = lineNo;
        return;
      case TemplateSection::kDropped:
        dropped = lineNo;
        if (const auto mistakes = SeparatorMistakes(v); !mistakes.empty() && !(line == kSeparatorLine)) {
          out.Find(shown, lineNo,
                   "a separator line with " + Joined(mistakes) +
                       ": velt drops the line after the event line all the same, whatever it holds");
        } else if (!(line == kSeparatorLine)) {
          out.Find(shown, lineNo, "the line after the event line is not the separator: velt drops it all the same");
        }
        return;
      case TemplateSection::kHeader: part = 0; break;
      case TemplateSection::kEventLine: part = 1; break;
      case TemplateSection::kFooter: part = 2; break;
    }
    ++lines[part];
    if (LooksLikeUtf8(v)) utf8 = true;
    if (const auto mistakes = SeparatorMistakes(v); !mistakes.empty()) {
      if (separator == 0) {
        // What follows from it depends on whether a true separator comes later.
        brokenSeparator = true;
        brokenBeforeSeparator.emplace_back(lineNo, Joined(mistakes));
      } else {
        out.Find(shown, lineNo,
                 "a separator line with " + Joined(mistakes) +
                     ": velt does not take it as a separator, so it is an ordinary line");
      }
    }
    for (const auto& [text, address] : AddressesIn(v)) {
      if (std::find(own.begin(), own.end(), address) == own.end()) {
        out.Find(shown, lineNo,
                 "names the address " + text + ", which is neither FROM_ADDRESS: nor an ADDRESS: line's: " + use +
                     " says it as this node's; write the node's own address, or 'this node'");
      }
    }
    FieldTable table;
    ScanFields(line, table);
    for (const TemplateField& f : table.fields) {
      const char letter = static_cast<char>(f.letter);
      // True for the footer too: it takes A to C as the header does, and only the event line takes
      // D to I. So @D in a footer exists but is not known there, while @J does not exist at all.
      const bool header = part != 1;
      const bool exists = letter >= 'A' && letter <= 'I';
      const bool known = header ? (letter >= 'A' && letter <= 'C') : (letter >= 'D' && letter <= 'I');
      const char* where = part == 0 ? "header" : part == 1 ? "event line" : "footer";
      if (!exists) {
        out.Find(shown, lineNo,
                 letter == 0 ? std::string("an @ at the end of the line: velt takes it as a field of no letter and "
                                           "leaves it blank (a template cannot hold an @ of its own)")
                             : "field @" + std::string(1, letter) + ": velt knows no field " + std::string(1, letter) +
                                   " (the fields are A to I, in capitals) and leaves it blank");
      } else if (!known) {
        if (!brokenSeparator) {
          out.Find(shown, lineNo,
                   "field @" + std::string(1, letter) + " in the " + where + ": velt fills only " +
                       (header ? "A, B and C" : "D to I") + " there and leaves it blank");
        }
      } else if (fields[part].find(letter) == std::string::npos) {
        // Each letter is kept once for its part, in the order of first use, for the note at the
        // end: a header with @B, @A and @B gives "BA".
        fields[part] += letter;
      }
    }
  });
  // Told once for the file, however many of its lines hold such text.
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
  for (const auto& [lineNo, mistakes] : brokenBeforeSeparator) {
    out.Find(shown, lineNo,
             "a separator line with " + mistakes + ": velt does not take it as a separator, so " +
                 (separator == 0 ? std::string("the whole file is header and every event field stays blank")
                                 : "the header runs on to the separator at line " + std::to_string(separator) +
                                       " and every event field before it stays blank"));
  }
  if (separator == 0 && brokenSeparator) return;  // the separator's own finding tells what velt does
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

void CheckTemplates(const NodeFacts& node, Findings& out) {
  const Settings& s = node.settings;
  const std::vector<NodeAddress> own = OwnAddresses(s);
  if (node.WarningsWanted()) {
    CheckTemplate(std::string(kWarningTemplate), "every warning netmail", "a warning netmail with no body", own, out);
  }
  if (node.ReportWanted()) {
    CheckTemplate(s.reportTemplate.str(), "the report",
                  s.reportMode == "file" ? "an empty report file" : "a report netmail with no body", own, out);
  }
}

}  // namespace velt::check
