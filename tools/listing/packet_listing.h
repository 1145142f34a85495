// A FidoNet Type 2+ packet decoded and listed as text: the packet header,
// then for every packed message its header, names, subject, the area or the
// netmail addressing lines (INTL, FMPT, TOPT), MSGID and PID, the body, the
// tearline and the origin line. The layout is the one fido/packet.h names.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velt::pktlist {

struct PacketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Message {
  std::size_t offset = 0;  // where its message type word stands in the file
  std::uint16_t type = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::uint16_t attribute = 0, cost = 0;
  std::string date, toName, fromName, subject;
  std::vector<std::string> lines;  // the text split at CR, without the CRs
};

struct Packet {
  std::uint16_t origNode = 0, destNode = 0, year = 0, month = 0, day = 0;
  std::uint16_t hour = 0, minute = 0, second = 0, baud = 0, packetType = 0;
  std::uint16_t origNet = 0, destNet = 0, origZone = 0, destZone = 0, auxNet = 0;
  std::uint16_t capabilCopy = 0, capabilWord = 0, origZone2 = 0, destZone2 = 0;
  std::uint16_t origPoint = 0, destPoint = 0;
  std::uint8_t productLow = 0, revMajor = 0, productHigh = 0, revMinor = 0;
  std::string password;  // the 8 bytes as they stand
  std::uint32_t productData = 0;
  std::vector<Message> messages;
  std::size_t size = 0;           // bytes in the file
  std::size_t endOffset = 0;      // where the zero word that ends the packet stands
};

// Decodes a whole packet. Throws PacketError, naming the offset, when the
// bytes are no complete Type 2 packet.
Packet DecodePacket(std::string_view bytes);

// Writes the listing. raw keeps the message bytes as they are; otherwise
// code page 866 is shown as UTF-8. Control bytes are shown as ^A, ^B, ...
void ListPacket(const Packet& packet, const std::string& name, bool raw, std::ostream& out);

// A text for the terminal: control bytes as ^X, code page 866 as UTF-8.
std::string Printable(std::string_view text, bool raw);

}  // namespace velt::pktlist
