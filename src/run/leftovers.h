// What a killed run leaves behind, found by the next run: temporary files
// (a packet's "<number>.tmp", the report's ".tmp" and ".t01" to ".t99") and,
// with BSO:, packets that it named but may not have queued.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "fido/address.h"

namespace velt {

struct LeftPacket {
  std::string name;  // as the run forms it: the outbound, "\", the number and ".pkt"
  NodeAddress origin;
  NodeAddress destination;
};

struct Leftovers {
  std::vector<std::string> temporaries;
  std::vector<LeftPacket> packets;  // velt's packets (origin FROM_ADDRESS:) in its outbounds
};

// The leftovers of the directories this configuration writes into: the
// outbound of the warnings and of the report netmail, and the report file's
// place. Packets only with a BSO: line (without one a named packet is done).
Leftovers FindLeftovers(const Settings& settings);

// The temporary names of a text written whole (platform TextWriter): the
// name and ".tmp", then ".t01" to ".t99".
std::string TextTemporaryName(const std::string& name, int i);
inline constexpr int kTextTemporaryNames = 100;

}  // namespace velt
