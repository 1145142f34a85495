/*
 * Lists the files an interrupted run may have left, without changing any of them. It first gathers
 * the directories that the settings write packets into, then sorts their entries by name into
 * temporaries and packets, reading a packet's header to see whether its origin is the configured
 * address. The report file's temporaries are looked up separately, by trying each name they can
 * have.
 */
#include "run/leftovers.h"

#include <algorithm>
#include <optional>

#include "fido/packet.h"
#include "platform/platform.h"
#include "util/failure.h"

namespace velt {
namespace {

// Eight hex digits in either case, then the extension exactly as given: "0A1b2c3d.tmp" passes,
// "report.tmp" does not.
bool IsHexName(std::string_view name, std::string_view extension) {
  if (name.size() != 8 + extension.size() || !name.ends_with(extension)) return false;
  return std::all_of(name.begin(), name.begin() + 8, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Low byte first: the bytes 0x34 0x12 give 0x1234. The casts to unsigned char keep a byte above
// 0x7F from turning negative.
std::int32_t Word(const std::string& bytes, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<unsigned char>(bytes[at]) |
                                   (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The packet's origin and destination from its header; nothing for a file
// too short to be a packet.
std::optional<LeftPacket> PacketHeader(const std::string& name) {
  const std::optional<std::string> head = platform::ReadSmallFile(name, pkt::kHeaderSize);
  // Word does not check its offsets, so a short header has to be turned away before the fields are
  // read.
  if (!head || head->size() < pkt::kHeaderSize) return std::nullopt;
  const std::string& h = *head;
  LeftPacket p;
  p.name = name;
  p.origin = {Word(h, pkt::kOrigZone), Word(h, pkt::kOrigNet), Word(h, pkt::kOrigNode), Word(h, pkt::kOrigPoint)};
  p.destination = {Word(h, pkt::kDestZone), Word(h, pkt::kDestNet), Word(h, pkt::kDestNode),
                   Word(h, pkt::kDestPoint)};
  return p;
}

bool SameNode(const NodeAddress& a, const NodeAddress& b) {
  // A header field holds only 16 bits, so the configured address is cut to the same width before
  // comparing: -1 there equals 65535 read from a packet.
  const auto low = [](std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)); };
  return low(a.zone) == low(b.zone) && low(a.net) == low(b.net) && low(a.node) == low(b.node) &&
         low(a.point) == low(b.point);
}

}  // namespace

// Takes i from 0 to 99, as two digits are all it forms: 0 gives ".tmp", 7 gives ".t07", 42 gives
// ".t42".
std::string TextTemporaryName(const std::string& name, int i) {
  if (i == 0) return name + ".tmp";
  std::string temp = name + ".t";
  temp += static_cast<char>('0' + i / 10);
  temp += static_cast<char>('0' + i % 10);
  return temp;
}

Leftovers FindLeftovers(const Settings& s) {
  Leftovers out;
  std::vector<std::string> outbounds;
  if (!s.offenderRules.empty()) outbounds.push_back(s.offenderRules.front().outboundDir.str());
  if (s.reportMode == "pkt") outbounds.push_back(s.reportTarget.str());
  std::sort(outbounds.begin(), outbounds.end());
  // Warnings and report may share a directory, which would otherwise be listed twice. unique drops
  // only neighbours, hence the sort before it.
  outbounds.erase(std::unique(outbounds.begin(), outbounds.end()), outbounds.end());

  std::optional<NodeAddress> own;
  if (s.bso) {
    try {
      own = ParseNodeAddress(s.fromAddress);
    } catch (const RunStop&) {
      // velt stops at this address later; nothing of it is queued here.
    }
  }
  for (const std::string& dir : outbounds) {
    std::vector<std::string> names = platform::DirectoryEntries(dir);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.empty() || dir.back() == '\\' || dir.back() == '/' ? dir : dir + "\\";
    for (const std::string& n : names) {
      if (IsHexName(n, ".tmp")) {
        // Temporaries are listed even when `own` is empty; packets are not.
        out.temporaries.push_back(prefix + n);
      } else if (own && IsHexName(n, ".pkt")) {
        // Checked before the header is read, so that only an entry that is itself a regular file
        // gets opened.
        if (platform::InspectEntry(prefix + n).own != platform::EntryInfo::Own::kRegularFile) continue;
        if (std::optional<LeftPacket> p = PacketHeader(prefix + n); p && SameNode(p->origin, *own)) {
          out.packets.push_back(*p);
        }
      }
    }
  }
  if (s.reportMode == "file" && !s.reportTarget.empty()) {
    for (int i = 0; i < kTextTemporaryNames; ++i) {
      const std::string temp = TextTemporaryName(s.reportTarget.str(), i);
      if (platform::InspectEntry(temp).own == platform::EntryInfo::Own::kRegularFile) out.temporaries.push_back(temp);
    }
  }
  return out;
}

}  // namespace velt
