#include "fido/packet.h"

#include <cstring>

#include "platform/platform.h"
#include "util/bytes.h"
#include "util/datetime.h"

namespace velt {
namespace {

constexpr std::string_view kMakerAddress = "2:9999/0";
constexpr int kMaxNameDraws = 1000;

std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)); }

std::string NoZeroBytes(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return s;
}

void AppendPacketString(std::string& out, std::string_view text) {
  out += NoZeroBytes(text);
  out += '\0';
}

void AppendPacketLine(std::string& out, std::string_view text) {
  out += NoZeroBytes(text);
  out += '\r';
}

// zone:net/node of an address, the point cut off (for the INTL line).
ShortText WithoutPoint(const NodeAddress& a) {
  return WordByNumber(1, FormatNodeAddress(a), DelimiterSet{'.'});
}

ShortText OriginLine(const ShortText& originText, const NodeAddress& origin) {
  ShortText line = ShortText(" * Origin:  (") + FormatNodeAddress(origin) + ")";
  int room = 79 - static_cast<int>(line.size());
  ShortText cut = room > 0 ? Substring(originText, 1, room) : ShortText();
  return Insert(cut, line, 12);
}

}  // namespace

std::uint32_t PacketNumberAt(int year, int month, int day, int hour, int minute, int second,
                             int hundredths) {
  auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t t = ((u(year) + 10u) * 355u + u(month) * 30u + u(day)) * 86400u + u(hour) * 3600u +
                    u(minute) * 60u + u(second);
  return (t << 7) | (u(hundredths) & 0x7Fu);
}

ShortText NewPacketNumber(PacketClock& clock) {
  for (;;) {
    const platform::ClockReading c = platform::ReadLocalClock();  // date and time of one instant
    std::uint32_t v = PacketNumberAt(c.year, c.month, c.day, c.hour, c.minute, c.second, Hundredths(c));
    if (v != clock.lastPacketNumber) {
      clock.lastPacketNumber = v;
      return TextToLower866(Hex32(v));
    }
    // The same hundredth as the last number: sleep until the clock shows the
    // next one (the reading's milliseconds tell how far off that is) instead
    // of spinning, so that a wait costs one wake-up, not one per millisecond.
    platform::SleepMicroseconds(static_cast<unsigned>(10 - c.millisecond % 10) * 1000u);
  }
}

ShortText WithTrailingBackslash(const ShortText& dir) {
  if (dir.empty() || dir.At(dir.size()) == '\\') return dir;
  return dir + "\\";
}

bool FileExistsByName(Flavour flavour, const ShortText& name) {
  return flavour == Flavour::kW32 ? platform::ExistsNotDirectory(name.view())
                                  : platform::ExistsAnyEntry(name.view());
}

std::string BuildPacketBytes(Flavour flavour, PacketClock& clock, const OutgoingMessage& m,
                             const PacketBody& body) {
  // The password field: the first 8 bytes, padded with zero bytes.
  ShortText password = m.password;
  password.CutTo(8);
  while (password.size() < 8) password += '\0';

  std::uint8_t header[pkt::kHeaderSize] = {};
  const platform::ClockReading now = platform::ReadLocalClock();  // the header's date and time
  EncodeFixed16(header + pkt::kOrigNode, Low16(m.packetOrigin.node));
  EncodeFixed16(header + pkt::kDestNode, Low16(m.packetDestination.node));
  EncodeFixed16(header + pkt::kYear, Low16(now.year));
  EncodeFixed16(header + pkt::kMonth, Low16(now.month - 1));
  EncodeFixed16(header + pkt::kDay, Low16(now.day));
  EncodeFixed16(header + pkt::kHour, Low16(now.hour));
  EncodeFixed16(header + pkt::kMinute, Low16(now.minute));
  EncodeFixed16(header + pkt::kSecond, Low16(now.second));
  EncodeFixed16(header + pkt::kPacketType, 2);
  EncodeFixed16(header + pkt::kOrigNet, Low16(m.packetOrigin.net));
  EncodeFixed16(header + pkt::kDestNet, Low16(m.packetDestination.net));
  std::memcpy(header + pkt::kPassword, password.data(), 8);
  EncodeFixed16(header + pkt::kOrigZone, Low16(m.packetOrigin.zone));
  EncodeFixed16(header + pkt::kDestZone, Low16(m.packetDestination.zone));
  EncodeFixed16(header + pkt::kCapabilCopy, 0x0100);
  EncodeFixed16(header + pkt::kCapabilWord, 0x0001);
  EncodeFixed16(header + pkt::kOrigZone2, Low16(m.packetOrigin.zone));
  EncodeFixed16(header + pkt::kDestZone2, Low16(m.packetDestination.zone));
  EncodeFixed16(header + pkt::kOrigPoint, Low16(m.packetOrigin.point));
  EncodeFixed16(header + pkt::kDestPoint, Low16(m.packetDestination.point));

  std::uint8_t msg[pkt::kMsgHeaderSize] = {};
  EncodeFixed16(msg + pkt::kMsgType, 2);
  EncodeFixed16(msg + pkt::kMsgOrigNode, Low16(m.messageOrigin.node));
  EncodeFixed16(msg + pkt::kMsgDestNode, Low16(m.messageDestination.node));
  EncodeFixed16(msg + pkt::kMsgOrigNet, Low16(m.messageOrigin.net));
  EncodeFixed16(msg + pkt::kMsgDestNet, Low16(m.messageDestination.net));

  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  out.append(reinterpret_cast<const char*>(msg), sizeof msg);

  const bool netmail = m.areaName == "NETMAIL";
  // Longer names or subjects make a standard tosser refuse the whole packet.
  AppendPacketString(out, FidoDateText().view());
  AppendPacketString(out, netmail ? std::string_view("SysOp")
                                  : m.toName.view().substr(0, pkt::kMaxNameLength));
  AppendPacketString(out, m.fromName.view().substr(0, pkt::kMaxNameLength));
  AppendPacketString(out, m.subject.view().substr(0, pkt::kMaxSubjectLength));

  if (netmail) {
    ShortText intl = ShortText("\x01INTL ") + WithoutPoint(m.messageDestination) + " " +
                     WithoutPoint(m.messageOrigin);
    AppendPacketLine(out, intl.view());
    if (m.messageOrigin.point != 0) {
      AppendPacketLine(out, (ShortText("\x01" "FMPT ") + IntToText(m.messageOrigin.point)).view());
    }
    if (m.messageDestination.point != 0) {
      AppendPacketLine(out, (ShortText("\x01TOPT ") + IntToText(m.messageDestination.point)).view());
    }
  } else {
    AppendPacketLine(out, (ShortText("AREA:") + m.areaName).view());
  }
  ShortText msgid = ShortText("\x01MSGID: ") + FormatNodeAddress(m.messageOrigin) + " " +
                    NewPacketNumber(clock);
  AppendPacketLine(out, msgid.view());
  std::string pid = "\x01PID: VELT ";
  pid.append(PlatformTag(flavour));
  pid += " ver ";
  pid.append(kVersion);
  pid += ' ';
  pid.append(kMakerAddress);
  AppendPacketLine(out, pid);

  body([&out](const ShortText& line) { AppendPacketLine(out, line.view()); });

  std::string tear = "--- VELT ";
  tear.append(PlatformTag(flavour));
  tear += " ver ";
  tear.append(kVersion);
  AppendPacketLine(out, tear);
  AppendPacketLine(out, OriginLine(m.originText, m.messageOrigin).view());
  out.append(5, '\0');
  return out;
}

PacketOutcome WriteNetmailPacket(Flavour flavour, PacketClock& clock, const OutgoingMessage& m,
                                 const PacketBody& body) {
  const std::string dir(WithTrailingBackslash(m.outboundDir).view());
  auto finalName = [&](const ShortText& number) { return dir + number.str() + ".pkt"; };

  ShortText number = NewPacketNumber(clock);
  for (int i = 0; i < kMaxNameDraws && FileExistsByName(flavour, finalName(number)); ++i) {
    number = NewPacketNumber(clock);
  }
  const std::string bytes = BuildPacketBytes(flavour, clock, m, body);
  PacketOutcome outcome{finalName(number), false};

  // The packet is written under a temporary name that no scanner picks up,
  // created exclusively so that no other file is ever touched.
  std::string temp;
  platform::File file;
  bool taken = false;
  for (int i = 0; i < kMaxNameDraws; ++i) {
    temp = dir + number.str() + ".tmp";
    file = platform::CreateExclusive(temp, &taken);
    if (file.IsOpen()) break;
    if (!taken) return outcome;  // no outbound, or no right to write there
    number = NewPacketNumber(clock);  // another copy is writing under this number
    outcome.name = finalName(number);
  }
  if (!file.IsOpen()) return outcome;
  // Its data reaches the disk before the name is made: after a power cut a
  // .pkt name never stands for a file whose data was lost. A packet that
  // cannot be flushed is dropped like one that cannot be written.
  bool written = file.Write(bytes.data(), bytes.size()) && file.Sync();
  if (!written) {
    file.Close();
    platform::RemoveFile(temp);
    return outcome;
  }
  // Where the system allows, the temporary file stays open (and so locked)
  // until it has its name: the next run's clean-up never takes it meanwhile.
  platform::LetGoBeforeRename(file);
  for (int i = 0; i < kMaxNameDraws; ++i) {
    if (platform::RenameNoReplace(temp, finalName(number), &taken)) {
      outcome.written = true;
      file.Close();
      return outcome;
    }
    if (!taken) break;
    number = NewPacketNumber(clock);  // taken meanwhile by another process
    outcome.name = finalName(number);
  }
  platform::RemoveFile(temp);
  file.Close();
  return outcome;
}

}  // namespace velt
