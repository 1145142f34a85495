// Warning netmails: for one event, a netmail to the node from every
// ASSHOLE: rule with a warning word that matches it, each in a packet of its
// own in the first rule's outbound directory.
#pragma once

#include <string_view>
#include <vector>

#include "config/config.h"
#include "fido/address.h"
#include "fido/packet.h"

namespace velt {

// The template of every warning body.
inline constexpr std::string_view kWarningTemplate = "netmail.tpl";

// How many warnings one event gets: one per matching rule with a warning word.
int WarningsFor(const std::vector<OffenderRule>& rules, const CompactAddress& node);

// The outgoing message of a warning to the node.
OutgoingMessage PrepareWarningMessage(const Settings& settings, const CompactAddress& node);

}  // namespace velt
