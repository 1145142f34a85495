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

// The failure report ends the run with exit code 2, never with the 1 of a run
// that wrote its report: a scheduler alerts on 2 and above. The report's text
// is the same wherever the conversion fails, in the configuration or when the
// report phase parses an address.
TEST_P(RunFrame, ConversionErrorGivesTheFailureReportAndExit2) {
  const struct {
    std::string lines;
    std::string message;
  } cases[] = {
      {"REPORT_TIME: 12x\r\n", "'12x' is not a valid integer value."},
      {"DAY: 1\t; yesterday\r\n", "'1\t' is not a valid integer value."},
      {"ASSHOLE: 2:5020/1234 600\r\n", "'1234 600' is not a valid integer value."},
      {"MSG_FROM_ADDRESS: 2:50x0/1\r\n", "'50x0' is not a valid integer value."},
  };
  const std::string module = program().name;
  const std::string head = Banner() + "Exception EConvertError in module " + module + " at ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    dir.Write("velt.cfg", MinimalConfig(c.lines));
    dir.Write("hist.dat", HistoryFromDescription(""));
    RunResult r = Run();
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    std::string rest = r.out.substr(head.size());
    ASSERT_EQ(rest.size(), 8 + 3 + c.message.size()) << rest;
    EXPECT_EQ(rest.substr(0, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << rest;
    EXPECT_EQ(rest.substr(8), ".\r\n" + c.message);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.files.size(), 2u);  // nothing written beside the inputs
  }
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

// An argument never makes a run: in a node where a run would flag, warn and
// report, a request for help or the version, and any argument velt does not
// know, leave the directory as it was.
TEST_P(RunFrame, ArgumentsAnswerWithoutARun) {
  dir.Write("velt.cfg", ConfigText({.rules = "ASSHOLE: 2:*/*.* 300 YES\r\n",
                                    .extra = "CREATE_FLAGS: YES\r\nREPORT: rep.tpl file report.txt\r\n"}));
  dir.Write("hist.dat", HistoryFromDescription(kThreeEventsHistory));
  dir.Write("rep.tpl", TemplateText("Report @A", "@D", "Events @B"));
  dir.Write("netmail.tpl", TemplateText("Warning", "@D", "End"));
  const std::map<std::string, std::string> before = dir.Files();
  const std::string usageHead = "Usage: " + program().name + " [--help | --version]\r\n";
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    bool usageOnStdout;   // else the banner line, or the usage on stderr
    bool usageOnStderr;
  } cases[] = {
      {{"--help"}, 0, true, false}, {{"-h"}, 0, true, false},       {{"-?"}, 0, true, false},
      {{"/?"}, 0, true, false},     {{"--version"}, 0, false, false}, {{"--bogus"}, 2, false, true},
      {{"--help", "--version"}, 2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " ..." : ""));
    Program withArgs = program();
    withArgs.command.insert(withArgs.command.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = RunIn(withArgs, dir, {.captureStderr = true});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.files, before) << "no packet, flag file or report";
    if (c.usageOnStdout) {
      EXPECT_EQ(r.out.substr(0, usageHead.size()), usageHead) << r.out;
      EXPECT_NE(r.out.find("velt.cfg in the current directory"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("velt-check"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("20 no velt.cfg"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    } else if (c.usageOnStderr) {
      EXPECT_EQ(r.out, "");
      // Under Wine the loader may write its own lines to standard error first.
      EXPECT_NE(r.err.find(usageHead), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, Banner());
      EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    }
  }
  // Without arguments the same node makes its run.
  RunResult run = Run();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_GT(run.files.size(), before.size());
}

}  // namespace
}  // namespace velt::test
