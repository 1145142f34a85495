/*
 * Works out where a destination's files lie in the outbound and appends a packet's path to its
 * flow file while holding the node's busy flag. QueuePacket goes through the functions in BsoFiles
 * for disk and clock access, and DiskBsoFiles supplies the real ones. The order is fixed:
 * directories, busy flag, flow line, flag removal. Flags that stayed taken are remembered in the
 * queue, so one busy node costs the run a single long wait.
 */
#include "fido/bso.h"

#include <algorithm>

#include "platform/platform.h"
#include "util/datetime.h"

namespace velt {
namespace {

// Lower-case hex digits of the low 16 bits, at least `digits` of them.
std::string Hex(std::int32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto v = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
  std::string out;
  // Zero still gets its padding, so Hex(0, 3) is "000"; a value needing more digits is not cut, so
  // Hex(4096, 3) is "1000".
  while (v != 0 || static_cast<int>(out.size()) < digits) {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v = static_cast<std::uint16_t>(v >> 4);
  }
  return out;
}

// The directory without trailing separators (a lone separator stays).
std::string WithoutTrailingSeparator(std::string_view dir) {
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return std::string(dir);
}

}  // namespace

std::optional<BsoSetting> ParseBsoValue(std::string_view value) {
  std::size_t pos = 0;
  const std::string_view directory = NextBlankWord(value, pos);
  const std::string_view flavour = NextBlankWord(value, pos);
  // The third call must come after the other two, as it looks for a surplus word behind them.
  if (directory.empty() || !NextBlankWord(value, pos).empty()) return std::nullopt;
  BsoSetting setting;
  setting.directory = directory;
  if (flavour.empty() || EqualsIgnoringAsciiCase(flavour, "NORMAL")) {
    setting.flavour = FlowFlavour::kNormal;
  } else if (EqualsIgnoringAsciiCase(flavour, "CRASH")) {
    setting.flavour = FlowFlavour::kCrash;
  } else if (EqualsIgnoringAsciiCase(flavour, "HOLD")) {
    setting.flavour = FlowFlavour::kHold;
  } else if (EqualsIgnoringAsciiCase(flavour, "DIRECT")) {
    setting.flavour = FlowFlavour::kDirect;
  } else {
    return std::nullopt;
  }
  return setting;
}

char FlowLetter(FlowFlavour flavour) {
  switch (flavour) {
    case FlowFlavour::kCrash: return 'c';
    case FlowFlavour::kHold: return 'h';
    case FlowFlavour::kDirect: return 'd';
    case FlowFlavour::kNormal: break;
  }
  return 'f';
}

FlowPlace FlowPlaceOf(const BsoSetting& setting, std::int32_t ownZone, const NodeAddress& d) {
  FlowPlace place;
  std::string dir = WithoutTrailingSeparator(setting.directory.view());
  // Zones are compared by the same 16 bits that Hex prints. With directory "OUT" and own zone 2,
  // zone 3 goes to "OUT.003" and zone 2 stays in "OUT".
  if (static_cast<std::uint16_t>(d.zone) != static_cast<std::uint16_t>(ownZone)) {
    // Appended in two steps: GCC 12 warns wrongly (-Wrestrict) on "." + string.
    dir += '.';
    dir += Hex(d.zone, 3);
  }
  place.directories.push_back(dir);
  std::string stem = Hex(d.net, 4) + Hex(d.node, 4);
  // For a point, dir moves down into the node's .pnt directory, so the flow file and the busy flag
  // both land there. With normal flavour, 2:5020/1042.7 in "OUT" gives
  // "OUT\139c0412.pnt\00000007.flo"; without the point it is "OUT\139c0412.flo".
  if (d.point != 0) {
    dir += "\\" + stem + ".pnt";
    place.directories.push_back(dir);
    stem = "0000" + Hex(d.point, 4);
  }
  place.flowFile = dir + "\\" + stem + "." + FlowLetter(setting.flavour) + "lo";
  place.busyFlag = dir + "\\" + stem + ".bsy";
  return place;
}

std::string FlowLine(std::string_view mailerName) {
  std::string line = "^";
  line.append(mailerName);
  line += "\r\n";
  return line;
}

bool QueuePacket(BsoQueue& queue, const NodeAddress& destination, const std::string& packetName) {
  const FlowPlace place = FlowPlaceOf(queue.setting, queue.ownZone, destination);
  BsoFiles& files = queue.files;
  // Outermost first, since the .pnt directory lies inside the zone's, and before the flag, which
  // is created in the innermost one.
  for (const std::string& dir : place.directories) {
    if (!files.makeDirectory(dir)) return false;
  }
  std::vector<std::string>& givenUp = queue.busyGivenUp;
  const bool waitedBefore = std::find(givenUp.begin(), givenUp.end(), place.busyFlag) != givenUp.end();
  // Tried at once and then once a second for kBusyWaitSeconds; a flag that
  // stayed taken that long is tried once only for the later packets.
  const auto clockNow = [&files] { return files.clockSeconds ? files.clockSeconds() : std::int64_t{0}; };
  // Without a clock function both readings are 0, so the count of waits is the sole limit. With
  // one, waits that take longer than a second cannot stretch the total much, and the count still
  // ends the loop if the clock is set back.
  const std::int64_t firstTry = clockNow();
  BsoFiles::Flag flag = files.createFlag(place.busyFlag);
  for (int waited = 0; flag == BsoFiles::Flag::kTaken && !waitedBefore && waited < kBusyWaitSeconds &&
                       clockNow() - firstTry < kBusyWaitSeconds;
       ++waited) {
    files.waitOneSecond();
    flag = files.createFlag(place.busyFlag);
  }
  if (flag == BsoFiles::Flag::kTaken && !waitedBefore) givenUp.push_back(place.busyFlag);
  // A flag that failed for another reason than being taken is neither waited for nor remembered,
  // so the next packet gets a full try.
  if (flag != BsoFiles::Flag::kCreated) return false;
  const bool queued = files.appendDurably(place.flowFile, FlowLine(files.mailerName(packetName)));
  // Removed whether or not the append worked; a flag left behind would keep the node busy for the
  // mailer and for later packets.
  files.removeFlag(place.busyFlag);
  return queued;
}

BsoFiles DiskBsoFiles() {
  BsoFiles f;
  f.makeDirectory = [](const std::string& name) { return platform::MakeDirectory(name); };
  f.createFlag = [](const std::string& name) {
    bool taken = false;
    platform::File file = platform::CreateExclusive(name, &taken);
    // The two results must stay apart, because QueuePacket retries kTaken but gives up at once on
    // kFailed.
    if (!file.IsOpen()) return taken ? BsoFiles::Flag::kTaken : BsoFiles::Flag::kFailed;
    const bool flushed = file.Sync();
    file.Close();
    platform::SyncNewNames();
    if (!flushed) {
      // The file exists by now although its flush failed, so it is deleted; otherwise it would
      // block the node with no owner to remove it.
      platform::RemoveFile(name);
      return BsoFiles::Flag::kFailed;
    }
    return BsoFiles::Flag::kCreated;
  };
  f.removeFlag = [](const std::string& name) { platform::RemoveFile(name); };
  f.appendDurably = [](const std::string& name, std::string_view bytes) {
    platform::File file = platform::OpenForAppending(name);
    if (!file.IsOpen()) return false;
    // Sync is skipped when the write fails, and either failure makes the result false.
    const bool written = file.Write(bytes.data(), bytes.size()) && file.Sync();
    file.Close();
    platform::SyncNewNames();
    return written;
  };
  f.mailerName = [](const std::string& name) { return platform::FullFileName(name); };
  f.waitOneSecond = [] { platform::SleepMicroseconds(1000000); };
  f.clockSeconds = [] { return static_cast<std::int64_t>(FieldsToEpochSeconds(platform::ReadLocalClock())); };
  return f;
}

}  // namespace velt
