#include "check/dry_run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/node_check.h"
#include "check/parts.h"
#include "check/text.h"
#include "fido/address.h"
#include "fido/bso.h"
#include "platform/platform.h"
#include "report/event_texts.h"
#include "run/leftovers.h"
#include "run/run.h"
#include "run/writers.h"
#include "util/failure.h"

namespace velt::check {
namespace {

// Built by appending: GCC 12 warns wrongly (-Wrestrict) on "'" + string.
std::string Quoted(const ShortText& t) {
  std::string out(1, '\'');
  out.append(t.view());
  out += '\'';
  return out;
}

std::string Address(const NodeAddress& a) { return FormatNodeAddress(a).str(); }

// Why a packet could not be made in the outbound, "" when it can.
std::string OutboundFault(const ShortText& dir) {
  const std::string why = UnusableDirectory(dir.view());
  return why.empty() ? why : ": not written, the outbound " + why;
}

// The directory a flow file lies in is there, or can be made where the
// queue makes it; "" when the queue can write the flow file and the flag.
// `place` gets the directory at fault.
std::string QueueDirectoryFault(const std::vector<std::string>& directories, DryRun::QueuePlace& place) {
  bool made = false;  // an outer directory the queue would make first
  for (const std::string& dir : directories) {
    const std::string why = made ? std::string("does not exist") : UnusableDirectory(dir);
    if (why.empty()) continue;
    if (why != "does not exist") {
      place = {dir, why, false};
      return "the directory " + Quoted(dir) + " " + why;
    }
    if (!made) {
      const std::string parent = DirectoryOf(dir);
      const std::string parentWhy = UnusableDirectory(parent);
      if (!parentWhy.empty()) {
        place = {dir, "does not exist and cannot be made (" +
                          (parent.empty() ? std::string("the working directory") : Quoted(parent)) + " " + parentWhy + ")",
                 true};
        return "the directory " + Quoted(dir) + " " + place.why;
      }
    }
    made = true;
  }
  return "";
}

// What velt does with the node's busy flag as it stands now: a fault when
// velt would give the packet up, else a note in `wait`.
std::string BusyFlagFault(const std::string& flag, std::string& wait) {
  const platform::EntryInfo info = platform::InspectEntry(flag);
  if (info.own == platform::EntryInfo::Own::kMissing) return "";
  const std::string waits = "velt waits " + std::to_string(kBusyWaitSeconds) + " s for it and gives up";
  if (info.own != platform::EntryInfo::Own::kRegularFile) {
    return "the name of its busy flag " + Quoted(flag) + " is taken by " + TakenBy(flag) + ": " + waits;
  }
  const std::optional<std::string> bytes = platform::ReadSmallFile(flag, 64);
  const std::optional<std::uint32_t> owner = bytes ? VeltProcessOfFlag(*bytes) : std::nullopt;
  const std::uint32_t pid = owner.value_or(0);
  if (owner && !platform::ProcessLives(pid)) {
    wait = " (its busy flag " + Quoted(flag) + " was left by velt process " + std::to_string(pid) +
           ", which no longer runs: velt takes it over at once)";
    return "";
  }
  if (const std::optional<std::int64_t> age = AgeOf(flag); age && *age > kStaleBusyFlag) {
    return "its busy flag " + Quoted(flag) + " is " + Counted(static_cast<std::uint64_t>(*age / 3600), "hour") +
           " old: " + waits;
  }
  wait = " (its busy flag " + Quoted(flag) + " is held now: velt waits up to " + std::to_string(kBusyWaitSeconds) +
         " s for it)";
  return "";
}

// What velt does with the flow file as it stands now.
std::string FlowFileFault(const std::string& flow, std::string& wait) {
  const platform::EntryInfo info = platform::InspectEntry(flow);
  if (info.own == platform::EntryInfo::Own::kMissing) return "";
  if (const std::string taken = TakenBy(flow); !taken.empty()) {
    return "the flow file " + Quoted(flow) + " is " + taken + ": velt never writes through it";
  }
  if (!platform::FileWritable(flow)) return "the flow file " + Quoted(flow) + " is not writable for this user";
  const std::optional<std::string> bytes = platform::ReadSmallFile(flow, 16u << 20);
  if (bytes && !bytes->empty() && bytes->back() != '\n') {
    wait += " (its last line has no line end: velt ends that line first)";
  }
  return "";
}

// Writers in place of velt's: each tells what it would write and says
// whether the file would stand where the run puts it, as the node's
// directory is now. The run frame decides everything else, as in velt. The events
// are told from the run's event list as they join it: each before the
// first file written for it.
class Recorder {
 public:
  Recorder(DryRun& out, const RunState& state) : out_(out), state_(state) {}

  Writers Make() {
    Writers w;
    w.consoleLine = [this](std::string_view line) { console_.emplace_back(line); };
    w.flagFile = [this](const ShortText& name) {
      TellNewEvents();
      const std::string taken = TakenBy(name.view());
      out_.lines.push_back("flag file " + name.str() +
                           (taken.empty() ? std::string() : ": not made, the name is taken by " + taken));
      out_.flagFiles.push_back(name.str());
      return taken.empty();
    };
    w.packet = [this](PacketKind kind, const OutgoingMessage& m, const PacketBody&) {
      TellNewEvents();
      const std::string fault = OutboundFault(m.outboundDir);
      if (kind == PacketKind::kWarning) {
        out_.lines.push_back("warning to " + Address(m.messageDestination) + " from " + Address(m.messageOrigin) +
                             " into outbound " +
                             (m.outboundDir.empty() ? std::string("(the working directory)") : Quoted(m.outboundDir)) +
                             fault);
        ++warnings_;
      } else {
        out_.lines.push_back("report: netmail to " + Address(m.messageDestination) + " in area " +
                             Quoted(m.areaName) + " into outbound " + Quoted(m.outboundDir) + ReportTail() + fault);
        reportTold_ = true;
      }
      // The number is drawn from the clock when the packet is written.
      return PacketOutcome{std::string(WithTrailingBackslash(m.outboundDir).view()) + "????????.pkt", fault.empty()};
    };
    w.queuePacket = [this](const Settings& s, const OutgoingMessage& m, const std::string& packetName) {
      return Queue(s, m, packetName);
    };
    w.runLock = [this] {
      if (!platform::RunDirectoryLocked(kRunLockName)) return true;
      out_.lines.push_back(std::string("run lock ") + kRunLockName +
                           ": held by another run now, so velt writes nothing");
      return false;
    };
    w.leftovers = [this](const Settings& s) {
      const Leftovers left = FindLeftovers(s);
      for (const std::string& temp : left.temporaries) {
        out_.lines.push_back("temporary file " + Quoted(temp) + " of a killed run: removed");
      }
      return left.packets;
    };
    w.queueLeftPacket = [this](const Settings& s, const LeftPacket& p) { return QueueLeft(s, p); };
    w.reportFile = [this](const ShortText& name, const ReportBody&) {
      TellNewEvents();
      std::string fault = UnusableDirectory(DirectoryOf(name.view()));
      if (!fault.empty()) {
        fault = ": not written, its directory " + fault;
      } else if (const std::string taken = TakenBy(name.view()); !taken.empty()) {
        fault = ": not written, the name is taken by " + taken;
      }
      out_.lines.push_back("report: file " + Quoted(name) + ReportTail() + fault);
      reportTold_ = true;
      return fault.empty();
    };
    return w;
  }

  // The packet's line in its destination's flow file, as the queue of a
  // BSO: line appends it, by the queue's own naming; false where the queue
  // would fail as the outbound is now.
  bool Queue(const Settings& s, const OutgoingMessage& m, const std::string& packetName) {
    if (!s.bso) return true;
    const FlowPlace place = FlowPlaceOf(*s.bso, m.packetOrigin.zone, m.packetDestination);
    out_.busyFlags.push_back(place.busyFlag);
    const std::string line = FlowLine(platform::FullFileName(packetName));
    const std::string head = "queue for " + Address(m.packetDestination) + ": ";
    std::string fault;
    std::string wait;
    const std::string outbound = FlowPlaceOf(*s.bso, 0, NodeAddress{}).directories.front();
    if (platform::InspectEntry(outbound).kind != platform::EntryInfo::Kind::kDirectory) {
      fault = "the BSO outbound " + Quoted(outbound) + " " + UnusableDirectory(outbound) +
              " (velt never makes the outbound itself)";
    } else {
      DryRun::QueuePlace at;
      fault = QueueDirectoryFault(place.directories, at);
      if (!fault.empty()) out_.queueFaults.push_back(at);
    }
    if (fault.empty()) fault = BusyFlagFault(place.busyFlag, wait);
    if (fault.empty()) fault = FlowFileFault(place.flowFile, wait);
    if (!fault.empty()) {
      out_.lines.push_back(head + "nothing, " + fault);
      return false;
    }
    out_.lines.push_back(head + "the line " + Quoted(line.substr(0, line.size() - 2)) + " appended to " +
                         Quoted(place.flowFile) + wait);
    return true;
  }

  // A packet of a killed run: queued now unless a flow file names it.
  bool QueueLeft(const Settings& s, const LeftPacket& p) {
    if (!s.bso) return true;
    BsoQueue queue{*s.bso, p.origin.zone, DiskBsoFiles(), {}};
    for (const FlowFlavour f : {FlowFlavour::kNormal, FlowFlavour::kCrash, FlowFlavour::kHold, FlowFlavour::kDirect}) {
      const FlowPlace place = FlowPlaceOf(BsoSetting{s.bso->directory, f}, p.origin.zone, p.destination);
      const std::optional<std::string> bytes = queue.files.readFile(place.flowFile);
      if (bytes && FlowFileNames(*bytes, queue.files.mailerName(p.name))) return true;
    }
    out_.lines.push_back("packet " + Quoted(p.name) + " that a killed run named but did not queue:");
    OutgoingMessage m;
    m.packetOrigin = p.origin;
    m.packetDestination = p.destination;
    return Queue(s, m, p.name);
  }

  // After a run that went through its report phase.
  void Finish(ExitCode exitCode) {
    TellNewEvents();
    if (exitCode == ExitCode::kBadHistory) {
      // A read that failed while the leading words were read is told first.
      for (std::size_t i = 0; i + 1 < console_.size(); ++i) out_.lines.push_back("velt says '" + console_[i] + "'");
      const std::string line = console_.empty() ? std::string() : console_.back();
      out_.lines.push_back("velt stops with '" + line + "', exit code 4");
      return;
    }
    for (const std::string& line : console_) out_.lines.push_back("velt says '" + line + "'");
    const Settings& s = state_.settings;
    if (!reportTold_) {
      out_.lines.push_back(s.reportMode == "file" || s.reportMode == "pkt"
                               ? "report: none (no event, and EMPTY_REPORT: is not YES)"
                               : "report: none (no REPORT: mode 'file' or 'pkt')");
    }
    out_.lines.push_back(Counted(state_.eventList.size(), "event") + ", " + Counted(warnings_, "warning") +
                         "; velt would end with exit code " + std::to_string(ProcessExitCode(exitCode)));
  }

  // The events that joined the run's list since the last line, each told once.
  void TellNewEvents() {
    const EventList& events = state_.eventList;
    for (; told_ < events.size(); ++told_) {
      const ReconnectEvent& e = events[told_];
      const EventTexts t = TextsOf(state_.flavour, e);
      out_.lines.push_back("event " + std::to_string(told_ + 1) + ": " + t.addressText.str() + ", sessions " +
                           t.startText.str() + "-" + t.endText.str() + " and " + t.nextStartText.str() + "-" +
                           t.nextEndText.str() + ", pause " + t.pauseText.str() + " s, minimum " +
                           std::to_string(e.minPause) + " s");
    }
  }

 private:
  std::string ReportTail() const {
    return " from the template " + Quoted(state_.settings.reportTemplate) + ", " +
           Counted(state_.eventList.size(), "event");
  }

  DryRun& out_;
  const RunState& state_;
  std::vector<std::string> console_;
  std::size_t told_ = 0;
  int warnings_ = 0;
  bool reportTold_ = false;
};

}  // namespace

DryRun RunDry(Flavour flavour) {
  DryRun out;
  RunState state(flavour);
  Recorder recorder(out, state);
  if (const std::optional<RunStop> stop = RunPhases(state, recorder.Make())) {
    recorder.TellNewEvents();
    if (stop->kind == RunStop::Kind::kFailLine) {
      out.lines.push_back("velt stops with '" + stop->text + "', exit code " +
                          std::to_string(ProcessExitCode(stop->exitCode)));
    } else {
      out.lines.push_back("velt stops with the failure report: " + Shown(stop->text) + ", exit code " +
                          std::to_string(ProcessExitCode(stop->exitCode)));
    }
    out.exitCode = ProcessExitCode(stop->exitCode);
    return out;
  }
  const ExitCode code = ExitCodeOf(state.outcome);
  recorder.Finish(code);
  out.exitCode = ProcessExitCode(code);
  return out;
}

}  // namespace velt::check
