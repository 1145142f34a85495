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
  // Whether the directory exists (the outbound that BSO: names is never made).
  std::function<bool(const std::string& name)> directoryExists;
  // The directory exists afterwards (created, or there already).
  std::function<bool(const std::string& name)> makeDirectory;
  // Creates the busy flag exclusively, holding this process's id, durably
  // (flushed, its directory synced); until removeFlag a termination signal
  // removes it.
  std::function<Flag(const std::string& name)> createFlag;
  // Whether the busy flag there was left by a velt run that no longer lives.
  std::function<bool(const std::string& name)> leftByDeadRun;
  // Removes the flag, and syncs its directory.
  std::function<void(const std::string& name)> removeFlag;
  // Appends the line to the flow file (created when missing) whole or not at
  // all, flushed to stable storage; false when it does not stand there.
  std::function<bool(const std::string& name, std::string_view line)> appendLine;
  // Whether a file of that name exists (a packet the mailer has not yet sent).
  std::function<bool(const std::string& name)> fileExists;
  // The bytes of a flow file; nothing when there is none.
  std::function<std::optional<std::string>(const std::string& name)> readFile;
  // The name of the file as the mailer reads it from a flow file: absolute,
  // in the system's own form, without "." or ".." parts or doubled separators.
  std::function<std::string(const std::string& name)> mailerName;
  // A clock of milliseconds that wall-clock changes do not move, and a
  // wait until it shows the given count.
  std::function<std::int64_t()> steadyMilliseconds;
  std::function<void(std::int64_t until)> waitUntil;
};
BsoFiles DiskBsoFiles();

// A busy flag held by someone else is tried that many times more, one
// second apart, before the packet is given up.
inline constexpr int kBusyWaitSeconds = 60;

// The bytes of velt's busy flag, and the id of the velt process that a
// flag's bytes name (nothing for a flag of another program).
std::string BusyFlagText(std::uint32_t pid);
std::optional<std::uint32_t> VeltProcessOfFlag(std::string_view bytes);

// The queue of one run.
struct BsoQueue {
  BsoSetting setting;
  std::int32_t ownZone = 0;
  BsoFiles files;
  std::vector<std::string> busyGivenUp;  // flags that stayed taken: tried once only for later packets
};

// The line a packet gets in the flow file: "^", its mailer name, CR LF.
std::string FlowLine(std::string_view mailerName);

// Whether a flow file's bytes name the file (a line of its name, with or
// without one of the marks "^", "#", "~" before it).
bool FlowFileNames(std::string_view flowBytes, std::string_view mailerName);

// Queues the packet (its name as the run formed it) for the destination:
// takes the busy flag, appends the flow line, removes the flag. With
// `unlessNamed`, a packet that one of the destination's flow files (of any
// flavour) names already is not queued again. False when the packet could
// not be queued: the outbound missing, a directory or the flag that could not
// be made, the flag that stayed taken, or the line not written whole.
bool QueuePacket(BsoQueue& queue, const NodeAddress& destination, const std::string& packetName,
                 bool unlessNamed = false);

}  // namespace velt
