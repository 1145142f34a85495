// Warning netmails and the report netmail end to end, decoded from the packets.
#include "support/e2e.h"

namespace velt::test {
namespace {

// The tests fill a node directory through Setup, run the program in it and check the console, the
// exit code and the packets left in out and other. Three inputs decide the result together: the
// pauses in the history, the rules, and the extra configuration lines. In both templates a
// placeholder's whole length, the @ included, is the width its value is padded to: @BB turns 0
// into "0" and two spaces, @IIII turns 60 into "60" and three. Changing a placeholder's length
// therefore changes the bodies expected below.
const std::string kWarningTemplate =
    TemplateText("Count @BB min @CCCC date @AAAAAAAAA", "@DDDDDDDDDDDD @EEEEEEE @GGGGGGG pause @IIII", "Bye");
const std::string kReportTemplate = TemplateText("Report @BB min @CCCC", "@DDDDDDDDDDDD @IIII", "End");

// Holds two events of 2:5020/1234 and then one of 2:5030/7.1, each with a pause of 60 seconds. A
// rule of 10 seconds finds none of them; 100 or 400 finds those whose address it matches.
const std::string kHistory = kThreeEventsHistory;

class Netmail : public EndToEnd {
 protected:
  // May be called again within a test: the inputs are written anew and existing directories are
  // accepted, but packets of an earlier run stay until the test removes them.
  void Setup(const std::string& rules, const std::string& extra = "", const std::string& history = kHistory) {
    // A password longer than the packet's eight bytes.
    dir.Write("velt.cfg",
              ConfigText({.password = "secret12345", .rules = rules, .extra = "REPORT_TIME: 77\r\n" + extra}));
    dir.Write("hist.dat", HistoryFromDescription(history));
    dir.Write("netmail.tpl", kWarningTemplate);
    dir.Write("rep.tpl", kReportTemplate);
    std::filesystem::create_directories(dir.path() / "out");
    std::filesystem::create_directories(dir.path() / "other");
  }

  // Packets of a directory in the order they were written (their numbers
  // grow with the clock).
  std::vector<pktlist::Packet> Packets(const RunResult& r, const std::string& d) {
    std::vector<pktlist::Packet> out;
    for (const std::string& name : PacketNames(r.files, d)) {
      auto p = DecodePacket(r.files.at(name));
      EXPECT_TRUE(p.has_value()) << name;
      // A packet that cannot be decoded fails the test and is left out, so later indexes would no
      // longer line up with PacketNames.
      if (p) out.push_back(*p);
      std::string base = name.substr(name.rfind('/') + 1);
      EXPECT_EQ(base.size(), 12u);
      // Position 8 is the dot: with the length of 12 this demands eight lower-case hex digits
      // before the extension.
      EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), 8u) << name;
    }
    return out;
  }
};
VELT_E2E_SUITE(Netmail);

TEST_P(Netmail, TwoMatchingRulesGiveTwoWarningsInTheFirstRulesOutbound) {
  // 2:5020/1234 matches all three rules, but the second has no warning word, so each of its events
  // gives two warnings. 2:5030/7.1 matches only that second rule and gets none.
  Setup("ASSHOLE: 2:5020/*.* 400 YES out\r\nASSHOLE: 2:*/*.* 100\r\nASSHOLE: 2:5020/1234.0 300 warn other\r\n"
        "ADDRESS: 2:5020/1.7 2:5030/*.*\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  std::vector<pktlist::Packet> out = Packets(r, "out");
  EXPECT_TRUE(PacketNames(r.files, "other").empty());
  ASSERT_EQ(out.size(), 4u);  // two events of 2:5020/1234, two rules each
  for (std::size_t i = 0; i < out.size(); ++i) {
    const pktlist::Packet& p = out[i];
    const pktlist::Message& m = p.messages[0];
    EXPECT_EQ(std::tie(p.origZone, p.origNet, p.origNode, p.origPoint), std::make_tuple(2, 5020, 1, 0));
    EXPECT_EQ(std::tie(p.destZone, p.destNet, p.destNode, p.destPoint), std::make_tuple(2, 5020, 1234, 0));
    EXPECT_EQ(p.password, "SECRET12");
    EXPECT_EQ(m.toName, "SysOp");
    EXPECT_EQ(m.fromName, "VELT Robot");
    EXPECT_EQ(m.subject, "Reconnects");
    EXPECT_EQ(m.date, "22 Dec 26  10:00:00");
    EXPECT_EQ(m.lines.at(0), "\x01INTL 2:5020/1234 2:5020/1");
    // The 19 characters end with the space after the address; the serial behind it changes and is
    // left out.
    EXPECT_EQ(m.lines.at(1).substr(0, 19), "\x01MSGID: 2:5020/1.0 ");
    // The last matching rule sets the minimum pause: 300.
    const char* first = i < 2 ? "2:5020/1234.0 08:00:00 08:06:00 pause 60   " : "2:5020/1234.0 08:06:00 08:09:00 pause 60   ";
    // The count in a warning is the event's index from zero, so both packets of the first event
    // say 0.
    EXPECT_EQ(MessageBody(p), (std::vector<std::string>{std::string("Count ") + (i < 2 ? "0 " : "1 ") + "  min 300   date 22/12/2026",
                                                   first, "Bye"}));
    EXPECT_EQ(m.lines.back(), " * Origin: My node (2:5020/1.0)");
  }
  EXPECT_NE(out[0].messages[0].lines.at(1), out[1].messages[0].lines.at(1));  // every MSGID is fresh
  // ... and differs from the number in the file's name.
  std::vector<std::string> names = PacketNames(r.files, "out");
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Skips "out/" and takes the eight digits of the name.
    EXPECT_EQ(out[i].messages[0].lines.at(1).find(names[i].substr(4, 8)), std::string::npos);
  }
}

TEST_P(Netmail, WarningsFromAPointAddressToAPoint) {
  // The ADDRESS: line makes 2:5020/1.7 the sender for all of 2:5030, which only the third event
  // belongs to.
  Setup("ASSHOLE: 2:*/*.* 400 YES out\r\nADDRESS: 2:5020/1.7 2:5030/*.*\r\n");
  RunResult r = Run();
  std::vector<pktlist::Packet> out = Packets(r, "out");
  ASSERT_EQ(out.size(), 3u);
  const pktlist::Packet& p = out[2];  // 2:5030/7.1, served by 2:5020/1.7
  const pktlist::Message& m = p.messages[0];
  EXPECT_EQ(std::tie(p.destZone, p.destNet, p.destNode, p.destPoint), std::make_tuple(2, 5030, 7, 1));
  EXPECT_EQ(std::tie(p.origNet, p.origNode, p.origPoint), std::make_tuple(5020, 1, 0));  // packet from FROM_ADDRESS:
  EXPECT_EQ(m.lines.at(0), "\x01INTL 2:5030/7 2:5020/1");
  // The literal is split because F is a hex digit: "\x01F" would be read as the single byte 0x1F.
  EXPECT_EQ(m.lines.at(1), "\x01" "FMPT 7");
  EXPECT_EQ(m.lines.at(2), "\x01TOPT 1");
  EXPECT_EQ(m.lines.at(3).substr(0, 19), "\x01MSGID: 2:5020/1.7 ");
  EXPECT_EQ(m.lines.back(), " * Origin: My node (2:5020/1.7)");
  EXPECT_EQ(MessageBody(p).at(0), "Count 2   min 400   date 22/12/2026");
}

TEST_P(Netmail, RuleWithoutWarningWordSendsNothingButCounts) {
  // For 2:5030/7.1 the first rule supplies the warning and its outbound, the second the minimum:
  // 60 is not below 10 but is below 100. The pauses of 2:5020/1234 face only the 10.
  Setup("ASSHOLE: 2:*/*.* 10 YES out\r\nASSHOLE: 2:5030/*.* 100\r\n");
  RunResult r = Run();
  std::vector<pktlist::Packet> out = Packets(r, "out");
  ASSERT_EQ(out.size(), 1u);  // only 2:5030/7.1 pauses less than its 100 seconds
  EXPECT_EQ(MessageBody(out[0]).at(0), "Count 0   min 100   date 22/12/2026");
}

TEST_P(Netmail, ReportNetmailAfterTheWarnings) {
  Setup("ASSHOLE: 2:*/*.* 400 YES out\r\n", "REPORT: rep.tpl pkt other netmail\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1);
  std::vector<pktlist::Packet> warnings = Packets(r, "out");
  std::vector<pktlist::Packet> reports = Packets(r, "other");
  ASSERT_EQ(warnings.size(), 3u);
  ASSERT_EQ(reports.size(), 1u);
  const pktlist::Packet& p = reports[0];
  const pktlist::Message& m = p.messages[0];
  EXPECT_EQ(std::tie(p.origNet, p.origNode, p.origPoint), std::make_tuple(5020, 1, 0));
  EXPECT_EQ(std::tie(p.destNet, p.destNode, p.destPoint), std::make_tuple(5020, 1, 1));
  EXPECT_EQ(m.toName, "SysOp");
  EXPECT_EQ(m.lines.at(0), "\x01INTL 2:5020/1 2:5020/1");
  EXPECT_EQ(m.lines.at(1), "\x01" "FMPT 1");
  EXPECT_EQ(m.lines.at(2), "\x01TOPT 1");
  // Unlike a warning, the report shows the total of events, 3, and its minimum is the 77 of
  // REPORT_TIME:, not the rule's 400.
  EXPECT_EQ(MessageBody(p), (std::vector<std::string>{"Report 3   min 77   ", "2:5020/1234.0 60   ", "2:5020/1234.0 60   ",
                                                "2:5030/7.1    60   ", "End"}));
  EXPECT_EQ(m.lines.back(), " * Origin: My node (2:5020/1.1)");
  // Written after the warnings: its number is the largest.
  std::vector<std::string> names = PacketNames(r.files, "out");
  std::string report = PacketNames(r.files, "other").at(0);
  // Both cuts leave the bare file name. The digits have a fixed width, so comparing the text
  // compares the numbers.
  EXPECT_GT(report.substr(6), names.back().substr(4));
}

TEST_P(Netmail, ReportInAnEchoArea) {
  // Ten seconds finds no event, so the report exists only because of EMPTY_REPORT: YES. The area
  // name is expected in upper case.
  Setup("ASSHOLE: 2:*/*.* 10\r\n", "REPORT: rep.tpl pkt other myecho\r\nEMPTY_REPORT: YES\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.exitCode, 1);
  std::vector<pktlist::Packet> reports = Packets(r, "other");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].messages[0].toName, "Sysop");
  EXPECT_EQ(reports[0].messages[0].lines.at(0), "AREA:MYECHO");
  EXPECT_EQ(MessageBody(reports[0]), (std::vector<std::string>{"Report 0   min 77   ", "End"}));
}

TEST_P(Netmail, NoEventsWithoutEmptyReportWritesNothing) {
  // The lower-case "yes" is deliberate input: it does not switch empty reports on, whereas YES
  // does in the test above.
  Setup("ASSHOLE: 2:*/*.* 10 YES out\r\n", "REPORT: rep.tpl pkt other netmail\r\nEMPTY_REPORT: yes\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(PacketNames(r.files, "other").empty());
  EXPECT_TRUE(PacketNames(r.files, "out").empty());
}

TEST_P(Netmail, OutboundWithAndWithoutTrailingBackslashIsTheSamePlace) {
  for (const char* outbound : {"out", "out\\"}) {
    Setup(std::string("ASSHOLE: 2:5030/*.* 400 YES ") + outbound + "\r\n");
    RunResult r = Run();
    EXPECT_EQ(Packets(r, "out").size(), 1u) << outbound;
    // On Linux a backslash is an ordinary character in a name, so an untranslated path would show
    // up here as one oddly named file.
    for (const auto& [name, bytes] : r.files) EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    // Without this the second round would also count the first round's packet.
    std::filesystem::remove_all(dir.path() / "out");
  }
}

TEST_P(Netmail, MissingOutboundLosesThePacketsAndNamesEach) {
  // A name with a zero byte names no file: never cut at the zero byte.
  for (std::string outbound : {std::string("nowhere"), std::string("hist.dat\\sub"), std::string("out\0x", 5)}) {
    Setup("ASSHOLE: 2:*/*.* 400 YES " + outbound + "\r\n");
    RunResult r = Run();
    const std::string packet = outbound + "\\????????.pkt";
    EXPECT_EQ(WithoutPacketNumbers(r.out), Lost({packet, packet, packet})) << outbound;
    EXPECT_EQ(r.exitCode, 3) << outbound;  // output lost, though the bodies were made
    // Just the four inputs written by Setup.
    EXPECT_EQ(r.files.size(), 4u) << outbound;
  }
}

TEST_P(Netmail, MalformedAddressEndsTheRunBeforeAnyReport) {
  // No event is found, but EMPTY_REPORT: YES would still write report.txt, so its absence shows
  // that the bad address stopped the run first.
  Setup("ASSHOLE: 2:*/*.* 10\r\n", "REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\nMSG_FROM_ADDRESS: 2:50x0/1\r\n");
  RunResult r = Run();
  EXPECT_NE(r.out.find("'50x0' is not a valid integer value."), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.files.count("report.txt"), 0u);
  // Here the rule would give three warnings, so an empty out shows that the run ended before the
  // first packet.
  Setup("ASSHOLE: 2:*/*.* 400 YES out\r\n", "FROM_ADDRESS: x:1/1\r\n");
  r = Run();
  EXPECT_NE(r.out.find("'x' is not a valid integer value."), std::string::npos) << r.out;
  EXPECT_TRUE(PacketNames(r.files, "out").empty());
}

}  // namespace
}  // namespace velt::test
