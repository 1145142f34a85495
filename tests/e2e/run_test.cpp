// The run frame end to end: banner, configuration outcomes, exit codes.
#include "support/e2e.h"

namespace velt::test {
namespace {

class RunFrame : public EndToEnd {};
VELT_E2E_SUITE(RunFrame);

TEST_P(RunFrame, MissingConfigurationGivesBannerOpenFailureAndExit20) {
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner() + "FAIL: Erorr open \"velt.cfg\"\r\n");
  EXPECT_EQ(r.exitCode, 20);
  EXPECT_TRUE(r.files.empty());
}

TEST_P(RunFrame, DirectoryInPlaceOfConfigurationIsAnOpenFailure) {
  std::filesystem::create_directory(dir.path() / "velt.cfg");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner() + "FAIL: Erorr open \"velt.cfg\"\r\n");
  EXPECT_EQ(r.exitCode, 20);
}

TEST_P(RunFrame, EachRequiredItemWhenFirstMissingGivesItsLine) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"PATH: hist.dat", "Fail: PATH:"},
      {"FROM_ADDRESS: 2:5020/1", "Fail: No FROM_ADDRESS:"},
      {"PWD: secret", "Fail: No PWD:"},
      {"MSG_FROM_ADDRESS: 2:5020/1.1", "Fail: No MSG_FROM_ADDRESS:"},
      {"FROM_NAME: Robot", "Fail: No FROM_NAME:"},
      {"TO_NAME: Sysop", "Fail: No TO_NAME:"},
      {"SUBJECT: Reconnects", "Fail: SUBJECT:"},
      {"ORIGIN: My node", "Fail: No ORIGIN:"},
      {"ASSHOLE: 2:*/*.* 300", "Fail: No ASSHOLE:"},
  };
  for (std::size_t missing = 0; missing < items.size(); ++missing) {
    std::string cfg;
    // Later items come first in the file: the order of lines does not matter.
    for (std::size_t i = items.size(); i-- > 0;) {
      if (i != missing) cfg += items[i].first + "\r\n";
    }
    dir.Write("velt.cfg", cfg);
    RunResult r = Run();
    EXPECT_EQ(r.out, Banner() + items[missing].second + "\r\n") << items[missing].first;
    EXPECT_EQ(r.exitCode, 11) << items[missing].first;
  }
}

TEST_P(RunFrame, NineRequiredItemsRunToTheEndWithExitZero) {
  dir.Write("velt.cfg", MinimalConfig());
  dir.Write("hist.dat", HistoryFromDescription(""));
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.files.size(), 2u);
}

TEST_P(RunFrame, ConversionErrorGivesTheFailureReportAndExit1) {
  dir.Write("velt.cfg", MinimalConfig("REPORT_TIME: 12x\r\n"));
  RunResult r = Run();
  const std::string module = program().name;
  const std::string head = Banner() + "Exception EConvertError in module " + module + " at ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  std::string rest = r.out.substr(head.size());
  ASSERT_EQ(rest.size(), 8 + 3 + std::string("'12x' is not a valid integer value.").size()) << rest;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(rest[i])) && !std::islower(static_cast<unsigned char>(rest[i])));
  EXPECT_EQ(rest.substr(8), ".\r\n'12x' is not a valid integer value.");
  EXPECT_EQ(r.exitCode, 1);
}

TEST_P(RunFrame, UnrecognisedHistoryGivesBadHistoryLineAndExit4) {
  dir.Write("velt.cfg", MinimalConfig("REPORT: rep.tpl file report.txt\r\nEMPTY_REPORT: YES\r\nCREATE_FLAGS: YES\r\n"));
  dir.Write("hist.dat", std::string("\x34\x12\x00\x00", 4));
  dir.Write("rep.tpl", "x\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.out, Banner() + "Result: FAIL - bad history file\r\n");
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.files.size(), 3u);  // nothing written beside the inputs
}

TEST_P(RunFrame, ArgumentsAreIgnored) {
  Program withArgs = program();
  withArgs.command.push_back("--help");
  RunResult r = RunIn(withArgs, dir);
  EXPECT_EQ(r.out, Banner() + "FAIL: Erorr open \"velt.cfg\"\r\n");
  EXPECT_EQ(r.exitCode, 20);
}

}  // namespace
}  // namespace velt::test
