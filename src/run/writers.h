// Every file a run writes goes through one of these writers, as every disk
// access of ninja goes through its DiskInterface. velt's writers write to
// disk; the dry run of velt-check puts in writers that only tell what they
// would write. The frame makes every decision itself (what is written,
// where, what the console says of a lost file, the exit code), so velt and
// the dry run cannot drift apart.
//
// A writer says whether its file stands complete where the run put it; the
// frame names a file that did not and ends the run with exit code 3.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fido/packet.h"
#include "report/templates.h"
#include "run/leftovers.h"
#include "util/flavour.h"
#include "util/short_text.h"

namespace velt {

// What a packet carries: a warning to a node (one event, or a node's digest)
// or the report netmail.
enum class PacketKind { kWarning, kReport };

// The lines of the report file, handed to the line writer one by one.
using ReportBody = std::function<void(const LineSink& writeLine)>;

struct Writers {
  // One line on standard output, shown at once.
  std::function<void(std::string_view line)> consoleLine;
  // One line on standard error: why a file was given up.
  std::function<void(std::string_view line)> errorLine;
  // The empty flag file of that name in the working directory: created, or
  // an existing one cut to zero length.
  std::function<bool(const ShortText& name)> flagFile;
  // One packet in the message's outbound directory, complete under its
  // .pkt name or not there at all.
  std::function<PacketOutcome(PacketKind kind, const OutgoingMessage& message, const PacketBody& body)>
      packet;
  // A packet once complete and named is queued here for its destination
  // (a mailer's flow file, where velt.cfg asks for one); false when it
  // could not be queued. Without such a line it queues nothing and succeeds.
  std::function<bool(const Settings& settings, const OutgoingMessage& message,
                     const std::string& packetName)>
      queuePacket;
  // Takes the node directory's run lock for the whole run; false when
  // another run holds it. (This and the two below may be left empty by a
  // frame that writes nowhere: no lock, no leftovers.)
  std::function<bool()> runLock;
  // The leftovers of killed runs: their temporary files are removed, and
  // the packets that they named are handed back, to be queued.
  std::function<std::vector<LeftPacket>(const Settings& settings)> leftovers;
  // A packet of a killed run queued for its destination unless a flow file
  // of it names it already (or it was sent meanwhile); false when it could
  // not be queued.
  std::function<bool(const Settings& settings, const LeftPacket& packet)> queueLeftPacket;
  // The report file of that name with the body's lines, replacing an
  // existing report only once it is complete.
  std::function<bool(const ShortText& name, const ReportBody& body)> reportFile;
};

// The lock file of the node directory, beside velt.cfg.
inline constexpr const char* kRunLockName = "velt.lck";

// The writers of velt itself: console and disk.
Writers DiskWriters(Flavour flavour, PacketClock& clock);

}  // namespace velt
