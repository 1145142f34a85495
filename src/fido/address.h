// FidoNet node addresses (zone:net/node.point), with -1 as the wildcard, and
// the node's own addresses by destination pattern (the ADDRESS: lines).
#pragma once

#include <cstdint>
#include <vector>

#include "util/short_text.h"

namespace velt {

struct NodeAddress {
  std::int32_t zone = 0, net = 0, node = 0, point = 0;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

// The compact form kept by the session store and the ASSHOLE: rules.
struct CompactAddress {
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  friend bool operator==(const CompactAddress&, const CompactAddress&) = default;
};

// The four parts as one number, a key for a node's index: one number for one
// address, whatever the parts.
inline std::uint64_t AddressKey(const CompactAddress& a) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.zone)) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.net)) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.node)) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(a.point)) << 48;
}

// The address of a key.
inline CompactAddress AddressOfKey(std::uint64_t key) {
  return {static_cast<std::int16_t>(key & 0xFFFF), static_cast<std::int16_t>(key >> 16 & 0xFFFF),
          static_cast<std::int16_t>(key >> 32 & 0xFFFF), static_cast<std::int16_t>(key >> 48)};
}

// Sign-extends every part, so that 0xFFFF becomes the wildcard -1.
inline NodeAddress Widen(const CompactAddress& a) { return {a.zone, a.net, a.node, a.point}; }

// Parts split at any run of ":", "/", "."; "*" is -1; a bad part ends the
// run with the conversion error.
NodeAddress ParseNodeAddress(const ShortText& text);
ShortText FormatNodeAddress(const NodeAddress& address);
bool AddressMatches(const NodeAddress& pattern, const NodeAddress& address);

struct AkaRule {
  NodeAddress ownAddress;
  NodeAddress destinationPattern;
};

struct AkaTable {
  static constexpr std::size_t kCapacity = 10;
  std::vector<AkaRule> entries;
};

// The ADDRESS: handler: own address and destination pattern, each completed
// with ".0" when it has no point. Lines beyond the tenth are ignored unparsed.
void AddAkaLine(AkaTable& table, const ShortText& value);
// The own address for a destination; the first matching entry wins, and with
// no match the packet origin address (FROM_ADDRESS:) is used.
NodeAddress SelectOwnAddress(const AkaTable& table, const NodeAddress& destination,
                             const NodeAddress& fallback);

}  // namespace velt
