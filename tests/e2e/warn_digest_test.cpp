// One warning per node and rule (velt.cfg's WARN_DIGEST: YES) end to end:
// the digest's body and fields, its place between the analysis and the
// report, the flag files of every event, and a digest queued in a
// binkley-style outbound.
#include <algorithm>

#include "support/e2e.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;

const std::string kWarningTemplate =
    TemplateText("Count @BB min @CCCC date @AAAAAAAAA", "@DDDDDDDDDDDD @EEEEEEE @GGGGGGG pause @IIII", "Bye");

// The three events of the scenarios' day, and one of 1:261/38.
const std::string kHistory = std::string(kThreeEventsHistory) + "1:261/38 T+09:00:00 60\n1:261/38 T+09:01:30 60\n";

// Two rules with a warning word for 2:5020/*, the last of them setting the
// minimum pause of 2:5020/1234 to 300.
const std::string kRules = "ASSHOLE: *:*/*.* 400 YES out\r\nASSHOLE: 2:5020/*.* 300 warn\r\n";

class WarnDigest : public EndToEnd {
 protected:
  RunResult RunWith(const std::string& extra) {
    for (const char* d : {"out", "other", "outb"}) fs::remove_all(dir.path() / d);
    for (const char* d : {"out", "other", "outb"}) fs::create_directories(dir.path() / d);
    dir.Write("velt.cfg", ConfigText({.rules = kRules,
                                      .extra = "CREATE_FLAGS: YES\r\nREPORT: rep.tpl pkt other netmail\r\n" + extra}));
    dir.Write("hist.dat", HistoryFromDescription(kHistory));
    dir.Write("netmail.tpl", kWarningTemplate);
    dir.Write("rep.tpl", TemplateText("Report @BB", "@DDDDDDDDDDDD", "End"));
    return Run();
  }

  struct Warning {
    std::string destination;
    std::vector<std::string> body;
    friend bool operator==(const Warning&, const Warning&) = default;
  };
  friend void PrintTo(const Warning& w, std::ostream* os) {
    *os << w.destination;
    for (const std::string& l : w.body) *os << " | " << l;
  }

  // The warnings of a run in the order they were written.
  static std::vector<Warning> Warnings(const RunResult& r) {
    std::vector<Warning> out;
    for (const std::string& name : PacketNames(r.files, "out")) {
      const std::optional<pktlist::Packet> p = DecodePacket(r.files.at(name));
      EXPECT_TRUE(p.has_value()) << name;
      if (!p) continue;
      out.push_back({std::to_string(p->destZone) + ":" + std::to_string(p->destNet) + "/" +
                         std::to_string(p->destNode) + "." + std::to_string(p->destPoint),
                     MessageBody(*p)});
    }
    return out;
  }

  static std::map<std::string, std::string> FlagFiles(const RunResult& r) {
    std::map<std::string, std::string> flags;
    for (const auto& [name, bytes] : r.files) {
      // Flag files are named zznnnNNN.pp, beside the scenario's own files.
      if (name.find('/') == std::string::npos && name.size() == 11 && name[8] == '.') flags[name] = bytes;
    }
    return flags;
  }
};
VELT_E2E_SUITE(WarnDigest);

TEST_P(WarnDigest, OneWarningPerNodeAndRuleOverAllOfTheNodesEvents) {
  const std::vector<std::string> node1234 = {"Count 2   min 300   date 22/12/2026",
                                             "2:5020/1234.0 08:00:00 08:06:00 pause 60   ",
                                             "2:5020/1234.0 08:06:00 08:09:00 pause 60   ", "Bye"};
  const std::vector<Warning> digest = {
      {"2:5020/1234.0", node1234},  // the first rule's warning
      {"2:5020/1234.0", node1234},  // the second rule's
      {"2:5030/7.1", {"Count 1   min 400   date 22/12/2026", "2:5030/7.1    08:00:00 08:02:00 pause 60   ", "Bye"}},
      {"1:261/38.0", {"Count 1   min 400   date 22/12/2026", "1:261/38.0    09:00:00 09:01:30 pause 30   ", "Bye"}},
  };
  RunResult r = RunWith("WARN_DIGEST: YES\r\n");
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Warnings(r), digest);
  // After the warnings, the report over every event of the run.
  const std::vector<std::string> reports = PacketNames(r.files, "other");
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_FALSE(PacketNames(r.files, "out").empty());
  EXPECT_LT(PacketNames(r.files, "out").back().substr(4), reports[0].substr(6));
  const std::optional<pktlist::Packet> report = DecodePacket(r.files.at(reports[0]));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(MessageBody(*report).front(), "Report 4  ");

  // Without the digest, or with any other value than YES: a warning at each
  // event; the flag files are the same either way.
  const std::map<std::string, std::string> flags = FlagFiles(r);
  EXPECT_EQ(flags.size(), 3u);
  for (const char* value : {"NO", "yes", "Yes"}) {
    SCOPED_TRACE(value);
    RunResult each = RunWith(std::string("WARN_DIGEST: ") + value + "\r\n");
    EXPECT_EQ(Warnings(each).size(), 6u);
    EXPECT_EQ(FlagFiles(each), flags);
    EXPECT_EQ(each.exitCode, 1);
  }
}

TEST_P(WarnDigest, EachDigestIsQueuedForItsNode) {
  RunResult r = RunWith("WARN_DIGEST: YES\r\nBSO: outb CRASH\r\n");
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> out = PacketNames(r.files, "out");
  ASSERT_EQ(out.size(), 4u);
  const auto lines = [&](const std::string& flow) {
    const auto it = r.files.find(flow);
    if (it == r.files.end()) return std::size_t{0};
    return static_cast<std::size_t>(std::count(it->second.begin(), it->second.end(), '\n'));
  };
  EXPECT_EQ(lines("outb/139c04d2.clo"), 2u);
  EXPECT_EQ(lines("outb/13a60007.pnt/00000001.clo"), 1u);
  EXPECT_EQ(lines("outb.001/01050026.clo"), 1u);
  EXPECT_EQ(lines("outb/139c0001.pnt/00000001.clo"), 1u);  // the report
  EXPECT_NE(r.files.at("outb/139c04d2.clo").find(out[1].substr(4)), std::string::npos);
}

}  // namespace
}  // namespace velt::test
