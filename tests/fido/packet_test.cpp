/*
 * Builds packets from a message and a body callback, decodes them again with a separate decoder
 * and compares fields and lines. The clock is part of the input: packet numbers, the header time
 * and the message date come from successive readings, so each test that looks at them sets up a
 * FixedClock first, which moves on by a fixed number of milliseconds per reading. The last tests
 * write packets to a scratch directory and look at names, clashes and failures.
 */
#include "fido/packet.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fixed_clock.h"
#include "support/test_support.h"

namespace velt {
namespace {

// The base message that tests alter one field at a time. Both points are 0, so no point lines
// appear, and the receiver is spelled "Sysop" so that the respelling done for netmail can be seen.
OutgoingMessage Message() {
  OutgoingMessage m;
  m.packetOrigin = {2, 5020, 1, 0};
  m.packetDestination = {2, 5030, 7, 0};
  m.password = "abc";
  m.areaName = "NETMAIL";
  m.messageOrigin = {2, 5020, 1, 0};
  m.messageDestination = {2, 5030, 7, 0};
  m.fromName = "VELT Robot";
  m.toName = "Sysop";
  m.subject = "Reconnects";
  m.originText = "My node";
  return m;
}

// Each call uses a new PacketClock, so numbers are not kept distinct between calls. A FixedClock
// set up by the caller still governs the time.
pktlist::Packet Build(OutgoingMessage m, std::vector<std::string> body = {"body line"},
                      Flavour flavour = Flavour::kW32) {
  PacketClock clock;
  std::string bytes = BuildPacketBytes(flavour, clock, m, [&](const PacketLineWriter& w) {
    for (const std::string& l : body) w(ShortText(l));
  });
  std::optional<pktlist::Packet> d = test::DecodePacket(bytes);
  EXPECT_TRUE(d.has_value());
  if (!d) d.emplace().messages.emplace_back();  // empty, so that the checks fail rather than throw
  return *d;
}

// The packet's one message.
pktlist::Message BuildMessage(OutgoingMessage m, std::vector<std::string> body = {"body line"},
                              Flavour flavour = Flavour::kW32) {
  return Build(std::move(m), std::move(body), flavour).messages[0];
}

TEST(Packet, NumberOfAClockReading) {
  // The 78 hundredths end the number as 4e; one hundredth later it ends in 4f.
  EXPECT_EQ(TextToLower866(Hex32(PacketNumberAt(2001, 6, 15, 12, 34, 56, 78))), "c08f784e");
  test::FixedClock clock(test::At(2001, 6, 15, 12, 34, 56, 780), 1);
  PacketClock pc;
  EXPECT_EQ(NewPacketNumber(pc), "c08f784e");
  // The next call waits until the clock shows another hundredth.
  std::set<std::string> seen{"c08f784e"};
  // The clock moves 1 ms per reading, so several readings fall into one hundredth. The insertion
  // fails on a repeated number, which shows that the function really waits for a new one.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(seen.insert(NewPacketNumber(pc).str()).second);
}

// The clock passes midnight between two readings (each reading moves it on
// by 10 ms): the number and the header's date and time are each of one
// reading, never the date of one day with the time of the next.
TEST(Packet, ValuesReadAcrossMidnightAreOfOneDay) {
  test::FixedClock clock(test::At(2026, 12, 31, 23, 59, 59, 990), 10);
  PacketClock pc;
  EXPECT_EQ(NewPacketNumber(pc), TextToLower866(Hex32(PacketNumberAt(2026, 12, 31, 23, 59, 59, 99))));
  // Set back because the readings above have already carried the clock into the next day.
  clock.Set(test::At(2026, 12, 31, 23, 59, 59, 990));
  pktlist::Packet d = Build(Message());
  // The header counts months from 0, so December is 11, while the year is stored in full.
  EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second), std::make_tuple(2026, 11, 31, 23, 59, 59));
  EXPECT_EQ(d.messages[0].date, "01 Jan 27  00:00:00");  // a value of its own, read after the header
}

TEST(Packet, HeaderFields) {
  test::FixedClock clock(test::At(2026, 6, 15, 12, 34, 56, 780), 1);
  pktlist::Packet d = Build(Message());
  EXPECT_EQ(std::tie(d.origNode, d.destNode, d.origNet, d.destNet), std::make_tuple(1, 7, 5020, 5030));
  EXPECT_EQ(std::tie(d.origZone, d.destZone, d.origZone2, d.destZone2), std::make_tuple(2, 2, 2, 2));
  EXPECT_EQ(std::tie(d.origPoint, d.destPoint), std::make_tuple(0, 0));
  EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second), std::make_tuple(2026, 5, 15, 12, 34, 56));
  EXPECT_EQ(std::tie(d.baud, d.packetType, d.auxNet), std::make_tuple(0, 2, 0));
  // The two capability fields hold the same value with its bytes swapped, 0x0001 against 0x0100.
  EXPECT_EQ(d.capabilWord, 0x0001);
  EXPECT_EQ(d.capabilCopy, 0x0100);
  EXPECT_EQ(std::tie(d.productLow, d.revMajor, d.productHigh, d.revMinor, d.productData), std::make_tuple(0, 0, 0, 0, 0u));
  // The password fills eight bytes, padded with zeros. The explicit length is needed because a
  // string made from the bare literal would end at the first zero.
  EXPECT_EQ(d.password, std::string("abc\0\0\0\0\0", 8));
  const pktlist::Message& m = d.messages[0];
  EXPECT_EQ(std::tie(m.type, m.origNode, m.destNode, m.origNet, m.destNet, m.attribute, m.cost),
            std::make_tuple(2, 1, 7, 5020, 5030, 0, 0));
  EXPECT_EQ(m.date, "15 Jun 26  12:34:56");
  OutgoingMessage empty = Message();
  empty.password = "";
  EXPECT_EQ(Build(empty).password, std::string(8, '\0'));
  OutgoingMessage wild = Message();
  wild.packetDestination = {-1, 70000, -2, 3};
  pktlist::Packet w = Build(wild);
  // Address parts are cut to their low 16 bits without an error: 70000 becomes 4464, -1 becomes
  // 0xFFFF and -2 becomes 0xFFFE.
  EXPECT_EQ(std::tie(w.destZone, w.destNet, w.destNode, w.destPoint), std::make_tuple(0xFFFF, 70000 & 0xFFFF, 0xFFFE, 3));
}

TEST(Packet, NetmailLines) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0, 0), 1);
  pktlist::Packet packet = Build(Message());
  const pktlist::Message& d = packet.messages[0];
  // Netmail respells "Sysop" as "SysOp"; the echo test below shows that other areas keep the
  // spelling.
  EXPECT_EQ(d.toName, "SysOp");
  EXPECT_EQ(d.fromName, "VELT Robot");
  EXPECT_EQ(d.subject, "Reconnects");
  ASSERT_EQ(d.lines.size(), 6u);
  // The destination comes first and neither address carries its point. Points travel in lines of
  // their own, which are left out here because both are 0.
  EXPECT_EQ(d.lines[0], "\x01INTL 2:5030/7 2:5020/1");
  ASSERT_EQ(d.lines[1].substr(0, 19), "\x01MSGID: 2:5020/1.0 ");
  // The 19 characters checked above are followed by an eight-digit number, whose value depends on
  // the clock and is not compared.
  EXPECT_EQ(d.lines[1].size(), 27u);
  EXPECT_EQ(d.lines[2], "\x01PID: VELT w32 ver 0.82beta 2:9999/0");
  EXPECT_EQ(d.lines[3], "body line");
  EXPECT_EQ(d.lines[4], "--- VELT w32 ver 0.82beta");
  EXPECT_EQ(d.lines[5], " * Origin: My node (2:5020/1.0)");
  // After the text's zero byte (the decoder takes five zero bytes and
  // nothing more): the zero word that ends the packet and two more.
  EXPECT_EQ(packet.size - packet.endOffset, 4u);

  OutgoingMessage points = Message();
  points.messageOrigin = {2, 5020, 1, 3};
  points.messageDestination = {2, 5030, 7, 12};
  pktlist::Message p = BuildMessage(points, {}, Flavour::kOs2);
  ASSERT_EQ(p.lines.size(), 7u);
  EXPECT_EQ(p.lines[0], "\x01INTL 2:5030/7 2:5020/1");
  // The literal is split because F is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(p.lines[1], "\x01" "FMPT 3");
  EXPECT_EQ(p.lines[2], "\x01TOPT 12");
  EXPECT_EQ(p.lines[3].substr(0, 19), "\x01MSGID: 2:5020/1.3 ");
  EXPECT_EQ(p.lines[4], "\x01PID: VELT OS/2 ver 0.82beta 2:9999/0");
  EXPECT_EQ(p.lines[5], "--- VELT OS/2 ver 0.82beta");

  OutgoingMessage fromPoint = Message();
  fromPoint.messageOrigin = {2, 5020, 1, 3};
  EXPECT_EQ(BuildMessage(fromPoint).lines[1], "\x01" "FMPT 3");
}

TEST(Packet, EchoAreaLines) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0, 0), 1);
  // Just the exact spelling "NETMAIL" selects netmail. The lower-case name and even the empty one
  // are treated as echo areas and get an AREA line, which has no leading control byte.
  for (const char* area : {"MYECHO", "netmail", ""}) {
    OutgoingMessage m = Message();
    m.areaName = area;
    pktlist::Message d = BuildMessage(m);
    EXPECT_EQ(d.toName, "Sysop") << area;
    EXPECT_EQ(d.lines.at(0), std::string("AREA:") + area);
    EXPECT_EQ(d.lines.at(1).substr(0, 8), "\x01MSGID: ");
  }
}

TEST(Packet, StringsAreCutAndCleaned) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0, 0), 1);
  OutgoingMessage m = Message();
  m.areaName = "ECHO";
  m.fromName = std::string(50, 'f');
  m.toName = std::string(40, 't');
  m.subject = std::string(100, 's');
  // A zero byte ends the text in a packet, so one inside a body line is turned into a blank;
  // otherwise the rest of the message would be lost. A line of 255 characters passes whole.
  pktlist::Message d = BuildMessage(m, {std::string(255, 'b'), std::string("a\0b", 3)});
  EXPECT_EQ(d.fromName, std::string(35, 'f'));
  EXPECT_EQ(d.toName, std::string(35, 't'));
  EXPECT_EQ(d.subject, std::string(71, 's'));
  // The body starts at index 3, after the AREA, MSGID and PID lines.
  EXPECT_EQ(d.lines.at(3), std::string(255, 'b'));
  EXPECT_EQ(d.lines.at(4), "a b");
  OutgoingMessage nul = Message();
  nul.subject = std::string("Re\0x", 4);
  EXPECT_EQ(BuildMessage(nul).subject, "Re x");
}

TEST(Packet, OriginLineIsAtMost79Characters) {
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0, 0), 1);
  OutgoingMessage m = Message();
  m.originText = std::string(60, 'o');
  std::string line = BuildMessage(m).lines.back();
  EXPECT_EQ(line.size(), 79u);
  // The prefix takes 11 characters and the bracketed address with its blank 13, which leaves 55 of
  // the 79 for the text.
  EXPECT_EQ(line, " * Origin: " + std::string(55, 'o') + " (2:5020/1.0)");
  // The longest possible address: each part has 11 characters. The text gives way and the address
  // stays whole: 11 + 18 + 50 is 79. The subtraction is used because 2147483648 does not fit an
  // int.
  m.messageOrigin = {-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1};
  line = BuildMessage(m).lines.back();
  EXPECT_EQ(line, " * Origin: " + std::string(18, 'o') + " (-2147483648:-2147483648/-2147483648.-2147483648)");
  EXPECT_EQ(line.size(), 79u);
}

TEST(Packet, WithTrailingBackslash) {
  // An empty directory stays empty, since a lone backslash would point to the root instead of the
  // current directory.
  EXPECT_EQ(WithTrailingBackslash(""), "");
  EXPECT_EQ(WithTrailingBackslash("C:\\OUT"), "C:\\OUT\\");
  EXPECT_EQ(WithTrailingBackslash("C:\\OUT\\"), "C:\\OUT\\");
}

TEST(Packet, FilesAppearCompleteAndNeverReplaceOthers) {
  test::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "out");
  std::filesystem::create_directory(dir.path() / "out" / "c08f784e.pkt");  // a directory of the first name
  test::FixedClock clock(test::At(2001, 6, 15, 12, 34, 56, 780), 1);
  const std::string first = "c08f784f.pkt";  // the name the next hundredth gives
  dir.Write("out/" + first, "keep me");
  OutgoingMessage m = Message();
  m.outboundDir = ShortText((dir.path() / "out").string());
  // Both writes share this clock state, so the second call cannot reuse the number of the first.
  PacketClock pc;
  auto body = [](const PacketLineWriter& w) { w("x"); };
  // w32: a directory does not count as an existing file, but it still is
  // never replaced; os2: it counts.
  WriteNetmailPacket(Flavour::kW32, pc, m, body);
  WriteNetmailPacket(Flavour::kOs2, pc, m, body);
  std::map<std::string, std::string> files = dir.Files();
  EXPECT_EQ(files.at("out/" + first), "keep me");
  std::vector<std::string> packets = test::PacketNames(files, "out");
  // The file that was there before and one new packet from each call.
  ASSERT_EQ(packets.size(), 3u);
  for (const std::string& p : packets) {
    if (p == "out/" + first) continue;
    EXPECT_TRUE(test::DecodePacket(files.at(p)).has_value()) << p;
  }
  // Looks at the whole directory, so a temporary file left by either call is caught.
  for (const auto& [name, bytes] : files) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(Packet, MissingOutboundLeavesNoFileAndTellsTheNameItWouldHaveHad) {
  test::ScratchDir dir;
  test::FixedClock clock(test::At(2026, 12, 22, 10, 0, 0, 0), 1);
  OutgoingMessage m = Message();
  PacketClock pc;
  for (std::string out : {(dir.path() / "missing").string(), (dir.path() / "a\0b").string()}) {
    m.outboundDir = ShortText(out);
    const PacketOutcome o = WriteNetmailPacket(Flavour::kW32, pc, m, [](const PacketLineWriter& w) { w("x"); });
    // The failure is reported in the outcome and not thrown, and the name is still filled in so
    // that the caller can report it.
    EXPECT_FALSE(o.written) << out;
    // The outbound as velt.cfg gives it, its backslash, 8 digits and ".pkt".
    ASSERT_EQ(o.name.size(), out.size() + 1 + 8 + 4) << o.name;
    EXPECT_EQ(o.name.substr(0, out.size() + 1), out + "\\") << o.name;
    EXPECT_TRUE(o.name.ends_with(".pkt")) << o.name;
  }
  // The missing directory must not be created on the way, nor a partial file left elsewhere in the
  // scratch directory.
  EXPECT_TRUE(dir.Files().empty());
}

}  // namespace
}  // namespace velt
