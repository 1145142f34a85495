// Queueing packets in a binkley-style outbound (BSO), as binkd and other
// mailers read it, for velt.cfg's BSO: line.
//
// Layout: the outbound directory serves the zone of FROM_ADDRESS:; another
// zone's outbound is the same directory name with ".zzz" appended (the zone
// as 3 lower-case hex digits). A node's files are nnnnNNNN.* (net and node as
// 4 lower-case hex digits each); a point's lie in the directory nnnnNNNN.pnt
// as 0000pppp.*. The flow file, one file path a line, is .flo, .clo, .hlo or
// .dlo by flavour (normal, crash, hold, direct); "^" before a path makes the
// mailer delete the file once it is sent. nnnnNNNN.bsy is the node's busy
// flag: whoever creates it (exclusively) may touch the node's flow files
// until it removes the flag again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "util/short_text.h"

namespace velt {

enum class FlowFlavour { kNormal, kCrash, kHold, kDirect };

struct BsoSetting {
  ShortText directory;
  FlowFlavour flavour = FlowFlavour::kNormal;
};

// The value of a BSO: line: the directory and optionally a flavour word
// (NORMAL, CRASH, HOLD or DIRECT, in any ASCII case), split at blanks.
// Nothing for an empty value, a third word or another flavour.
std::optional<BsoSetting> ParseBsoValue(std::string_view value);

// The flow file's letter: 'f', 'c', 'h' or 'd'.
char FlowLetter(FlowFlavour flavour);

// Where a destination's files lie in the outbound, every name in the form of
// velt.cfg (CP866, "\" between the parts).
struct FlowPlace {
  std::vector<std::string> directories;  // that must exist, outermost first
  std::string flowFile;
  std::string busyFlag;
};
FlowPlace FlowPlaceOf(const BsoSetting& setting, std::int32_t ownZone, const NodeAddress& destination);

// The file operations the queue needs, so that a test can run it over files
// in memory and without waiting real seconds.
struct BsoFiles {
  enum class Flag { kTaken, kCreated, kFailed };
  // The directory exists afterwards (created, or there already).
  std::function<bool(const std::string& name)> makeDirectory;
  // Creates the busy flag exclusively, durably (flushed, its directory synced).
  std::function<Flag(const std::string& name)> createFlag;
  std::function<void(const std::string& name)> removeFlag;
  // Appends the bytes to the file (created when missing) and flushes them to
  // stable storage with its name; false when any of that failed.
  std::function<bool(const std::string& name, std::string_view bytes)> appendDurably;
  // The name of the file as the mailer reads it from a flow file: absolute,
  // in the system's own form.
  std::function<std::string(const std::string& name)> mailerName;
  // Waits one second before the busy flag is tried again.
  std::function<void()> waitOneSecond;
  // The local clock in seconds: the wait for a busy flag also ends once it
  // shows the whole wait passed. Empty: the waits alone are counted.
  std::function<std::int64_t()> clockSeconds;
};
BsoFiles DiskBsoFiles();

// How long a busy flag held by someone else is waited for, tried every
// second: at most that many waits, and no longer than that on the clock.
inline constexpr int kBusyWaitSeconds = 60;

// The queue of one run.
struct BsoQueue {
  BsoSetting setting;
  std::int32_t ownZone = 0;
  BsoFiles files;
  std::vector<std::string> busyGivenUp;  // flags that stayed taken: not waited for again
};

// The line a packet gets in the flow file: "^", its mailer name, CR LF.
std::string FlowLine(std::string_view mailerName);

// Queues the packet (its name as the run formed it) for the destination:
// takes the busy flag, appends the flow line, removes the flag. False when
// the packet could not be queued: a directory or the flag could not be made,
// the flag stayed taken, or the line could not be written durably.
bool QueuePacket(BsoQueue& queue, const NodeAddress& destination, const std::string& packetName);

}  // namespace velt
