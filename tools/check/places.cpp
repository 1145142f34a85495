// The places velt writes into: the outbounds and the directories of the
// flag files and the report file, and every output name that something
// other than a plain file of the node holds (velt never writes through a
// symbolic link, into a FIFO, a device or a directory, nor a file with a
// second hard link).
#include "check/parts.h"
#include "check/text.h"
#include "platform/platform.h"

namespace velt::check {
namespace {

using Kind = platform::EntryInfo::Kind;
using Own = platform::EntryInfo::Own;

void CheckDirectory(const std::string& dir, int line, const std::string& what, Findings& out) {
  const std::string cfg(kConfigFileName);
  const std::string name = dir.empty() ? "." : dir;
  const std::string shown = dir.empty() ? "the working directory" : Quoted(dir);
  const platform::EntryInfo info = platform::InspectEntry(name);
  if (info.kind == Kind::kMissing) {
    out.Find(cfg, line,
             what + " " + shown +
                 (info.loop ? " is a symbolic link that leads round in a loop: velt loses what it would write there, "
                              "without a message"
                            : " does not exist: velt creates no directory and loses what it would write there, "
                              "without a message"));
  } else if (info.kind != Kind::kDirectory) {
    out.Find(cfg, line, what + " " + shown + " is not a directory: velt loses what it would write there, without a message");
  } else if (!platform::DirectoryWritable(name)) {
    out.Find(cfg, line,
             what + " " + shown + " is not writable for this user: velt loses what it would write there, without a message");
  }
}

// What holds an output name, when velt would refuse to write there; "" for
// a free name or a plain file of its own.
std::string Taken(const platform::EntryInfo& info) {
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
  if (info.own == Own::kRegularFile && info.links > 1) return "a file with " + std::to_string(info.links) + " hard links";
  return "";
}

void CheckOutputName(const std::string& name, const std::string& what, const std::string& instead, Findings& out) {
  const std::string taken = Taken(platform::InspectEntry(name));
  if (taken.empty()) return;
  out.Find(Shown(name), 0,
           "the name of " + what + " is taken by " + taken + ": velt leaves it as it is and " + instead +
               " (\"Not written: " + Shown(name) + "\", exit code 3); remove it");
}

}  // namespace

void CheckPlaces(const NodeFacts& node, const std::vector<std::string>& flagFiles, Findings& out) {
  const Settings& s = node.settings;
  if (node.WarningsWanted()) {
    CheckDirectory(s.offenderRules.front().outboundDir.str(), node.firstRuleLine, "the outbound of the warnings", out);
  }
  if (s.createFlags) CheckDirectory("", node.createFlagsLine, "the directory of the flag files,", out);
  const int reportLine = node.LineOf("REPORT:");
  if (s.reportMode == "file" && !s.reportTarget.empty()) {
    CheckDirectory(DirectoryOf(s.reportTarget.view()), reportLine, "the directory of the report file", out);
    CheckOutputName(s.reportTarget.str(), "the report file", "writes no report", out);
  } else if (s.reportMode == "pkt") {
    CheckDirectory(s.reportTarget.str(), reportLine, "the outbound of the report netmail", out);
  }
  for (const std::string& flag : flagFiles) {
    CheckOutputName(flag, "a flag file the run would make now", "makes no flag file there", out);
  }
}

}  // namespace velt::check
