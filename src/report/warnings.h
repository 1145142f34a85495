// Warning netmails: for one event, a netmail to the node from every
// ASSHOLE: rule with a warning word that matches it, each in a packet of its
// own in the first rule's outbound directory.
#pragma once

#include <cstdint>

#include "analysis/events.h"
#include "config/config.h"
#include "fido/address.h"
#include "report/reports.h"

namespace velt {

// The template of every warning body.
inline constexpr std::string_view kWarningTemplate = "netmail.tpl";

// How many warnings one event gets: one per matching rule with a warning word.
int WarningsFor(const std::vector<OffenderRule>& rules, const CompactAddress& node);

// The outgoing message of a warning to the node.
void PrepareWarningMessage(const Settings& settings, const CompactAddress& node,
                           OutgoingMessage& message);

// The warning step for one event. `facts` carries the event count before this
// event (field B) and the node's minimum pause (field C).
void SendWarnings(const Settings& settings, const ReportFacts& facts, const CompactAddress& node,
                  const ReconnectEvent& event, const NetmailOutput& out);

}  // namespace velt
