#include "run/writers.h"

#include "platform/platform.h"

namespace velt {

bool QueueNothing(const Settings&, const OutgoingMessage&, const std::string&) { return true; }

Writers DiskWriters(Flavour flavour, PacketClock& clock) {
  Writers w;
  w.consoleLine = [](std::string_view line) { platform::WriteConsoleLine(line); };
  w.flagFile = [](const ShortText& name) {
    platform::File file = platform::CreateOrTruncate(name.view());
    return file.IsOpen() && file.Sync();  // nothing written: flushed and closed at once
  };
  w.packet = [flavour, &clock](PacketKind, const OutgoingMessage& message, const PacketBody& body) {
    return WriteNetmailPacket(flavour, clock, message, body);
  };
  w.queuePacket = QueueNothing;
  w.reportFile = [](const ShortText& name, const ReportBody& body) {
    platform::TextWriter writer(name.view());
    body([&writer](const ShortText& line) { writer.WriteLine(line.view()); });
    return writer.Close();
  };
  return w;
}

}  // namespace velt
