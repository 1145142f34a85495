/*
 * Decodes a FidoNet Type 2 packet from memory and prints it as text. DecodePacket reads the header
 * at fixed offsets, then moves a Cursor through the packed messages up to the closing zero word,
 * and throws a PacketError at the first thing that doesn't fit. ListPacket expects such a complete
 * Packet, prints the header fields and calls ListMessage for each message. That function sorts the
 * text lines into area, kludges, tearline, origin and body. Text from the packet passes through
 * Printable on its way out.
 */
#include "listing/packet_listing.h"

#include <cstdio>

#include "fido/packet.h"
#include "platform/cp866.h"
#include "util/bytes.h"

namespace velt::pktlist {
namespace {

constexpr std::size_t kDateFieldSize = 20;  // 19 characters and the zero byte

std::string Hex4(std::uint32_t v) {
  char b[8];
  // The mask limits the output to four digits, so text and zero byte fit the buffer: 0x12345
  // prints as 0x2345.
  std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFFu);
  return b;
}

std::string Two(unsigned v) {
  char b[8];
  // The remainder keeps the result at two digits for any input; 123 prints as 23.
  std::snprintf(b, sizeof b, "%02u", v % 100u);
  return b;
}

// A reading position over bytes it doesn't own, so they must outlive it. The position never passes
// the end, provided it starts within the bytes; otherwise left() would wrap to a huge number. A
// read that throws leaves the position where it was, and `what` names the field in the error text.
class Cursor {
 public:
  Cursor(std::string_view bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }

  std::uint16_t Word(const char* what) {
    Need(2, what);
    std::uint16_t v = DecodeFixed16(Bytes());
    pos_ += 2;
    return v;
  }
  // A zero-ended string of at most `limit` bytes with its zero byte.
  std::string String(const char* what, std::size_t limit = std::string_view::npos) {
    std::size_t start = pos_;
    // Searches to the end of the packet, not just to the limit, so a string without any zero byte
    // is reported as a cut packet first.
    std::size_t zero = bytes_.find('\0', pos_);
    if (zero == std::string_view::npos) {
      throw PacketError(std::string("the packet ends inside the ") + what + " (no zero byte after offset " +
                        std::to_string(start) + ")");
    }
    // The limit includes the zero byte. With 20, a string of 19 characters passes and one of 20
    // fails.
    if (limit != std::string_view::npos && zero - start >= limit) {
      throw PacketError(std::string("the ") + what + " at offset " + std::to_string(start) +
                        " has no zero byte within its " + std::to_string(limit) + " bytes");
    }
    // Steps over the zero byte as well, so even an empty string uses up one byte.
    pos_ = zero + 1;
    return std::string(bytes_.substr(start, zero - start));
  }

 private:
  void Need(std::size_t n, const char* what) const {
    if (left() < n) {
      throw PacketError(std::string("the packet ends inside the ") + what + " (offset " +
                        std::to_string(pos_) + ", " + std::to_string(left()) + " bytes left)");
    }
  }
  const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()) + pos_; }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A carriage return ends a line and is dropped; a line feed stays in the text. "a\r\rb" gives "a",
// an empty line and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Adds a last line that has no carriage return. Text that ends with one gets no extra empty
  // line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// substr shortens itself at the end of s, so a text shorter than the prefix compares as unequal
// instead of throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool IsKludge(const std::string& line) { return !line.empty() && line[0] == '\x01'; }

std::string NodeText(unsigned zone, unsigned net, unsigned node, unsigned point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

// The value of a kludge line "^ANAME value", or nothing.
bool KludgeValue(const std::string& line, std::string_view name, std::string& value) {
  // The name is compared as a prefix right after the control byte, so a colon that belongs to it
  // must be part of `name`. On false, value is left alone.
  if (!IsKludge(line) || !StartsWith(std::string_view(line).substr(1), name)) return false;
  value = line.substr(1 + name.size());
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return true;
}

void Field(std::ostream& out, const char* indent, const char* name, const std::string& value) {
  std::string label = name;
  // Pads to 12 columns so that the values line up; an empty name gives a continuation row under
  // the previous value.
  if (label.size() < 12) label.append(12 - label.size(), ' ');
  out << indent << label << value << "\n";
}

std::string LengthNote(const std::string& s, std::size_t max) {
  // Measured on the raw bytes. Callers pass the field before Printable, which can make it longer
  // by writing "^A" or multi-byte UTF-8.
  if (s.size() <= max) return "";
  return "   (" + std::to_string(s.size()) + " bytes, more than " + std::to_string(max) +
         ": tossers reject such a packet)";
}

void ListMessage(const Message& m, std::size_t number, std::size_t count, bool raw, std::ostream& out) {
  out << "  Message " << number << " of " << count << " (at offset " << m.offset << ")\n";
  const char* in = "    ";
  Field(out, in, "Date", Printable(m.date, raw));
  Field(out, in, "From", Printable(m.fromName, raw) + LengthNote(m.fromName, pkt::kMaxNameLength));
  Field(out, in, "To", Printable(m.toName, raw) + LengthNote(m.toName, pkt::kMaxNameLength));
  Field(out, in, "Subject", Printable(m.subject, raw) + LengthNote(m.subject, pkt::kMaxSubjectLength));
  Field(out, in, "Header",
        std::to_string(m.origNet) + "/" + std::to_string(m.origNode) + " -> " + std::to_string(m.destNet) +
            "/" + std::to_string(m.destNode) + ", type " + std::to_string(m.type) + ", attribute " +
            Hex4(m.attribute) + ", cost " + std::to_string(m.cost));

  // Which lines are the area, the kludges, the tearline and the origin line.
  const std::vector<std::string>& lines = m.lines;
  // Marks the lines that have their place outside the body. Each step below sets its own marks,
  // and whatever is unmarked at the end is printed as body.
  std::vector<bool> shown(lines.size(), false);
  std::string area, intl, fmpt, topt, value;
  bool haveArea = false, haveIntl = false;
  // Counts as an area only on the very first line; the same text further down remains ordinary
  // body.
  if (!lines.empty() && StartsWith(lines[0], "AREA:")) {
    area = lines[0].substr(5);
    haveArea = true;
    shown[0] = true;
  }
  // When one of these kludges occurs more than once, the last value wins, and all of its lines are
  // marked.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (KludgeValue(lines[i], "INTL", value)) {
      intl = value;
      haveIntl = true;
    } else if (KludgeValue(lines[i], "FMPT", value)) {
      fmpt = value;
    } else if (KludgeValue(lines[i], "TOPT", value)) {
      topt = value;
    } else {
      continue;
    }
    shown[i] = true;
  }
  // An index equal to lines.size() stands for "not found"; the checks further down rely on it.
  std::size_t origin = lines.size(), tear = lines.size();
  // Searches backwards, so that the last origin line counts and a quoted one higher up stays in
  // the body. The decrement inside the condition also handles a message without lines.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (StartsWith(lines[i], " * Origin: ")) {
      origin = i;
      break;
    }
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    // Skips the origin line and kludges, so the line examined next is the last one of plain text.
    if (i == origin || IsKludge(lines[i])) continue;
    // Only that one line can be the tearline. For "text", "--- Ed", " * Origin: X" it is index 1,
    // while a "---" with more text below it is body.
    if (lines[i] == "---" || StartsWith(lines[i], "--- ")) tear = i;
    break;
  }

  if (haveArea) {
    Field(out, in, "Area", Printable(area, raw) + " (echomail)");
  } else if (haveIntl) {
    // INTL gives zone:net/node of destination and origin; FMPT and TOPT the points.
    std::string to, from;
    std::size_t blank = intl.find(' ');
    to = intl.substr(0, blank);
    // Without a blank there is no origin part, and the sender is shown empty.
    from = blank == std::string::npos ? "" : intl.substr(blank + 1);
    // A missing point is shown as 0: origin 2:5020/2 with FMPT 5 prints "2:5020/2.5", without FMPT
    // "2:5020/2.0".
    Field(out, in, "Netmail",
          "from " + Printable(from, raw) + "." + (fmpt.empty() ? "0" : Printable(fmpt, raw)) + " to " +
              Printable(to, raw) + "." + (topt.empty() ? "0" : Printable(topt, raw)));
    Field(out, in, "", "INTL " + Printable(intl, raw));
    if (!fmpt.empty()) Field(out, in, "", "FMPT " + Printable(fmpt, raw));
    if (!topt.empty()) Field(out, in, "", "TOPT " + Printable(topt, raw));
  } else {
    Field(out, in, "Netmail", "no INTL line (zone unknown), no AREA line");
  }
  // MSGID and PID first, then any other kludge, each where it is found.
  auto showKludges = [&](std::string_view kludge, const char* label) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (shown[i]) continue;
      // An empty kludge name accepts any kludge and prints the whole line; a given name prints
      // just the value.
      if (kludge.empty() ? IsKludge(lines[i]) : KludgeValue(lines[i], kludge, value)) {
        Field(out, in, label, Printable(kludge.empty() ? lines[i] : value, raw));
        shown[i] = true;
      }
    }
  };
  // The two named calls must come before the general one, which takes every kludge not yet marked.
  showKludges("MSGID:", "MSGID");
  showKludges("PID:", "PID");
  showKludges("", "Kludge");
  // Marked before the count, so that neither line appears in the body; both are printed after it.
  if (tear < lines.size()) shown[tear] = true;
  if (origin < lines.size()) shown[origin] = true;
  std::size_t bodyLines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) bodyLines += shown[i] ? 0 : 1;
  Field(out, in, "Body", std::to_string(bodyLines) + (bodyLines == 1 ? " line" : " lines"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (shown[i]) continue;
    // An empty line gets the bare bar, without a trailing blank.
    out << in << "  |" << (lines[i].empty() ? "" : " ") << Printable(lines[i], raw) << "\n";
  }
  Field(out, in, "Tearline", tear < lines.size() ? Printable(lines[tear], raw) : "(none)");
  Field(out, in, "Origin", origin < lines.size() ? Printable(lines[origin], raw) : "(none)");
}

}  // namespace

std::string Printable(std::string_view text, bool raw) {
  std::string out;
  for (unsigned char c : text) {
    // Control bytes are made visible in caret form: 0x01 becomes ^A, since 0x01 + 0x40 is 'A', and
    // 0x7F becomes ^?.
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
    } else if (c >= 0x80 && !raw) {
      platform::AppendUtf8(out, platform::Cp866ToUnicode(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Packet DecodePacket(std::string_view bytes) {
  Packet p;
  p.size = bytes.size();
  // Comes before everything else because the reads below use fixed header offsets without any
  // check of their own.
  if (bytes.size() < pkt::kHeaderSize) {
    throw PacketError("only " + std::to_string(bytes.size()) + " bytes; a packet header has " +
                      std::to_string(pkt::kHeaderSize));
  }
  const auto* h = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto w = [h](std::size_t offset) { return DecodeFixed16(h + offset); };
  p.origNode = w(pkt::kOrigNode);
  p.destNode = w(pkt::kDestNode);
  p.year = w(pkt::kYear);
  p.month = w(pkt::kMonth);
  p.day = w(pkt::kDay);
  p.hour = w(pkt::kHour);
  p.minute = w(pkt::kMinute);
  p.second = w(pkt::kSecond);
  p.baud = w(pkt::kBaud);
  p.packetType = w(pkt::kPacketType);
  p.origNet = w(pkt::kOrigNet);
  p.destNet = w(pkt::kDestNet);
  p.productLow = h[24];
  p.revMajor = h[25];
  // Keeps all eight bytes, zero bytes included; ListPacket cuts the text at the first zero.
  p.password.assign(bytes.substr(pkt::kPassword, 8));
  p.origZone = w(pkt::kOrigZone);
  p.destZone = w(pkt::kDestZone);
  p.auxNet = w(pkt::kAuxNet);
  p.capabilCopy = w(pkt::kCapabilCopy);
  p.productHigh = h[42];
  p.revMinor = h[43];
  p.capabilWord = w(pkt::kCapabilWord);
  p.origZone2 = w(pkt::kOrigZone2);
  p.destZone2 = w(pkt::kDestZone2);
  p.origPoint = w(pkt::kOrigPoint);
  p.destPoint = w(pkt::kDestPoint);
  p.productData = DecodeFixed32(h + 54);
  if (p.packetType != 2) {
    throw PacketError("packet type " + std::to_string(p.packetType) + " at offset " +
                      std::to_string(pkt::kPacketType) + "; a Type 2 packet has 2");
  }

  Cursor c(bytes, pkt::kHeaderSize);
  for (;;) {
    // Saved before the cursor moves, so that errors, the message offset and the end offset all
    // point to the start of the type word.
    const std::size_t at = c.pos();
    // Checked here although Word checks too, so that a packet that simply stops gets an error
    // naming the missing end.
    if (c.left() < 2) {
      throw PacketError("the packet has no end: offset " + std::to_string(at) +
                        " should hold the zero word that ends it or a message type 2");
    }
    std::uint16_t type = c.Word("message type");
    if (type == 0) {
      // The offset of the zero word itself, not of the byte behind it; ListPacket adds the 2.
      p.endOffset = at;
      break;
    }
    if (type != 2) {
      throw PacketError("message type " + std::to_string(type) + " at offset " + std::to_string(at) +
                        "; a packed message has type 2");
    }
    Message m;
    m.offset = at;
    m.type = type;
    // Every call moves the cursor, so these statements have to stay in the order of the fields in
    // the packet. The names follow the same rule: the receiver's comes before the sender's.
    m.origNode = c.Word("message header");
    m.destNode = c.Word("message header");
    m.origNet = c.Word("message header");
    m.destNet = c.Word("message header");
    m.attribute = c.Word("message header");
    m.cost = c.Word("message header");
    m.date = c.String("date field", kDateFieldSize);
    m.toName = c.String("to-name");
    m.fromName = c.String("from-name");
    m.subject = c.String("subject");
    m.lines = SplitLines(c.String("message text"));
    p.messages.push_back(std::move(m));
  }
  return p;
}

// Needs a Packet that DecodePacket has finished, since the trailing byte count subtracts endOffset
// + 2 from the size without a check.
void ListPacket(const Packet& p, const std::string& name, bool raw, std::ostream& out) {
  // The plus needs both values: capability word 0x0001 and its copy with the bytes swapped,
  // 0x0100.
  out << name << ": Type 2" << (p.capabilWord == 0x0001 && p.capabilCopy == 0x0100 ? "+" : "")
      << " packet, " << p.size << " bytes, " << p.messages.size()
      << (p.messages.size() == 1 ? " message" : " messages") << "\n";
  const char* in = "  ";
  Field(out, in, "From", NodeText(p.origZone, p.origNet, p.origNode, p.origPoint));
  Field(out, in, "To", NodeText(p.destZone, p.destNet, p.destNode, p.destPoint));
  // The header counts months from 0, so 0 prints as 01 and 11 as 12.
  Field(out, in, "Created",
        Two(p.day) + "/" + Two(p.month + 1u) + "/" + std::to_string(p.year) + " " + Two(p.hour) + ":" +
            Two(p.minute) + ":" + Two(p.second));
  // A password that fills all eight bytes has no zero; find then returns npos and substr keeps the
  // whole field.
  std::string password = p.password.substr(0, p.password.find('\0'));
  std::string quoted = "\"";
  quoted += Printable(password, raw);
  quoted += '"';
  Field(out, in, "Password", quoted);
  std::string capability = Hex4(p.capabilWord) + ", copy " + Hex4(p.capabilCopy);
  if (p.capabilWord == 0x0001 && p.capabilCopy == 0x0100) {
    capability += " (Type 2+)";
  } else if (((p.capabilCopy >> 8) | ((p.capabilCopy & 0xFF) << 8)) != p.capabilWord) {
    // Reached when the copy with its bytes swapped differs from the word. Word 0x0003 with copy
    // 0x0300 matches and gets no note; copy 0x0003 swaps to 0x0300 and does.
    capability += " (the copy does not mirror the word)";
  }
  Field(out, in, "Capability", capability);
  for (std::size_t i = 0; i < p.messages.size(); ++i) {
    ListMessage(p.messages[i], i + 1, p.messages.size(), raw, out);
  }
  // Bytes behind the closing zero word: a size of 200 with the end at offset 190 leaves 8. They
  // are counted but not decoded.
  std::size_t after = p.size - (p.endOffset + 2);
  out << "  End of packet at offset " << p.endOffset;
  if (after != 0) out << ", then " << after << (after == 1 ? " byte" : " bytes");
  out << "\n";
}

}  // namespace velt::pktlist
