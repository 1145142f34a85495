// The day's report, as a text file or as a netmail, and the bodies of all
// netmails (warnings and the report).
#pragma once

#include <string_view>

#include "analysis/events.h"
#include "fido/packet.h"

namespace velt {

struct RunState;

// Writes the report file (reportTarget) from the template over every event;
// an existing file is replaced. Sets the run's exit code to 1.
void WriteTextReport(RunState& state, std::string_view templateName);

// Writes a netmail body through the packet's line writer: the one given
// event, or every event when all six texts are empty. Sets the exit code to 1.
void WriteNetmailBody(RunState& state, std::string_view templateName, const ReconnectEvent& texts,
                      const PacketLineWriter& writeLine);

// Fills the outgoing message of the report netmail from the settings; a bad
// FROM_ADDRESS: or MSG_FROM_ADDRESS: ends the run with the conversion error.
void PrepareReportMessage(RunState& state);

// The report phase: the report netmail's fields first, then the report in
// mode "pkt" or "file" when there are events or EMPTY_REPORT: is on.
void RunReportPhase(RunState& state);

}  // namespace velt
