// Packet passwords per link (velt.cfg's LINK_PWD: lines) end to end: the
// password in each packet's header by the last line whose pattern matches
// its destination, PWD: for the rest, the report netmail included, and the
// twelfth check.
#include "support/e2e.h"

namespace velt::test {
namespace {

class LinkPwd : public EndToEnd {};
VELT_E2E_SUITE(LinkPwd);

// The 8 bytes of a packet's password field for a password of up to 8.
std::string Field(const std::string& password) { return password + std::string(8 - password.size(), '\0'); }

TEST_P(LinkPwd, EveryPacketCarriesThePasswordOfItsDestination) {
  dir.Write("velt.cfg", ConfigText({.password = "ourPassword",
                                    .rules = "ASSHOLE: *:*/*.* 400 YES out\r\n",
                                    .extra = "REPORT: rep.tpl pkt other netmail\r\n"
                                             "LINK_PWD: 2:5020/* net5020\r\n"
                                             "LINK_PWD: 2:5020/1234 pw1234\r\n"  // the last match wins
                                             "LINK_PWD: 2:5030/7.1 point\r\n"
                                             "LINK_PWD: 2:5020/1.1 ToTheSysop\r\n"
                                             "LINK_PWD: 2:5030/7 node7\r\n"}));  // not the point
  dir.Write("hist.dat", HistoryFromDescription(std::string(kThreeEventsHistory) +
                                               "1:261/38 T+09:00:00 60\n1:261/38 T+09:01:30 60\n"));
  dir.Write("netmail.tpl", TemplateText("Warning", "@DDDDDDDDDDDD", "Bye"));
  dir.Write("rep.tpl", TemplateText("Report", "@DDDDDDDDDDDD", "End"));
  dir.Write("out/.keep", "");
  dir.Write("other/.keep", "");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 1);
  std::map<std::string, std::vector<std::string>> passwords;  // by destination
  for (const char* d : {"out", "other"}) {
    for (const std::string& name : PacketNames(r.files, d)) {
      const std::optional<pktlist::Packet> p = DecodePacket(r.files.at(name));
      ASSERT_TRUE(p.has_value()) << name;
      passwords[std::to_string(p->destZone) + ":" + std::to_string(p->destNet) + "/" + std::to_string(p->destNode) +
                "." + std::to_string(p->destPoint)]
          .push_back(p->password);
    }
  }
  const std::map<std::string, std::vector<std::string>> expected = {
      {"2:5020/1234.0", {Field("PW1234"), Field("PW1234")}},  // two events
      {"2:5030/7.1", {Field("POINT")}},
      {"1:261/38.0", {Field("OURPASSW")}},  // no line: PWD:, upper-cased and cut to 8
      {"2:5020/1.1", {Field("TOTHESYS")}},  // the report netmail
  };
  EXPECT_EQ(passwords, expected);
}

TEST_P(LinkPwd, TheTwelfthCheckComesAfterTheEleventh) {
  const struct {
    std::string config;
    std::string line;
    int exitCode;
  } cases[] = {
      {MinimalConfig("LINK_PWD: 2:5020/1\r\n"), "Fail: LINK_PWD:", 11},
      {MinimalConfig("LINK_PWD: 2:5020/1 pw extra\r\nLINK_PWD: 2:5020/2 pw\r\n"), "Fail: LINK_PWD:", 11},
      {MinimalConfig("LINK_PWD: 2:5020/1\r\nBSO: outb FAST\r\n"), "Fail: BSO:", 11},
      {MinimalConfig("LINK_PWD: 2:5020/1\r\nHISTORY_FORMAT: T-MAIL\r\n"), "Fail: HISTORY_FORMAT:", 11},
  };
  for (const auto& c : cases) {
    dir.Write("velt.cfg", c.config);
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + c.line + "\r\n") << c.config;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.config;
  }
}

TEST_P(LinkPwd, AnAddressPartThatIsNotANumberEndsTheRunWithTheConversionError) {
  dir.Write("velt.cfg", MinimalConfig("LINK_PWD: 2:50x0/1 pw\r\n"));
  RunResult r = Run();
  EXPECT_NE(r.out.find("'50x0' is not a valid integer value"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace velt::test
