/*
 * Queues packets in a mailer's outbound directory. ParseBsoValue reads the setting, FlowPlaceOf
 * turns a destination into directory, flow file and busy flag names, and QueuePacket adds the
 * packet's line to the flow file while it holds that flag. All file and clock access goes through
 * the functions in BsoFiles, which DiskBsoFiles binds to the platform layer, so the queueing rules
 * do not depend on a disk. BsoQueue carries the list of flags already waited for from one packet
 * to the next.
 */
#include "fido/bso.h"

#include <algorithm>

#include "platform/platform.h"

namespace velt {
namespace {

// Lower-case hex digits of the low 16 bits, at least `digits` of them.
std::string Hex(std::int32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The cut to 16 bits also ends the loop for negative values: -1 becomes ffff.
  auto v = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
  std::string out;
  while (v != 0 || static_cast<int>(out.size()) < digits) {
    // Digits come out lowest first, so each goes to the front: 2 with three digits grows from "2"
    // to "02" to "002".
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
  // Words are split at blanks, so a directory name containing one does not fit: it yields a word
  // too many or an unknown flavour.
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
  // Trailing separators must go first, since the zone suffix extends the directory's own name:
  // "out\" with zone 3 has to become "out.003".
  std::string dir = WithoutTrailingSeparator(setting.directory.view());
  // Compared in 16 bits because Hex writes only those; zones that would get the same suffix count
  // as equal.
  if (static_cast<std::uint16_t>(d.zone) != static_cast<std::uint16_t>(ownZone)) {
    // Appended in two steps: GCC 12 warns wrongly (-Wrestrict) on "." + string.
    dir += '.';
    dir += Hex(d.zone, 3);
  }
  // Parents come before children, the order in which QueuePacket creates them.
  place.directories.push_back(dir);
  // Net 5020 is 139c and node 1042 is 0412, so in the own zone 2:5020/1042 has the normal flow
  // file "139c0412.flo". Its point 5 has "139c0412.pnt\00000005.flo".
  std::string stem = Hex(d.net, 4) + Hex(d.node, 4);
  if (d.point != 0) {
    dir += "\\" + stem + ".pnt";
    place.directories.push_back(dir);
    stem = "0000" + Hex(d.point, 4);
  }
  place.flowFile = dir + "\\" + stem + "." + FlowLetter(setting.flavour) + "lo";
  // The flag's name has no flavour in it, so one flag covers the destination's flow files of all
  // four flavours.
  place.busyFlag = dir + "\\" + stem + ".bsy";
  return place;
}

std::string FlowLine(std::string_view mailerName) {
  // The leading "^" asks the mailer to delete the packet once it is sent; QueuePacket relies on
  // this when it takes a vanished packet as sent.
  std::string line = "^";
  line.append(mailerName);
  line += "\r\n";
  return line;
}

std::string BusyFlagText(std::uint32_t pid) { return std::to_string(pid) + " velt\r\n"; }

std::optional<std::uint32_t> VeltProcessOfFlag(std::string_view bytes) {
  std::size_t digits = 0;
  std::uint64_t pid = 0;
  // Ten digits hold any 32-bit process id and cannot overflow the 64-bit sum. An eleventh digit
  // stays in the rest and fails the comparison below.
  while (digits < bytes.size() && digits < 10 && bytes[digits] >= '0' && bytes[digits] <= '9') {
    pid = pid * 10 + static_cast<std::uint64_t>(bytes[digits] - '0');
    ++digits;
  }
  if (digits == 0 || pid > 0xFFFFFFFFu) return std::nullopt;
  const std::string_view rest = bytes.substr(digits);
  // The whole remainder must match, so a flag with other text, or one still empty, gives nothing
  // and is not taken for velt's own.
  if (rest != " velt\r\n" && rest != " velt\n" && rest != " velt") return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

bool FlowFileNames(std::string_view flowBytes, std::string_view mailerName) {
  while (!flowBytes.empty()) {
    const std::size_t end = flowBytes.find('\n');
    std::string_view line = flowBytes.substr(0, end);
    // A last line without a newline is still compared; the emptied view then ends the loop.
    flowBytes = end == std::string_view::npos ? std::string_view() : flowBytes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // At most one leading mark is dropped, so a line names the packet whichever of the three marks
    // it has, or none.
    if (!line.empty() && (line.front() == '^' || line.front() == '#' || line.front() == '~')) line.remove_prefix(1);
    if (line == mailerName) return true;
  }
  return false;
}

namespace {

// Whether a flow file of the destination, of any flavour, names the packet.
bool NamedInAFlowFile(const BsoQueue& queue, const NodeAddress& destination, const std::string& mailerName) {
  // Every flavour is searched because the packet may have been queued under another one than the
  // setting has now.
  for (const FlowFlavour f : {FlowFlavour::kNormal, FlowFlavour::kCrash, FlowFlavour::kHold, FlowFlavour::kDirect}) {
    const FlowPlace place = FlowPlaceOf(BsoSetting{queue.setting.directory, f}, queue.ownZone, destination);
    if (const std::optional<std::string> bytes = queue.files.readFile(place.flowFile)) {
      if (FlowFileNames(*bytes, mailerName)) return true;
    }
  }
  return false;
}

}  // namespace

// True means that the packet is queued or needs no queueing any more; false means that nothing was
// added. With unlessNamed false the line is appended without looking for an earlier one, so a
// repeated call for the same packet would name it twice.
bool QueuePacket(BsoQueue& queue, const NodeAddress& destination, const std::string& packetName, bool unlessNamed) {
  BsoFiles& files = queue.files;
  // A misspelt outbound is never built: no mailer would read it.
  if (!files.directoryExists(WithoutTrailingSeparator(queue.setting.directory.view()))) return false;
  const FlowPlace place = FlowPlaceOf(queue.setting, queue.ownZone, destination);
  const std::string mailerName = files.mailerName(packetName);
  // Most packets of earlier runs are queued and wait for the mailer: no flag needed to see that.
  if (unlessNamed && NamedInAFlowFile(queue, destination, mailerName)) return true;
  for (const std::string& dir : place.directories) {
    if (!files.makeDirectory(dir)) return false;
  }
  // A flag that a killed velt left is taken over at once; any other is
  // someone's session with the node.
  const auto tryFlag = [&] {
    BsoFiles::Flag flag = files.createFlag(place.busyFlag);
    if (flag == BsoFiles::Flag::kTaken && files.leftByDeadRun(place.busyFlag)) {
      files.removeFlag(place.busyFlag);
      // Another process may create the flag between the removal and this second try; the result is
      // then kTaken again and the caller waits as for any session.
      flag = files.createFlag(place.busyFlag);
    }
    return flag;
  };
  // A reference into the queue, so the list outlives this call: later packets for the same busy
  // node get one try and do not wait again.
  std::vector<std::string>& givenUp = queue.busyGivenUp;
  const bool waitedBefore = std::find(givenUp.begin(), givenUp.end(), place.busyFlag) != givenUp.end();
  BsoFiles::Flag flag = tryFlag();
  if (flag == BsoFiles::Flag::kTaken && !waitedBefore) {
    // Tried again once a second, counted on the steady clock from the first try.
    const std::int64_t first = files.steadyMilliseconds();
    for (int i = 1; i <= kBusyWaitSeconds && flag == BsoFiles::Flag::kTaken; ++i) {
      // Each try has its own moment counted from the first (1000, 2000, 3000 ms and so on), so
      // time spent in one try does not push back the rest.
      files.waitUntil(first + std::int64_t{i} * 1000);
      flag = tryFlag();
    }
    if (flag == BsoFiles::Flag::kTaken) givenUp.push_back(place.busyFlag);
  }
  // Covers kFailed as well as kTaken. In both cases the flag is not ours and must not be removed.
  if (flag != BsoFiles::Flag::kCreated) return false;
  // Under the flag the mailer is in no session with the node: a packet gone
  // was sent, one named was queued meanwhile.
  const bool queued =
      (unlessNamed && (!files.fileExists(packetName) || NamedInAFlowFile(queue, destination, mailerName))) ||
      files.appendLine(place.flowFile, FlowLine(mailerName));
  // Removed whether or not the append worked. Nothing returns between taking the flag and this
  // line; a return added there would leave the node marked busy.
  files.removeFlag(place.busyFlag);
  return queued;
}

BsoFiles DiskBsoFiles() {
  BsoFiles f;
  f.directoryExists = [](const std::string& name) {
    return platform::IsDirectory(name);
  };
  f.makeDirectory = [](const std::string& name) { return platform::MakeDirectory(name); };
  f.createFlag = [](const std::string& name) {
    // The process id written into the flag is what leftByDeadRun later reads to tell whether its
    // owner still runs.
    switch (platform::CreateBusyFlag(name, BusyFlagText(platform::ProcessId()))) {
      case platform::FlagMade::kMade: return BsoFiles::Flag::kCreated;
      case platform::FlagMade::kTaken: return BsoFiles::Flag::kTaken;
      case platform::FlagMade::kFailed: break;
    }
    return BsoFiles::Flag::kFailed;
  };
  f.leftByDeadRun = [](const std::string& name) {
    // A flag written by velt has at most 17 bytes, ten digits and " velt" with its line end, so a
    // small limit is enough.
    const std::optional<std::string> bytes = platform::ReadSmallFile(name, 64);
    const std::optional<std::uint32_t> pid = bytes ? VeltProcessOfFlag(*bytes) : std::nullopt;
    // A flag with this process's own id is one that an earlier process of that id left.
    return pid && (*pid == platform::ProcessId() || !platform::ProcessLives(*pid));
  };
  f.removeFlag = [](const std::string& name) { platform::RemoveBusyFlag(name); };
  f.appendLine = [](const std::string& name, std::string_view line) { return platform::AppendWholeLine(name, line); };
  f.fileExists = [](const std::string& name) { return platform::ExistsAnyEntry(name); };
  f.readFile = [](const std::string& name) { return platform::ReadSmallFile(name, 16u << 20); };
  f.mailerName = [](const std::string& name) { return platform::FullFileName(name); };
  f.steadyMilliseconds = [] { return platform::SteadyMilliseconds(); };
  f.waitUntil = [](std::int64_t until) {
    for (std::int64_t now = platform::SteadyMilliseconds(); now < until; now = platform::SteadyMilliseconds()) {
      // Sleeps at most a second at a time and reads the clock again: 2500 ms left means about
      // 1000, 1000 and 500. The cap also keeps the microseconds within unsigned.
      platform::SleepMicroseconds(static_cast<unsigned>(std::min<std::int64_t>(until - now, 1000) * 1000));
    }
  };
  return f;
}

}  // namespace velt
