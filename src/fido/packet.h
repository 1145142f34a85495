// Packet output: one FidoNet Type 2+ packet with one netmail per file.
//
// Packet header (58 bytes, little-endian): 0 orig node, 2 dest node, 4 year,
// 6 month-1, 8 day, 10 hour, 12 minute, 14 second, 16 baud, 18 type 2,
// 20 orig net, 22 dest net, 24 product low, 25 revision major, 26 password[8],
// 34 orig zone, 36 dest zone, 38 aux net, 40 capability copy 0x0100,
// 42 product high, 43 revision minor, 44 capability word 0x0001, 46 orig zone,
// 48 dest zone, 50 orig point, 52 dest point, 54 product data.
// Packed message (from offset 58): type 2, orig node, dest node, orig net,
// dest net, attribute, cost; then date, to, from, subject as zero-ended
// strings and the CR-ended text lines; one zero byte ends the text and four
// more end the packet.
//
// A packet becomes visible under its ".pkt" name only when it is complete:
// it is written under a temporary name in the same directory and then given
// its final name without replacing any file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fido/address.h"
#include "util/flavour.h"
#include "util/short_text.h"

namespace velt {

namespace pkt {
inline constexpr std::size_t kOrigNode = 0, kDestNode = 2, kYear = 4, kMonth = 6, kDay = 8,
                             kHour = 10, kMinute = 12, kSecond = 14, kBaud = 16, kPacketType = 18,
                             kOrigNet = 20, kDestNet = 22, kPassword = 26, kOrigZone = 34,
                             kDestZone = 36, kAuxNet = 38, kCapabilCopy = 40, kCapabilWord = 44,
                             kOrigZone2 = 46, kDestZone2 = 48, kOrigPoint = 50, kDestPoint = 52,
                             kHeaderSize = 58;
inline constexpr std::size_t kMsgType = 0, kMsgOrigNode = 2, kMsgDestNode = 4, kMsgOrigNet = 6,
                             kMsgDestNet = 8, kMsgAttribute = 10, kMsgCost = 12,
                             kMsgHeaderSize = 14;
inline constexpr std::size_t kMaxNameLength = 35, kMaxSubjectLength = 71;
}  // namespace pkt

struct OutgoingMessage {
  ShortText outboundDir;
  NodeAddress packetOrigin;
  NodeAddress packetDestination;
  ShortText password;  // capacity 8
  ShortText areaName;
  NodeAddress messageOrigin;
  NodeAddress messageDestination;
  ShortText fromName;
  ShortText toName;
  ShortText subject;
  ShortText originText;
};

// The line writer handed to the body: a line goes into the packet with its
// zero bytes made blanks and a CR at its end.
using PacketLineWriter = std::function<void(const ShortText& line)>;
using PacketBody = std::function<void(const PacketLineWriter& writeLine)>;

struct PacketClock {
  std::uint32_t lastPacketNumber = 0;
};

// The packet number of a clock reading: ((year+10)*355 + month*30 + day)
// days of 86400 seconds plus the time of day, shifted left by 7 bits, with
// the hundredths in the low bits; every step wraps at 32 bits.
std::uint32_t PacketNumberAt(int year, int month, int day, int hour, int minute, int second,
                             int hundredths);
// A fresh number as 8 lower-case hex digits, never the one returned last;
// waits (sleeping) for the clock to move on.
ShortText NewPacketNumber(PacketClock& clock);

ShortText WithTrailingBackslash(const ShortText& dir);
bool FileExistsByName(Flavour flavour, const ShortText& name);

// What became of one packet: its name as the run formed it (the outbound
// directory with its trailing backslash, 8 digits and ".pkt"; the last name
// drawn), and whether the packet stands there complete under that name.
struct PacketOutcome {
  std::string name;
  bool written = false;
};

// Writes one packet into the outbound directory. A packet that cannot be
// created, written, flushed or named leaves no file behind; the caller
// learns of it from the outcome and the run goes on.
PacketOutcome WriteNetmailPacket(Flavour flavour, PacketClock& clock, const OutgoingMessage& message,
                                 const PacketBody& body);

// The message bytes of the packet without writing a file (tests, tools).
std::string BuildPacketBytes(Flavour flavour, PacketClock& clock, const OutgoingMessage& message,
                             const PacketBody& body);

}  // namespace velt
