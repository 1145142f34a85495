#include "run/writers.h"

#include <memory>
#include <optional>

#include "fido/bso.h"
#include "platform/platform.h"

namespace velt {

Writers DiskWriters(Flavour flavour, PacketClock& clock) {
  Writers w;
  w.consoleLine = [](std::string_view line) { platform::WriteConsoleLine(line); };
  w.errorLine = [](std::string_view line) { platform::WriteErrorText(std::string(line) + "\r\n"); };
  w.flagFile = [](const ShortText& name) {
    platform::File file = platform::CreateOrTruncate(name.view());
    return file.IsOpen() && file.Sync();  // nothing written: flushed and closed at once
  };
  w.packet = [flavour, &clock](PacketKind, const OutgoingMessage& message, const PacketBody& body) {
    return WriteNetmailPacket(flavour, clock, message, body);
  };
  // With BSO: every packet is queued for its destination in that outbound;
  // the queue lives as long as the run's writers, so that a node whose busy
  // flag stayed taken is not waited for again.
  auto queue = std::make_shared<std::optional<BsoQueue>>();
  w.queuePacket = [queue](const Settings& settings, const OutgoingMessage& message, const std::string& packetName) {
    if (!settings.bso) return true;
    if (!*queue) *queue = BsoQueue{*settings.bso, message.packetOrigin.zone, DiskBsoFiles(), {}};
    return QueuePacket(**queue, message.packetDestination, packetName);
  };
  w.runLock = [] { return platform::LockRunDirectory(kRunLockName) != platform::RunLock::kTaken; };
  w.leftovers = [](const Settings& settings) {
    Leftovers left = FindLeftovers(settings);
    for (const std::string& temp : left.temporaries) platform::RemoveLeftTemporary(temp);
    return left.packets;
  };
  w.queueLeftPacket = [queue](const Settings& settings, const LeftPacket& packet) {
    if (!settings.bso) return true;
    if (!*queue) *queue = BsoQueue{*settings.bso, packet.origin.zone, DiskBsoFiles(), {}};
    return QueuePacket(**queue, packet.destination, packet.name, true);
  };
  w.reportFile = [](const ShortText& name, const ReportBody& body) {
    platform::TextWriter writer(name.view());
    body([&writer](const ShortText& line) { writer.WriteLine(line.view()); });
    return writer.Close();
  };
  return w;
}

}  // namespace velt
