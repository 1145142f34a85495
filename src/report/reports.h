// The day's report, as a text file or as a netmail, and the bodies of all
// netmails (warnings and the report). These steps only make lines and
// messages; the run frame decides what is written and writes it.
#pragma once

#include <span>
#include <string_view>

#include "config/config.h"
#include "fido/packet.h"
#include "history/events.h"
#include "report/templates.h"

namespace velt {

// The lines of the text report (reportTarget): the report template over
// every event of the run.
void WriteTextReport(const Settings& settings, const ReportFacts& facts, const EventList& events,
                     const LineSink& writeLine);

// The body of a netmail through the packet's line writer: the template over
// the events shown (a warning's one event, or every event of the run).
void WriteNetmailBody(std::string_view templateName, const ReportFacts& facts,
                      std::span<const ReconnectEvent> shown, const PacketLineWriter& writeLine);

// The outgoing message of the report netmail from the settings; a bad
// FROM_ADDRESS: or MSG_FROM_ADDRESS: ends the run with the conversion error.
OutgoingMessage PrepareReportMessage(const Settings& settings);

// What the report phase writes: nothing, the report file or the report
// netmail. Only the exact modes "file" and "pkt" write, and only on a day
// with events or with EMPTY_REPORT: on.
enum class ReportPlan { kNone, kFile, kNetmail };
ReportPlan PlanReport(const Settings& settings, const EventList& events);

}  // namespace velt
