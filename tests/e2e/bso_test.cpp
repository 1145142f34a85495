// Packets queued in a binkley-style outbound (velt.cfg's BSO: line) end to
// end: the flow files of a node, a point and another zone's node with their
// lines byte for byte, a busy flag that a mailer holds, and the eleventh check.
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/e2e.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;

const std::string kWarningTemplate = TemplateText("Count @BB min @CCCC", "@DDDDDDDDDDDD pause @IIII", "Bye");

// The three events of the scenarios' day, and one of 1:261/38 in another zone.
const std::string kHistory = std::string(kThreeEventsHistory) + "1:261/38 T+09:00:00 60\n1:261/38 T+09:01:30 60\n";

std::string Hex4(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

class Bso : public EndToEnd {
 protected:
  void Setup(const std::string& extra) {
    dir.Write("velt.cfg", ConfigText({.rules = "ASSHOLE: *:*/*.* 400 YES out\r\n", .extra = extra}));
    dir.Write("hist.dat", HistoryFromDescription(kHistory));
    dir.Write("netmail.tpl", kWarningTemplate);
    dir.Write("rep.tpl", TemplateText("Report @BB", "@DDDDDDDDDDDD", "End"));
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "other");
    fs::create_directories(dir.path() / "outb");  // the mailer's outbound; another zone's is made beside it
  }

  // The packet's absolute name as the mailer reads it from the flow file.
  std::string MailerName(const std::string& relative) const {
    const fs::path full = fs::canonical(dir.path()) / relative;
    if (program().name != "velt.exe") return full.string();
    std::string name = "Z:" + full.string();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  // Where the flow file of the packet's destination lies, below the
  // scratch directory, for an outbound "outb" of zone 2.
  static std::string FlowFileOf(const pktlist::Packet& p, char letter) {
    std::string d = "outb";
    if (p.destZone != 2) {
      char zone[8];
      std::snprintf(zone, sizeof zone, ".%03x", p.destZone);
      d += zone;
    }
    std::string stem = Hex4(p.destNet) + Hex4(p.destNode);
    if (p.destPoint != 0) {
      d += "/" + stem + ".pnt";
      stem = "0000" + Hex4(p.destPoint);
    }
    return d + "/" + stem + "." + letter + "lo";
  }

  // The files below outb* that the packets in these directories make, in
  // the order of their names (the order they were written in).
  std::map<std::string, std::string> ExpectedFlowFiles(const RunResult& r, const std::vector<std::string>& dirs,
                                                       char letter) const {
    std::map<std::string, std::string> flow;
    for (const std::string& d : dirs) {
      for (const std::string& name : PacketNames(r.files, d)) {
        const std::optional<pktlist::Packet> p = DecodePacket(r.files.at(name));
        EXPECT_TRUE(p.has_value()) << name;
        if (p) flow[FlowFileOf(*p, letter)] += "^" + MailerName(name) + "\r\n";
      }
    }
    return flow;
  }

  static std::map<std::string, std::string> OutboundFiles(const RunResult& r) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : r.files) {
      if (name.rfind("outb", 0) == 0) out[name] = bytes;
    }
    return out;
  }
};
VELT_E2E_SUITE(Bso);

TEST_P(Bso, EveryPacketGetsItsLineInTheFlowFileOfItsDestination) {
  const struct {
    const char* flavourWords;
    char letter;
  } cases[] = {{"", 'f'}, {" NORMAL", 'f'}, {" crash", 'c'}, {" Hold", 'h'}, {" DIRECT", 'd'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavourWords);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "other");
    for (const char* d : {"outb", "outb.001"}) fs::remove_all(dir.path() / d);
    Setup(std::string("BSO: outb") + c.flavourWords + "\r\nREPORT: rep.tpl pkt other netmail\r\n");
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.exitCode, 1);
    // The packets are written as before: the warnings into the first
    // rule's outbound, the report into the report's.
    EXPECT_EQ(PacketNames(r.files, "out").size(), 4u);
    ASSERT_EQ(PacketNames(r.files, "other").size(), 1u);
    const std::map<std::string, std::string> flow = ExpectedFlowFiles(r, {"out", "other"}, c.letter);
    // A node of our zone (two events), a point, another zone's node, and
    // the report to our own point; no busy flag is left behind.
    const std::string l(1, c.letter);
    EXPECT_EQ(flow.size(), 4u);
    for (const std::string& f : {"outb/139c04d2." + l + "lo", "outb/13a60007.pnt/00000001." + l + "lo",
                                "outb.001/01050026." + l + "lo", "outb/139c0001.pnt/00000001." + l + "lo"}) {
      EXPECT_EQ(flow.count(f), 1u) << f;
    }
    EXPECT_EQ(OutboundFiles(r), flow);
  }
}

TEST_P(Bso, ABusyFlagHeldByTheMailerLeavesItsNodesPacketsUnqueued) {
  Setup("BSO: outb\\ CRASH\r\n");
  dir.Write("outb/139c04d2.bsy", "");  // the mailer holds 2:5020/1234 for the whole run
  // A minute of waiting on a clock sixty times as fast (the wait is counted
  // on the steady clock, which under Wine runs at the real pace).
  RunResult r = Run({.clock = std::string(kFixedClock) + " x60", .timeoutSeconds = 150});
  ASSERT_FALSE(r.timedOut);
  const std::vector<std::string> out = PacketNames(r.files, "out");
  ASSERT_EQ(out.size(), 4u);  // every packet stays where it was written
  std::string notQueued;
  std::map<std::string, std::string> flow = ExpectedFlowFiles(r, {"out"}, 'c');
  for (const std::string& name : out) {
    const std::optional<pktlist::Packet> p = DecodePacket(r.files.at(name));
    ASSERT_TRUE(p.has_value());
    if (p->destNet == 5020 && p->destNode == 1234) notQueued += "Not queued: " + Shown("out\\" + name.substr(4)) + "\r\n";
  }
  EXPECT_EQ(r.out, Banner() + notQueued);
  EXPECT_EQ(notQueued.size(), 2 * std::string("Not queued: out\\0000000a.pkt\r\n").size());
  // The run waited a minute on its clock before it gave up the first packet:
  // the next packet's number, the clock's seconds above 7 bits of hundredths,
  // is a minute on.
  const auto seconds = [&](std::size_t i) { return std::stoul(out[i].substr(4, 8), nullptr, 16) >> 7; };
  EXPECT_GE(seconds(1) - seconds(0), 60u);
  EXPECT_EQ(r.exitCode, 3);
  // The other nodes are queued; the mailer's flag is left alone.
  flow.erase("outb/139c04d2.clo");
  flow["outb/139c04d2.bsy"] = "";
  EXPECT_EQ(OutboundFiles(r), flow);
}

TEST_P(Bso, APacketWaitsForTheMailerToLetGoOfTheBusyFlag) {
  Setup("BSO: outb\r\n");
  dir.Write("outb/139c04d2.bsy", "");  // the mailer is in a session with 2:5020/1234
  StartedRun run = Start(program().command, dir);
  // The first packet, for that node, stands under its name while velt
  // waits for the flag: then the mailer's session ends.
  ASSERT_TRUE(WaitForFileEndingIn(dir.path() / "out", ".pkt"));
  fs::remove(dir.path() / "outb/139c04d2.bsy");
  RunResult r = Finish(run);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(OutboundFiles(r), ExpectedFlowFiles(r, {"out"}, 'f'));
  EXPECT_EQ(OutboundFiles(r).size(), 3u);
}

TEST_P(Bso, AMissingOutboundQueuesNothingAndMakesNothing) {
  // A misspelt outbound, one below a file, a file in its place.
  const struct {
    const char* outbound;
    const char* reason;  // on standard error beside each packet (POSIX)
  } cases[] = {{"outbnd", "No such file or directory"}, {"taken\\outb", "Not a directory"}, {"taken", "Not a directory"}};
  for (const auto& [outbound, reason] : cases) {
    SCOPED_TRACE(outbound);
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "outb");
    Setup(std::string("BSO: ") + outbound + "\r\n");
    fs::remove_all(dir.path() / "outb");
    dir.Write("taken", "a file where the outbound's parent should be");
    RunResult r = Run({.captureStderr = true});
    std::string notQueued, why;
    const std::vector<std::string> out = PacketNames(r.files, "out");
    for (const std::string& name : out) {
      notQueued += "Not queued: " + Shown("out\\" + name.substr(4)) + "\r\n";
      why += "velt: " + Shown("out\\" + name.substr(4)) + ": " + Shown(outbound) + ": " + reason + "\r\n";
    }
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(r.out, Banner() + notQueued);
    if (program().name != "velt.exe") {
      EXPECT_EQ(VeltLines(r.err), why);
    } else {
      EXPECT_EQ(VeltLines(r.err).rfind("velt: " + Shown("out\\" + out[0].substr(4)) + ": " + outbound + ": ", 0), 0u)
          << r.err;
    }
    EXPECT_EQ(r.exitCode, 3);
    // Nothing made: no outbound, no other zone's beside it, no flag.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string n = entry.path().filename().string();
      EXPECT_TRUE(n == "out" || n == "other" || n == "taken" || n == "velt.cfg" || n == "hist.dat" ||
                  n == "netmail.tpl" || n == "rep.tpl" || n == "velt.lck")
          << n;
    }
  }
}

TEST_P(Bso, TheFlowLineNamesThePacketWithoutDotPartsOrDoubledSeparators) {
  // The rule's outbound spelt with ".", ".." and doubled separators.
  Setup("BSO: outb\r\n");
  fs::create_directories(dir.path() / "sub");
  dir.Write("velt.cfg", ConfigText({.rules = "ASSHOLE: *:*/*.* 400 YES .\\sub\\..\\\\out\\.\\\r\n", .extra = "BSO: outb\r\n"}));
  const RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  const std::vector<std::string> out = PacketNames(r.files, "out");
  ASSERT_EQ(out.size(), 4u);
  std::string lines;
  for (const auto& [name, bytes] : r.files) {
    if (name.ends_with(".flo")) lines += bytes;
  }
  for (const std::string& name : out) EXPECT_NE(lines.find("^" + MailerName(name) + "\r\n"), std::string::npos) << name;
  for (const char* part : {"/./", "/../", "//", "\\.\\", "\\..\\", "\\\\"}) {
    EXPECT_EQ(lines.find(part), std::string::npos) << part << "\n" << lines;
  }
}

TEST_P(Bso, TheEleventhCheckComesAfterTheTenth) {
  const struct {
    std::string config;
    std::string line;
  } cases[] = {
      {MinimalConfig("BSO: outb FAST\r\n"), "Fail: BSO:"},
      {MinimalConfig("BSO: outb CRASH HOLD\r\n"), "Fail: BSO:"},
      {MinimalConfig("BSO: outb\r\nBSO: outb NORMAL DIRECT\r\n"), "Fail: BSO:"},  // a later line replaces an earlier one
      {MinimalConfig("BSO: outb FAST\r\nHISTORY_FORMAT: T-MAIL\r\n"), "Fail: HISTORY_FORMAT:"},
      {"BSO: outb FAST\r\nPATH: hist.dat\r\n", "Fail: No FROM_ADDRESS:"},
  };
  for (const auto& c : cases) {
    dir.Write("velt.cfg", c.config);
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + c.line + "\r\n") << c.config;
    EXPECT_EQ(r.exitCode, 11) << c.config;
    EXPECT_FALSE(dir.Exists("outb")) << c.config;
  }
}

}  // namespace
}  // namespace velt::test
