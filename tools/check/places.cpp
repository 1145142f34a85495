// The places velt writes into: the outbounds and the directories of the
// flag files and the report file, and every output name that something
// other than a plain file of the node holds (velt never writes through a
// symbolic link, into a FIFO, a device or a directory, nor a file with a
// second hard link); the BSO outbound and the busy flags in it.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "check/parts.h"
#include "check/text.h"
#include "fido/bso.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "report/warnings.h"
#include "run/leftovers.h"
#include "run/writers.h"
#include "util/failure.h"

namespace velt::check {

using Kind = platform::EntryInfo::Kind;
using Own = platform::EntryInfo::Own;

// Goes by own, the entry at the name itself, and not by kind, which follows a symbolic link to its
// target: a link to a plain file would otherwise pass as one. A missing name and a plain file
// leave the switch and go on to the count of hard links.
std::string TakenBy(std::string_view name) {
  const platform::EntryInfo info = platform::InspectEntry(name);
  switch (info.own) {
    case Own::kMissing:
    case Own::kRegularFile: break;
    case Own::kSymbolicLink:
      return info.loop ? "a symbolic link that leads round in a loop" : "a symbolic link";
    case Own::kFifo: return "a FIFO";
    case Own::kDevice: return "a device";
    case Own::kDirectory: return "a directory";
    case Own::kOther: return "something that is not a regular file";
  }
  // One link is the file's own name; from two on, bytes written into it would show under another
  // name too.
  if (info.own == Own::kRegularFile && info.links > 1) return "a file with " + std::to_string(info.links) + " hard links";
  return "";
}

// Something must be there, then it must be a directory, and only then is it asked whether this
// user can write in it. A symbolic link to a directory passes, as kind is what the link leads to.
// CheckDirectory, CheckBsoOutbound and FixCommand compare the returned words, so a change of the
// text must be made there as well.
std::string UnusableDirectory(std::string_view dir) {
  const std::string name = dir.empty() ? "." : std::string(dir);
  const platform::EntryInfo info = platform::InspectEntry(name);
  if (info.kind == Kind::kMissing) return info.loop ? "is a symbolic link that leads round in a loop" : "does not exist";
  if (info.kind != Kind::kDirectory) {
    switch (info.own) {
      case Own::kRegularFile: return "is a file, not a directory";
      case Own::kFifo: return "is a FIFO, not a directory";
      case Own::kDevice: return "is a device, not a directory";
      case Own::kSymbolicLink: return "is a symbolic link to something that is not a directory";
      case Own::kMissing:
      case Own::kDirectory:
      case Own::kOther: break;
    }
    return "is not a directory";
  }
  if (!platform::DirectoryWritable(name)) return "is not writable for this user";
  return "";
}

std::optional<std::int64_t> AgeOf(std::string_view name) {
  const platform::EntryInfo info = platform::InspectEntry(name);
  if (info.kind == Kind::kMissing) return std::nullopt;
  return static_cast<std::int64_t>(std::time(nullptr)) - info.modified;
}

// Has PrepareWarningMessage build the message for each warned link, because the flag belongs to
// the node the packet goes to, and that is read from the message rather than taken to be the link.
// Two links may give the same flag.
std::vector<std::string> BusyFlagsOfLinks(const Settings& s, const std::vector<CompactAddress>& links) {
  std::vector<std::string> flags;
  if (!s.bso || !s.bsoValid || s.offenderRules.empty()) return flags;
  for (const CompactAddress& link : links) {
    if (WarningsFor(s.offenderRules, link) == 0) continue;
    try {
      const OutgoingMessage m = PrepareWarningMessage(s, link);
      flags.push_back(FlowPlaceOf(*s.bso, m.packetOrigin.zone, m.packetDestination).busyFlag);
    } catch (const RunStop&) {
      break;  // velt stops before its warnings: the dry run tells where
    }
  }
  return flags;
}

// The words of why choose the command: "does not exist" at the start gives install, the exact text
// for an unwritable directory gives chmod, and anything else means that something must be removed
// first. For a missing out/new whose parent has the group ftn the result is install -d -m 2775 -g
// ftn out/new.
std::string FixCommand(const std::string& dir, const std::string& why) {
  const std::string shown = platform::ConsoleFileName(dir.empty() ? "." : dir);
  const bool missing = why.rfind("does not exist", 0) == 0;
  const bool writable = why == "is not writable for this user";
  const std::string parent = DirectoryOf(dir);
  // An unwritable directory has a group of its own to keep. One that is missing, or whose name
  // something else holds, has none to go by, so the parent's is taken.
  const std::optional<std::string> group = platform::GroupOfEntry(missing || !writable ? parent : dir);
  if (!group) {
    return missing || writable ? "give velt's user the right to create files in " + shown
                               : "remove " + shown + " and make a directory there that velt's user may write to";
  }
  const std::string install = "install -d -m 2775 -g " + *group + " " + shown;
  if (missing) return install;
  if (writable) return "chmod g+w " + shown + " (with velt's user in the group " + *group + ")";
  return "remove " + shown + ", then " + install;
}

void CheckQueuePlaces(const std::vector<DryRunQueuePlace>& places, Findings& out) {
  std::vector<std::string> told;
  for (const DryRunQueuePlace& p : places) {
    if (std::find(told.begin(), told.end(), p.directory) != told.end()) continue;
    told.push_back(p.directory);
    // A missing directory is handed to FixCommand as "does not exist" whatever words p.why has,
    // since that text is what selects the install command.
    out.Find(Shown(p.directory), 0,
             "a directory of the BSO outbound" + std::string(p.missing ? " that velt would make" : "") +
                 " for a packet the dry run queues " + p.why +
                 ": velt queues no packet there (\"Not queued: \" and each name, exit code 3); fix: " +
                 FixCommand(p.directory, p.missing ? "does not exist" : p.why));
  }
}

void CheckUmask(const NodeFacts& node, Findings& out) {
  const Settings& s = node.settings;
  if (!s.bso || !s.bsoValid) return;
  // The README's set-up: binkd, another user, owns its outbound.
  const std::string outbound = FlowPlaceOf(*s.bso, 0, NodeAddress{}).directories.front();
  if (platform::OwnedByAnotherUser(outbound) != true) return;
  const std::optional<unsigned> mask = platform::FileCreationMask();
  // 020 is the group's write bit. With umask 022 the test gives 020 and the finding follows; with
  // 002 it gives 0 and nothing is said. Where no mask can be had, the check ends as well.
  if (!mask || (*mask & 020) == 0) return;
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", *mask & 07777u);
  out.Find(std::string(kConfigFileName), node.LineOf("BSO:"),
           std::string("the BSO outbound is another user's, and velt-check runs with umask ") + octal +
               ": velt run the same way makes its packets, flow files and point directories without write "
               "permission for their group, so that binkd, run as another user, can neither delete the packets "
               "it sent nor queue its own: run velt with umask 002 (crontab: umask 002 before velt; velt.service: "
               "UMask=0002)");
}

namespace {

constexpr const char* kLost = "loses what it would write there (\"Not written: \" and each name, exit code 3)";

void CheckDirectory(const std::string& dir, int line, const std::string& what, Findings& out) {
  const std::string why = UnusableDirectory(dir);
  const std::string shown = dir.empty() ? "the working directory" : Quoted(dir);
  if (why.empty()) {
    if (!dir.empty() && platform::InspectEntry(dir).own == Own::kSymbolicLink) {
      out.Note(std::string(kConfigFileName), line,
               what + " " + shown + " is a symbolic link to a directory: velt writes into the directory it leads to");
    }
    return;
  }
  out.Find(std::string(kConfigFileName), line,
           what + " " + shown + " " + why + (why == "does not exist" ? ": velt creates no directory and " : ": velt ") +
               kLost + "; fix: " + FixCommand(dir, why));
}

void CheckOutputName(const std::string& name, const std::string& what, const std::string& instead, Findings& out) {
  const std::string taken = TakenBy(name);
  if (taken.empty()) return;
  out.Find(Shown(name), 0,
           "the name of " + what + " is taken by " + taken + ": velt leaves it as it is and " + instead +
               " (\"Not written: " + Shown(name) + "\", exit code 3); remove it");
}

// Begins with "velt ", five bytes that CheckBsoOutbound cuts off with substr(5) where its sentence
// already has a subject. Another opening here needs another number there.
constexpr const char* kNotQueued = "velt queues no packet (\"Not queued: \" and each name, exit code 3)";

// The outbound of the BSO: line, as the queue names it (no trailing separator).
void CheckBsoOutbound(const NodeFacts& node, Findings& out) {
  const Settings& s = node.settings;
  if (!s.bso || !s.bsoValid) return;
  const std::string dir = FlowPlaceOf(*s.bso, 0, NodeAddress{}).directories.front();
  const std::string shown = Quoted(dir);
  const int line = node.LineOf("BSO:");
  const std::string cfg(kConfigFileName);
  const std::string why = UnusableDirectory(dir);
  // No command to make the directory is offered, unlike for the other faults: one made under a
  // misspelled name would take packets that no mailer sends.
  if (why == "does not exist") {
    out.Find(cfg, line,
             "the BSO outbound " + shown + " does not exist: velt never makes it (a mailer sends only from the "
             "outbound it is set up with) and " + std::string(kNotQueued).substr(5) + "; check the name");
  } else if (!why.empty()) {
    out.Find(cfg, line, "the BSO outbound " + shown + " " + why + ": " + kNotQueued + "; fix: " + FixCommand(dir, why));
  }
}

// Looks first at the flag, then at the flow file beside it. The second part runs whatever the
// first one found, also when there is no flag at all, so one node can give two findings.
void CheckBusyFlags(const Settings& s, std::vector<std::string> flags, Findings& out) {
  // std::unique drops only equal neighbours, hence the sort; the dry run's flags and those of the
  // links can name the same node.
  std::sort(flags.begin(), flags.end());
  flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
  const std::string lost = "queues nothing for that node (\"Not queued: \" and each name, exit code 3)";
  for (const std::string& flag : flags) {
    const platform::EntryInfo info = platform::InspectEntry(flag);
    if (info.own != Own::kMissing && info.own != Own::kRegularFile) {
      out.Find(Shown(flag), 0,
               "the name of a busy flag is taken by " + TakenBy(flag) + ": velt waits " +
                   std::to_string(kBusyWaitSeconds) + " s for it and " + lost + "; remove it");
    } else if (info.own == Own::kRegularFile) {
      const std::optional<std::string> bytes = platform::ReadSmallFile(flag, 64);
      const std::optional<std::uint32_t> owner = bytes ? VeltProcessOfFlag(*bytes) : std::nullopt;
      const std::uint32_t pid = owner.value_or(0);
      const std::string dir = DirectoryOf(flag);
      // A flag that names a velt process is judged by that process and, once it is gone, by
      // whether the directory lets velt replace the flag. Flags without such an owner, and those
      // of a living process, go on to the age test. pid is 0 without an owner, but is not looked
      // up then, as owner is tested first.
      if (owner && !platform::ProcessLives(pid)) {
        if (platform::DirectoryWritable(dir)) {
          out.Note(Shown(flag), 0,
                   "a busy flag left by velt process " + std::to_string(pid) +
                       ", which no longer runs: velt takes it over at once");
        } else {
          out.Find(Shown(flag), 0,
                   "a busy flag left by velt process " + std::to_string(pid) +
                       ", which no longer runs, in a directory velt's user cannot write: velt cannot take it "
                       "over, waits " + std::to_string(kBusyWaitSeconds) + " s and " + lost + "; remove it");
        }
      } else if (const std::optional<std::int64_t> age = AgeOf(flag); age && *age > kStaleBusyFlag) {
        // The hours are whole ones, rounded down: 90000 s is above the limit of 86400 and is shown
        // as 25 hours. A younger flag gives no finding, since a session may be running.
        out.Find(Shown(flag), 0,
                 "a busy flag " + Counted(static_cast<std::uint64_t>(*age / 3600), "hour") +
                     " old: a mailer that died left it; velt waits " + std::to_string(kBusyWaitSeconds) +
                     " s for it and " + lost + "; remove it once no mailer runs a session with that node");
      }
    }
    // The node's flow file of the flavour velt appends to.
    if (!s.bso || flag.size() < 4) continue;
    // The last three letters of the flag's name, its bsy, give way to the flavour's letter and
    // "lo": 00c80001.bsy becomes 00c80001.clo when the letter is c. The busy flag and the flow
    // files of a node differ in nothing else.
    const std::string flow = flag.substr(0, flag.size() - 3) + FlowLetter(s.bso->flavour) + "lo";
    const platform::EntryInfo f = platform::InspectEntry(flow);
    if (f.own == Own::kMissing) continue;
    // What kind of entry it is must be settled before the file is opened further down: opening a
    // FIFO to read it can block until somebody writes, and the check would hang.
    if (const std::string taken = TakenBy(flow); !taken.empty()) {
      out.Find(Shown(flow), 0,
               "the flow file is " + taken + ": velt never writes through it and " + lost +
                   "; make it a plain file of the mailer's");
    } else if (!platform::FileWritable(flow)) {
      out.Find(Shown(flow), 0,
               "the flow file cannot be written by velt's user: velt " + lost +
                   "; let velt's group write it (chmod g+w) or remove it");
    } else if (const std::optional<std::string> bytes = platform::ReadSmallFile(flow, 16u << 20);
               bytes && !bytes->empty() && bytes->back() != '\n') {
      // An empty flow file gives no note: it has no last line, and back() may only be called once
      // the string is known to hold a byte.
      out.Note(Shown(flow), 0, "the flow file's last line has no line end: velt ends that line before its own");
    }
  }
}

// What killed runs left, and a lock that another run holds now.
void CheckLeftovers(const Settings& s, Findings& out) {
  if (platform::RunDirectoryLocked(kRunLockName)) {
    out.Note(kRunLockName, 0,
             "another run holds the node directory now: a velt started meanwhile writes nothing (\"Not run: another "
             "run holds this directory\", exit code 3)");
  }
  const Leftovers left = FindLeftovers(s);
  for (const std::string& temp : left.temporaries) {
    out.Note(Shown(temp), 0, "a temporary file of a killed run: the next run of velt removes it");
  }
  if (!s.bso) return;
  for (const LeftPacket& p : left.packets) {
    bool named = false;
    const std::string mailerName = platform::FullFileName(p.name);
    // The four flavours are searched, not only the one set now, since the killed run may have
    // queued under another before velt.cfg was changed. One flow file that names the packet is
    // enough to keep it out of the notes; one that cannot be read counts as naming nothing.
    for (const FlowFlavour f : {FlowFlavour::kNormal, FlowFlavour::kCrash, FlowFlavour::kHold, FlowFlavour::kDirect}) {
      const FlowPlace place = FlowPlaceOf(BsoSetting{s.bso->directory, f}, p.origin.zone, p.destination);
      const std::optional<std::string> bytes = platform::ReadSmallFile(place.flowFile, 16u << 20);
      named = named || (bytes && FlowFileNames(*bytes, mailerName));
    }
    if (!named) {
      out.Note(Shown(p.name), 0,
               "a packet that a killed run named but did not queue: the next run of velt queues it (or names it "
               "\"Not queued: \")");
    }
  }
}

}  // namespace

void CheckPlaces(const NodeFacts& node, const std::vector<std::string>& flagFiles,
                 const std::vector<std::string>& busyFlags, Findings& out) {
  const Settings& s = node.settings;
  if (node.WarningsWanted()) {
    CheckDirectory(s.offenderRules.front().outboundDir.str(), node.firstRuleLine, "the outbound of the warnings", out);
  }
  // The empty name stands for the working directory. The comma at the end of the words is meant:
  // the finding goes on with "the working directory" right after it.
  if (s.createFlags) CheckDirectory("", node.createFlagsLine, "the directory of the flag files,", out);
  const int reportLine = node.LineOf("REPORT:");
  // In file mode the target is a file, so both its directory and its own name are looked at; in
  // pkt mode the target is itself the directory.
  if (s.reportMode == "file" && !s.reportTarget.empty()) {
    CheckDirectory(DirectoryOf(s.reportTarget.view()), reportLine, "the directory of the report file", out);
    CheckOutputName(s.reportTarget.str(), "the report file", "writes no report", out);
  } else if (s.reportMode == "pkt") {
    CheckDirectory(s.reportTarget.str(), reportLine, "the outbound of the report netmail", out);
  }
  for (const std::string& flag : flagFiles) {
    CheckOutputName(flag, "a flag file the run would make now", "makes no flag file there", out);
  }
  CheckBsoOutbound(node, out);
  CheckBusyFlags(s, busyFlags, out);
  CheckLeftovers(s, out);
}

}  // namespace velt::check
