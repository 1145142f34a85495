/*
 * Checks the packet decoder and its listing against bytes made by velt's own packet builder. A
 * message from Netmail goes through Bytes, which builds a whole packet in memory, and then through
 * List, which decodes it and prints it to a string. Tests for damaged or unusual packets start
 * from such good bytes and cut, join or overwrite them at known offsets. The fixture's clock is
 * fixed so that the dates in the packet can be compared as text.
 */
#include "listing/packet_listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fido/packet.h"
#include "support/fixed_clock.h"
#include "util/bytes.h"

namespace velt::pktlist {
namespace {

// The packet goes from point 0 while the message comes from point 3, so a listing that mixed up
// the two origins would fail. Tests change single fields of the returned copy.
OutgoingMessage Netmail() {
  OutgoingMessage m;
  m.packetOrigin = {2, 5020, 1, 0};
  m.packetDestination = {2, 5030, 7, 12};
  m.password = "SECRET";
  m.areaName = "NETMAIL";
  m.messageOrigin = {2, 5020, 1, 3};
  m.messageDestination = {2, 5030, 7, 12};
  m.fromName = "VELT Robot";
  m.toName = "All";
  m.subject = "Too frequent calls";
  m.originText = "My node";
  return m;
}

struct PacketListing : ::testing::Test {
  test::FixedClock clock{test::At(2026, 12, 22, 10, 0, 1), 10};

  // The builder calls the lambda back with a writer, and the body goes through it line by line.
  // Each call has a PacketClock of its own, so one packet does not depend on those built before
  // it.
  std::string Bytes(OutgoingMessage m, const std::vector<std::string>& body) {
    PacketClock packetClock;
    return BuildPacketBytes(Flavour::kW32, packetClock, m, [&](const PacketLineWriter& w) {
      for (const std::string& line : body) w(ShortText(line));
    });
  }
  // "x.pkt" is just the name to print; no file is opened. Bytes that cannot be decoded end in a
  // PacketError from DecodePacket.
  static std::string List(const std::string& bytes, bool raw = false) {
    std::ostringstream out;
    ListPacket(DecodePacket(bytes), "x.pkt", raw, out);
    return out.str();
  }
};

TEST_F(PacketListing, NetmailFieldByField) {
  const std::string bytes = Bytes(Netmail(), {"Hello,", "", "pause 30 s"});
  Packet p = DecodePacket(bytes);
  EXPECT_EQ(p.packetType, 2);
  EXPECT_EQ(p.year, 2026);
  // The header counts months from 0, so December is 11 here, while the listing below prints 12.
  EXPECT_EQ(p.month, 11);
  ASSERT_EQ(p.messages.size(), 1u);
  // The message was addressed to "All"; in netmail the name becomes "SysOp", and the echomail test
  // shows that it stays "All" there.
  EXPECT_EQ(p.messages[0].toName, "SysOp");
  EXPECT_EQ(p.messages[0].date, "22 Dec 26  10:00:01");
  EXPECT_EQ(p.endOffset + 2 + 2, bytes.size());  // velt writes two more zero bytes

  const std::string text = List(bytes);
  // A leading newline ties a piece to the start of its line, so a label cannot match in the middle
  // of another. The empty body line must appear as a bare bar with no blank after it.
  for (const char* expected : {
           "x.pkt: Type 2+ packet, ",
           "\n  From        2:5020/1.0\n",
           "\n  To          2:5030/7.12\n",
           "\n  Created     22/12/2026 10:00:01\n",
           "\n  Password    \"SECRET\"\n",
           "\n  Capability  0x0001, copy 0x0100 (Type 2+)\n",
           "\n  Message 1 of 1 (at offset 58)\n",
           "\n    Date        22 Dec 26  10:00:01\n",
           "\n    From        VELT Robot\n",
           "\n    To          SysOp\n",
           "\n    Subject     Too frequent calls\n",
           "\n    Header      5020/1 -> 5030/7, type 2, attribute 0x0000, cost 0\n",
           "\n    Netmail     from 2:5020/1.3 to 2:5030/7.12\n",
           "\n                INTL 2:5030/7 2:5020/1\n",
           "\n                FMPT 3\n",
           "\n                TOPT 12\n",
           "\n    MSGID       2:5020/1.3 ",
           "\n    PID         VELT w32 ver 0.82beta 2:9999/0\n",
           "\n    Body        3 lines\n      | Hello,\n      |\n      | pause 30 s\n",
           "\n    Tearline    --- VELT w32 ver 0.82beta\n",
           "\n    Origin       * Origin: My node (2:5020/1.3)\n",
           "\n  End of packet at offset ",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
  }
}

TEST_F(PacketListing, EchomailShowsTheAreaAndTheRecipient) {
  OutgoingMessage m = Netmail();
  m.areaName = "MYECHO";
  const std::string text = List(Bytes(m, {"line"}));
  EXPECT_NE(text.find("\n    Area        MYECHO (echomail)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n    To          All\n"), std::string::npos) << text;
  // INTL belongs to netmail addressing and must not turn up in an area message.
  EXPECT_EQ(text.find("INTL"), std::string::npos) << text;
}

TEST_F(PacketListing, ControlBytesAndCodePage866) {
  // A body line with a kludge-like byte inside and Cyrillic in code page 866.
  const std::string bytes = Bytes(Netmail(), {std::string("\x8F\xE0\xA8\xA2\xA5\xE2 \x02!")});
  // By default the code page 866 letters come out as UTF-8, two bytes for each; the raw listing
  // below keeps the bytes as they are. The control byte 0x02 appears as ^B in both.
  EXPECT_NE(List(bytes).find("| \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ^B!\n"), std::string::npos);
  EXPECT_NE(List(bytes, true).find("| \x8F\xE0\xA8\xA2\xA5\xE2 ^B!\n"), std::string::npos);
  // The literal is split because \x01a would be read as one longer hex escape.
  EXPECT_EQ(Printable(std::string("\x01" "a\x7F", 3), false), "^Aa^?");
}

TEST_F(PacketListing, OverlongHeaderStringsAreMarked) {
  std::string bytes = Bytes(Netmail(), {"x"});
  // Put a 40-byte from-name in place of "VELT Robot".
  std::size_t at = bytes.find("VELT Robot");
  // Stops the test here, since a replace at npos would throw.
  ASSERT_NE(at, std::string::npos);
  // The name's closing zero byte stays in place behind the 40 letters. The decoder must find the
  // end of the name by that zero and go on to the fields after it, which have moved by 30 bytes.
  bytes.replace(at, 10, std::string(40, 'N'));
  EXPECT_NE(List(bytes).find("(40 bytes, more than 35: tossers reject such a packet)"), std::string::npos);
}

TEST_F(PacketListing, SeveralMessagesInOnePacket) {
  std::string one = Bytes(Netmail(), {"first"});
  std::string two = Bytes(Netmail(), {"second"});
  // The first packet up to its end word, then the second one's message.
  std::string both = one.substr(0, one.size() - 4) + two.substr(pkt::kHeaderSize);
  Packet p = DecodePacket(both);
  ASSERT_EQ(p.messages.size(), 2u);
  // The second message begins where the end word of the first packet stood. The four bytes dropped
  // there are that word and the two extra zeros.
  EXPECT_EQ(p.messages[1].offset, one.size() - 4);
  EXPECT_NE(List(both).find("Message 2 of 2"), std::string::npos);
}

TEST_F(PacketListing, EveryCutShortPacketIsAnError) {
  const std::string bytes = Bytes(Netmail(), {"a body line"});
  // The packet is complete once the zero word that ends it is there.
  for (std::size_t n = 0; n + 2 < bytes.size(); ++n) {
    // The longest cut tried leaves out three bytes: the two extra zeros and half of the end word.
    EXPECT_THROW(DecodePacket(bytes.substr(0, n)), PacketError) << "cut at " << n;
  }
  EXPECT_NO_THROW(DecodePacket(bytes.substr(0, bytes.size() - 2)));
}

TEST_F(PacketListing, ErrorsSayWhatIsWrong) {
  const std::string good = Bytes(Netmail(), {"body"});
  // Gives a copy of the good packet with one 16-bit word overwritten, so the cases cannot disturb
  // each other.
  auto with = [&](std::size_t offset, std::uint16_t word) {
    std::string b = good;
    EncodeFixed16(reinterpret_cast<std::uint8_t*>(b.data()) + offset, word);
    return b;
  };
  // 58 + 14 = 72, the offset named in the expected message for the date field.
  const std::size_t dateAt = pkt::kHeaderSize + pkt::kMsgHeaderSize;
  std::string noDateEnd = good;
  noDateEnd.replace(dateAt, 20, std::string(20, 'x'));
  // The cuts are counted from the end of the packet: 4 bytes less removes the end word and the
  // extra zeros but leaves the text whole, and 8 bytes less reaches into the text. A cut at 64
  // leaves 6 bytes of the message header.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "only 0 bytes; a packet header has 58"},
      {"header cut", good.substr(0, 57), "only 57 bytes"},
      {"packet type", with(pkt::kPacketType, 1), "packet type 1 at offset 18"},
      {"message type", with(pkt::kHeaderSize, 7), "message type 7 at offset 58"},
      {"message header cut", good.substr(0, 64), "ends inside the message header"},
      {"date", noDateEnd, "the date field at offset 72 has no zero byte within its 20 bytes"},
      {"text cut", good.substr(0, good.size() - 8), "ends inside the message text"},
      {"no end word", good.substr(0, good.size() - 4), "the packet has no end"},
  };
  for (const Case& c : cases) {
    try {
      DecodePacket(c.bytes);
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace velt::pktlist
