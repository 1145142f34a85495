// The day's report, as a text file or as a netmail, and the bodies of all
// netmails (warnings and the report).
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/events.h"
#include "config/config.h"
#include "fido/packet.h"
#include "report/templates.h"

namespace velt {

// What the netmail steps write with: the outgoing message they fill, the
// packet numbering, and the run's exit code, which every report or netmail
// body written sets to 1.
struct NetmailOutput {
  OutgoingMessage& message;
  PacketClock& clock;
  std::int32_t& exitCode;
};

// Writes the report file (reportTarget) from the template over every event;
// an existing file is replaced. Sets the exit code to 1.
void WriteTextReport(const Settings& settings, const ReportFacts& facts, const EventList& events,
                     std::int32_t& exitCode);

// Writes a netmail body through the packet's line writer: the one given
// event, or every event when all six texts are empty. Sets the exit code to 1.
void WriteNetmailBody(std::string_view templateName, const ReportFacts& facts,
                      const EventList& events, const ReconnectEvent& texts,
                      const PacketLineWriter& writeLine, std::int32_t& exitCode);

// The outgoing message of the report netmail from the settings; a bad
// FROM_ADDRESS: or MSG_FROM_ADDRESS: ends the run with the conversion error.
void PrepareReportMessage(const Settings& settings, OutgoingMessage& message);

// What the report phase writes: nothing, the report file or the report
// netmail. Only the exact modes "file" and "pkt" write, and only on a day
// with events or with EMPTY_REPORT: on.
enum class ReportPlan { kNone, kFile, kNetmail };
ReportPlan PlanReport(const Settings& settings, const EventList& events);

// The report phase: the report netmail's fields first, then the report in
// mode "pkt" or "file" when there are events or EMPTY_REPORT: is on.
void RunReportPhase(const Settings& settings, const ReportFacts& facts, const EventList& events,
                    const NetmailOutput& out);

}  // namespace velt
