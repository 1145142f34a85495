/*
 * Tests how configuration text becomes a Settings value or ends in a RunStop. Single lines go
 * through Apply, which runs none of the checks for missing or bad lines, so a test can look at one
 * keyword alone. Whole texts go through ReadConfigurationText, which reads the lines first and
 * then runs the checks in a fixed order, so the first failing check names the stop wherever its
 * line stands. ExpectStops covers those stops, while conversion errors are caught in the tests
 * themselves because they arise as soon as a line is applied. The tests share nothing but the
 * constant texts kRequired and kFull.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/failure.h"

namespace velt {
namespace {

// Feeds the lines in order into one Settings, so a later line meets what an earlier one left. A
// RunStop from a conversion error passes through to the caller.
Settings Apply(std::initializer_list<const char*> lines) {
  Settings s;
  for (const char* l : lines) ApplyConfigLine(s, ShortText(l));
  return s;
}

// The eight required lines but ASSHOLE:, and with one.
const std::string kRequired =
    "PATH: h\nFROM_ADDRESS: 2:1/1\nPWD: p\nMSG_FROM_ADDRESS: 2:1/1\nFROM_NAME: f\nTO_NAME: t\nSUBJECT: s\nORIGIN: o\n";
// Must stay below kRequired: globals of one source file are built in the order of their
// definitions, and this one copies the other.
const std::string kFull = kRequired + "ASSHOLE: 2:1/1.0 60\n";

// Each text stops the run with its line and exit code 11.
struct StopCase {
  std::string text;
  const char* line;
};
// A text that is read without a stop is recorded as a failure and the loop goes on, so one bad
// case does not hide the later ones. An exception of another type is not caught here and ends the
// test.
void ExpectStops(const std::vector<StopCase>& cases) {
  for (const StopCase& c : cases) {
    try {
      ReadConfigurationText(c.text);
      ADD_FAILURE() << c.text;
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.text, c.line) << c.text;
      EXPECT_EQ(stop.exitCode, ExitCode::kIncomplete);
    }
  }
}

TEST(Config, SplitConfigLine) {
  struct Case {
    const char* line;
    const char* keyword;
    const char* value;
    // True where a space divides the keyword from a value that is not blank; "PATH:   " therefore
    // gives false.
    bool separated;
  };
  // The first space ends the keyword, not the colon, so "PATH:C:\X" is all keyword and a tab stays
  // inside it. Keywords are upper-cased in ASCII alone, values keep their case and inner spaces,
  // and "*" turns into -1 for ASSHOLE: but not for SUBJECT:.
  const Case cases[] = {
      {"path: C:\\X", "PATH:", "C:\\X", true},
      {"PATH:C:\\X", "PATH:C:\\X", "", false},
      {"PATH: C:\\FIDO\\HIST.DAT ; history", "PATH:", "C:\\FIDO\\HIST.DAT", true},
      {"   ORIGIN:    My   node   ", "ORIGIN:", "My   node", true},
      {"ORIGIN:\tMy node", "ORIGIN:\tMY", "node", true},
      {"PATH:", "PATH:", "", false},
      {"PATH:   ", "PATH:", "", false},
      {"", "", "", false},
      {"    ", "", "", false},
      {"; only a comment", "", "", false},
      {"ASSHOLE: *:*/*.* 120", "ASSHOLE:", "-1:-1/-1.-1 120", true},
      {"asshole: 2:*/*.* 1", "ASSHOLE:", "2:-1/-1.-1 1", true},
      {"SUBJECT: a*b", "SUBJECT:", "a*b", true},
      {"Путь: x", "Путь:", "x", true},
  };
  for (const Case& c : cases) {
    ConfigLine cl = SplitConfigLine(c.line);
    EXPECT_EQ(cl.keyword, c.keyword) << c.line;
    EXPECT_EQ(cl.value, c.value) << c.line;
    EXPECT_EQ(cl.separated, c.separated) << c.line;
  }
  // The "*" replacement is cut at 255 bytes.
  ConfigLine wide = SplitConfigLine(ShortText("ASSHOLE: " + std::string(200, '*')));
  // The line itself is 9 + 200 = 209 bytes and fits, but 200 stars at two bytes each would need
  // 400.
  EXPECT_EQ(wide.value.size(), 255u);
}

TEST(Config, KeywordRules) {
  EXPECT_EQ(Apply({"path: C:\\X"}).path, "C:\\X");
  // Without the space the keyword is "PATH:C:\X", which matches no setting, and the line passes
  // without an error.
  EXPECT_EQ(Apply({"PATH:C:\\X"}).path, "");
  EXPECT_EQ(Apply({"PATH: a", "PATH:"}).path, "a");  // a bare keyword changes nothing
  EXPECT_EQ(Apply({"PATH: a", "PATH: b"}).path, "b");
  EXPECT_EQ(Apply({"ORIGIN: My   node  "}).origin, "My   node");
  EXPECT_EQ(Apply({"ORIGIN:\tMy node"}).origin, "");
  // The number is converted whole and then its low byte is kept: 257 is 256 + 1, which leaves 1,
  // and -1 becomes 255.
  EXPECT_EQ(Apply({"DAY: 257"}).day, 1);
  EXPECT_EQ(Apply({"DAY: -1"}).day, 255);
  // A leading "$" marks a hexadecimal number: 1 * 16 + 15 = 31.
  EXPECT_EQ(Apply({"REPORT_TIME: $1F"}).reportTime, 31);
  EXPECT_FALSE(Apply({"EMPTY_REPORT: yes"}).emptyReport);
  EXPECT_TRUE(Apply({"EMPTY_REPORT: YES"}).emptyReport);
  EXPECT_FALSE(Apply({"EMPTY_REPORT: YES", "EMPTY_REPORT: NO"}).emptyReport);
  // CREATE_FLAGS: can be switched on but not off again by a later NO, unlike EMPTY_REPORT: just
  // above.
  EXPECT_TRUE(Apply({"CREATE_FLAGS: YES", "CREATE_FLAGS: NO"}).createFlags);
  EXPECT_FALSE(Apply({"CREATE_FLAGS: Yes"}).createFlags);
  // A semicolon starts a comment even with no space before it, so the stored password ends there.
  EXPECT_EQ(Apply({"PWD: a;b"}).pwd, "a");
}

TEST(Config, PointRule) {
  struct Case {
    const char* value;
    // Empty where the line leaves the address unset.
    const char* stored;
  };
  // An address with no number after a dot gets ".0" added to its text as it stands, hence "1."
  // becomes "1..0" and "*.*" becomes "*.*.0". The parts are not checked for being numbers, and a
  // value with no address separators, such as "9999", is dropped.
  const Case cases[] = {
      {"2:9999/1", "2:9999/1.0"},   {"2:9999/12.5", "2:9999/12.5"}, {"9999", ""},
      {"2:9999/1.", "2:9999/1..0"}, {"2:9999/x", "2:9999/x.0"},     {"2:*/*.*", "2:*/*.*.0"},
      {"2:9999/1.0", "2:9999/1.0"},
  };
  for (const Case& c : cases) {
    // The joined string is a temporary that lives until the end of the whole expression, so the
    // pointer from c_str() holds while Apply reads it.
    EXPECT_EQ(Apply({(std::string("FROM_ADDRESS: ") + c.value).c_str()}).fromAddress, c.stored) << c.value;
    EXPECT_EQ(Apply({(std::string("MSG_FROM_ADDRESS: ") + c.value).c_str()}).msgFromAddress, c.stored);
  }
  // A dropped value does not clear the address an earlier line stored.
  EXPECT_EQ(Apply({"FROM_ADDRESS: 1:1/1", "FROM_ADDRESS: 42"}).fromAddress, "1:1/1.0");
}

TEST(Config, ReportWords) {
  Settings s = Apply({"REPORT: rep.tpl file"});
  EXPECT_EQ(s.reportTemplate, "rep.tpl");
  EXPECT_EQ(s.reportMode, "file");
  EXPECT_EQ(s.reportTarget, "");
  EXPECT_EQ(s.reportArea, "");
  // The second line replaces only as many words as it has: x and y overwrite a and b, while c and
  // d remain. The fifth word is ignored, and two spaces count as one separator.
  s = Apply({"REPORT: a b c d e", "REPORT: x  y"});
  EXPECT_EQ(s.reportTemplate, "x");
  EXPECT_EQ(s.reportMode, "y");
  EXPECT_EQ(s.reportTarget, "c");
  EXPECT_EQ(s.reportArea, "d");
}

TEST(Config, OffenderRules) {
  // All five lines become rules, in file order: extra words are ignored and missing ones leave
  // their fields at zero or empty.
  Settings s = Apply({"ASSHOLE: 2:9999/*.* 300", "ASSHOLE: *:*/*.* 120 YES C:\\FIDO\\OUT extra",
                      "ASSHOLE: 2:9999/1.0 5", "ASSHOLE: 2:9999/1.0", "ASSHOLE: 70000:1/1.0 1"});
  ASSERT_EQ(s.offenderRules.size(), 5u);
  const OffenderRule& a = s.offenderRules[0];
  EXPECT_EQ(a.pattern, (CompactAddress{2, 9999, -1, -1}));
  EXPECT_EQ(a.minPause, 300);
  EXPECT_TRUE(a.warnWord.empty());
  const OffenderRule& b = s.offenderRules[1];
  EXPECT_EQ(b.pattern, (CompactAddress{-1, -1, -1, -1}));
  EXPECT_EQ(b.minPause, 120);
  EXPECT_EQ(b.warnWord, "YES");
  EXPECT_EQ(b.outboundDir, "C:\\FIDO\\OUT");
  EXPECT_EQ(s.offenderRules[2].minPause, 5);
  EXPECT_EQ(s.offenderRules[3].minPause, 0);  // no minimum pause given
  // Each address part keeps 16 bits, so 70000 - 65536 gives zone 4464 instead of an error.
  EXPECT_EQ(s.offenderRules[4].pattern.zone, static_cast<std::int16_t>(70000 & 0xFFFF));
}

TEST(Config, OffenderRuleConversionErrors) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The message quotes the piece that failed, which shows where the text was cut. With no dot in
  // "2:9999/1 5" the node piece runs on as "1 5"; with no colon the zone piece is the entire
  // value; in "2::9999" the first colon ends the zone and the net begins with the second.
  // 2147483648 is one above the largest signed 32-bit number, so it fails before any cut to a
  // byte.
  const Case cases[] = {
      {"ASSHOLE: 2:9999/1 5", "'1 5' is not a valid integer value"},
      {"ASSHOLE: 2/5020/1.0 60", "'2/5020/1.0 60' is not a valid integer value"},
      {"ASSHOLE: 2:9999/x.0 5", "'x' is not a valid integer value"},
      {"ASSHOLE: 2::9999/1.0 5", "':9999' is not a valid integer value"},
      {"ASSHOLE: 2:9999/1.0 5x", "'5x' is not a valid integer value"},
      {"ASSHOLE: :1/1.0 5", "'' is not a valid integer value"},
      {"REPORT_TIME:  12x", "'12x' is not a valid integer value"},
      {"DAY: 2147483648", "'2147483648' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      Apply({c.line});
      ADD_FAILURE() << c.line;
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.kind, RunStop::Kind::kConvertError);
      EXPECT_EQ(stop.text, c.message) << c.line;
    }
  }
}

TEST(Config, TablesKeepTheirFirstEntriesAndIgnoreTheRestUnparsed) {
  Settings s;
  // The pause equals the loop counter, so a kept rule can be traced back to its line.
  for (int i = 1; i <= 25; ++i) ApplyConfigLine(s, ShortText("ASSHOLE: 2:1/" + std::to_string(i) + ".0 " + std::to_string(i)));
  for (int i = 1; i <= 12; ++i) ApplyConfigLine(s, ShortText("ADDRESS: 2:5020/" + std::to_string(i) + " 2:*/*"));
  // Parsing this line would throw a conversion error, so getting past it shows that a full table
  // skips the text.
  ApplyConfigLine(s, ShortText("ASSHOLE: x:y/z.w bad"));  // beyond the table: not parsed
  ApplyConfigLine(s, ShortText("ADDRESS: bad bad"));
  ASSERT_EQ(s.offenderRules.size(), 20u);
  EXPECT_EQ(s.offenderRules[19].minPause, 20);
  ASSERT_EQ(s.akaTable.entries.size(), 10u);
  EXPECT_EQ(s.akaTable.entries[9].ownAddress, (NodeAddress{2, 5020, 10, 0}));
}

TEST(Config, CheckOrderAndTheZeroZoneRule) {
  // Unlike the same name in later tests, this text has no ASSHOLE: line, so each case decides
  // which rule comes first.
  const std::string& full = kRequired;
  EXPECT_NO_THROW(ReadConfigurationText(full + "ASSHOLE: 2:1/1.0 60\n"));
  EXPECT_NO_THROW(ReadConfigurationText(full + "ASSHOLE: 2:1/1.0 60\nASSHOLE: 0:9999/1.0 60\n"));
  try {
    // A zone of 0 in the first rule counts as having no rules at all, even though a good rule
    // follows. The same two lines the other way round pass above.
    ReadConfigurationText(full + "ASSHOLE: 0:9999/1.0 60\nASSHOLE: 2:1/1.0 60\n");
    FAIL();
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.text, "Fail: No ASSHOLE:");
    EXPECT_EQ(stop.exitCode, ExitCode::kIncomplete);
  }
  // The last line has no line end and still counts; otherwise the check for rules would stop the
  // run.
  Settings only = ReadConfigurationText(full + "ASSHOLE: 2:1/1.0 60");
  EXPECT_EQ(only.reportTime, 0);
  EXPECT_EQ(only.day, 0);
}

TEST(Config, HistoryFormatWords) {
  using HF = HistoryFormatSetting;
  const HF kAuto{};
  const HF kFdUtc{HistorySource::kFdInHist, TimeBase::kUtc};
  const HF kFd{HistorySource::kFdInHist, TimeBase::kLocal};
  const HF kBlUtc{HistorySource::kBinlog, TimeBase::kUtc};
  const HF kBl{HistorySource::kBinlog, TimeBase::kLocal};
  struct Case {
    const char* value;
    // Empty when the words are refused.
    std::optional<HF> parsed;
  };
  // Words are matched without regard to ASCII case and split at runs of spaces. AUTO takes no
  // second word, not even LOCAL, while the other two take at most one, which must be UTC or LOCAL.
  const Case cases[] = {
      {"AUTO", kAuto},
      {"auto", kAuto},
      // Without a second word the counts are local, as a stock binkd writes them.
      {"FDINHIST", kFd},
      {"fdinhist", kFd},
      {"FdInHist UTC", kFdUtc},
      {"FDINHIST   local", kFd},
      {"BINLOG", kBl},
      {"binlog utc", kBlUtc},
      {"BINLOG LOCAL", kBl},
      {"", std::nullopt},
      {"AUTO UTC", std::nullopt},
      {"AUTO LOCAL", std::nullopt},
      {"FDINHIST LOCAL UTC", std::nullopt},
      {"BINLOG UTC X", std::nullopt},
      {"FDINHIST GMT", std::nullopt},
      {"T-MAIL", std::nullopt},
      {"FDINHIST\tLOCAL", std::nullopt},  // a tab is no space: one unknown word
      {"\xC0UTO", std::nullopt},          // no case folding beyond ASCII
  };
  for (const Case& c : cases) {
    // Gets the value alone, without keyword or comment, since ApplyConfigLine has no part in this
    // test.
    EXPECT_EQ(ParseHistoryFormat(c.value), c.parsed) << c.value;
  }
}

TEST(Config, HistoryFormatLineAndTheTenthCheck) {
  // Without the keyword: AUTO, and the settings of every other test unchanged.
  EXPECT_EQ(Apply({}).historyFormat, HistoryFormatSetting{});
  EXPECT_TRUE(Apply({}).historyFormatValid);
  EXPECT_EQ(Apply({"history_format: binlog local"}).historyFormat,
            (HistoryFormatSetting{HistorySource::kBinlog, TimeBase::kLocal}));
  EXPECT_EQ(Apply({"HISTORY_FORMAT: FDINHIST ; binkd's fdinhist"}).historyFormat.source, HistorySource::kFdInHist);
  // A later line replaces an earlier one, a bad one included.
  EXPECT_TRUE(Apply({"HISTORY_FORMAT: NONSENSE", "HISTORY_FORMAT: BINLOG"}).historyFormatValid);
  // The validity flag follows the last line with a value, so a good line before a bad one does not
  // help. A bare keyword leaves both the flag and the setting as they were.
  EXPECT_FALSE(Apply({"HISTORY_FORMAT: BINLOG", "HISTORY_FORMAT: AUTO LOCAL"}).historyFormatValid);
  EXPECT_TRUE(Apply({"HISTORY_FORMAT: BINLOG", "HISTORY_FORMAT:"}).historyFormatValid);  // a bare keyword

  const std::string& full = kFull;
  EXPECT_NO_THROW(ReadConfigurationText(full + "HISTORY_FORMAT: fdinhist utc\n"));
  // The bare ORIGIN: and PATH: lines do not erase the values set before them, and the zone 0 rule
  // comes second, so in those cases the earlier checks pass and the bad format is what stops the
  // run.
  ExpectStops({
      {full + "HISTORY_FORMAT: FDINHIST UTC LOCAL\n", "Fail: HISTORY_FORMAT:"},
      {"HISTORY_FORMAT: X\n" + full, "Fail: HISTORY_FORMAT:"},
      // The tenth check runs after the nine, wherever the line stands.
      {"HISTORY_FORMAT: X\n" + full + "ORIGIN:\nPATH: \n", "Fail: HISTORY_FORMAT:"},
      {"HISTORY_FORMAT: X\nFROM_ADDRESS: 2:1/1\n", "Fail: PATH:"},
      {"HISTORY_FORMAT: X\n" + full + "ASSHOLE: 0:1/1.0 60\n", "Fail: HISTORY_FORMAT:"},
      {"HISTORY_FORMAT: X\n" + kRequired, "Fail: No ASSHOLE:"},
  });
}

TEST(Config, BsoAndWarnDigestLinesAndTheEleventhCheck) {
  // Without the keywords: no queue, a warning at each event.
  EXPECT_FALSE(Apply({}).bso.has_value());
  EXPECT_TRUE(Apply({}).bsoValid);
  EXPECT_FALSE(Apply({}).warnDigest);
  const Settings crash = Apply({"bso: /var/spool/ftn/outb crash"});
  // Must be an ASSERT, as the lines below dereference the optional.
  ASSERT_TRUE(crash.bso.has_value());
  EXPECT_EQ(crash.bso->directory, "/var/spool/ftn/outb");
  EXPECT_EQ(crash.bso->flavour, FlowFlavour::kCrash);
  // A later line replaces an earlier one, a bad one included.
  EXPECT_TRUE(Apply({"BSO: out CRASH HOLD", "BSO: out"}).bsoValid);
  EXPECT_FALSE(Apply({"BSO: out", "BSO: out IMMEDIATE"}).bsoValid);
  EXPECT_TRUE(Apply({"BSO: out", "BSO:"}).bsoValid);  // a bare keyword
  // WARN_DIGEST: compared byte for byte, as EMPTY_REPORT: is.
  EXPECT_TRUE(Apply({"WARN_DIGEST: YES"}).warnDigest);
  EXPECT_FALSE(Apply({"WARN_DIGEST: yes"}).warnDigest);
  EXPECT_FALSE(Apply({"WARN_DIGEST: YES", "WARN_DIGEST: NO"}).warnDigest);

  const std::string& full = kFull;
  EXPECT_NO_THROW(ReadConfigurationText(full + "BSO: out direct\n"));
  // With two bad lines the stop names HISTORY_FORMAT: although BSO: comes first in the text: the
  // order of the checks decides, not that of the lines.
  ExpectStops({
      {full + "BSO: out CRASH extra\n", "Fail: BSO:"},
      {"BSO: out FAST\n" + full, "Fail: BSO:"},
      // The eleventh check runs after the tenth and the nine.
      {"BSO: out FAST\nHISTORY_FORMAT: X\n" + full, "Fail: HISTORY_FORMAT:"},
      {"BSO: out FAST\n" + full + "ORIGIN:\nPATH: \n", "Fail: BSO:"},
      {"BSO: out FAST\nFROM_ADDRESS: 2:1/1\n", "Fail: PATH:"},
  });
}

// GATE: is velt-gate's; velt reads it as any line and never stops on it.
TEST(Config, GateLineIsReadAndNeverStopsVelt) {
  // Two fields keep two cases apart: gateSet tells whether a line with a value was seen, and gate
  // stays empty when that value is not one known word.
  EXPECT_FALSE(Apply({}).gateSet);
  EXPECT_FALSE(Apply({}).gate.has_value());
  struct Case {
    const char* line;
    std::optional<GateMode> mode;
  } cases[] = {
      {"GATE: YES", GateMode::kYes}, {"gate: dry", GateMode::kDry}, {"GATE: No ; not yet", GateMode::kNo},
      {"GATE: MAYBE", std::nullopt}, {"GATE: YES NO", std::nullopt}, {"GATE: Y", std::nullopt},
  };
  for (const Case& c : cases) {
    const Settings s = Apply({c.line});
    EXPECT_TRUE(s.gateSet) << c.line;
    EXPECT_EQ(s.gate, c.mode) << c.line;
    // Even the unreadable values must get through all the checks of a complete text.
    EXPECT_NO_THROW(ReadConfigurationText(kFull + c.line + "\n")) << c.line;
  }
  EXPECT_EQ(Apply({"GATE: NO", "GATE: DRY"}).gate, GateMode::kDry);  // the last line wins
  EXPECT_FALSE(Apply({"GATE:"}).gateSet);                           // a bare keyword
}

TEST(Config, LinkPasswordsAndTheTwelfthCheck) {
  // Without the keyword every packet carries PWD:, upper-cased and cut to 8.
  Settings s = Apply({"PWD: secret123"});
  // "secret123" has nine characters, so the 3 is lost.
  EXPECT_EQ(PacketPassword(s, {2, 5020, 1, 0}), "SECRET12");
  // The order matters: 2:5020/999 fits both the first line and the second, and the later one wins.
  s = Apply({"PWD: ours", "LINK_PWD: 2:5020/* net5020", "LINK_PWD: 2:5020/999 pw1234",
             "LINK_PWD: 2:5020/999.1 point1", "link_pwd: 1:*/*.* zone1Password"});
  ASSERT_EQ(s.linkPasswords.size(), 4u);
  struct Case {
    NodeAddress destination;
    const char* password;
    // Counts the LINK_PWD: lines from 0.
    int line;  // index of the matching line, -1 for PWD:
  };
  const Case cases[] = {
      {{2, 5020, 999, 0}, "PW1234", 1},    // the last matching line wins
      {{2, 5020, 12, 0}, "NET5020", 0},    // a pattern with "*"
      {{2, 5020, 999, 1}, "POINT1", 2},    // a point has its own
      {{2, 5020, 999, 2}, "OURS", -1},     // no point given: point 0 only
      {{1, 1, 1, 5}, "ZONE1PAS", 3},       // upper-cased and cut to 8
      {{2, 5021, 1, 0}, "OURS", -1},       // no line matches: PWD:
      {{2, 5020 + 65536, 999, 0}, "PW1234", 1},  // 16 bits a part, as the header holds them
  };
  for (const Case& c : cases) {
    // Starts at a value that is no valid answer, so a call that leaves it untouched cannot pass
    // for the -1 of PWD:.
    int line = -2;
    EXPECT_EQ(PacketPassword(s, c.destination, &line), c.password) << FormatNodeAddress(c.destination).str();
    EXPECT_EQ(line, c.line) << FormatNodeAddress(c.destination).str();
  }
  // Any value but two words keeps the line out and fails the twelfth check.
  for (const char* bad : {"LINK_PWD: 2:5020/1", "LINK_PWD: 2:5020/1 pw extra", "LINK_PWD: x"}) {
    // The good line in front shows that one bad line is enough to clear the flag.
    EXPECT_FALSE(Apply({"LINK_PWD: 2:1/1 p", bad}).linkPwdValid) << bad;
  }
  EXPECT_TRUE(Apply({"LINK_PWD:"}).linkPwdValid);  // a bare keyword is no line
  // A part that is not a number: the conversion error, as in ASSHOLE:.
  const std::pair<const char*, const char*> errors[] = {
      {"LINK_PWD: 2:5020/x pw", "'x' is not a valid integer value"},
      {"LINK_PWD: 2:5020/1. pw", "'' is not a valid integer value"},
      {"LINK_PWD: 2/5020/1 pw", "'2/5020/1' is not a valid integer value"},
      {"LINK_PWD: * pw", "'' is not a valid integer value"},
  };
  // The value is split into words before the address is parsed, so the message quotes "2/5020/1"
  // without the password, whereas ASSHOLE: quotes the rest of its line too. An empty piece, as
  // after the dot in "1.", is an error and not a 0.
  for (const auto& [line, message] : errors) {
    try {
      Apply({line});
      ADD_FAILURE() << line;
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.kind, RunStop::Kind::kConvertError);
      EXPECT_EQ(stop.text, message) << line;
    }
  }
  const std::string& full = kFull;
  EXPECT_NO_THROW(ReadConfigurationText(full + "LINK_PWD: 2:1/1 pw\n"));
  // A good LINK_PWD: line after a bad one does not lift the stop, unlike HISTORY_FORMAT: and BSO:,
  // where the last line decides.
  ExpectStops({
      {full + "LINK_PWD: 2:1/1\n", "Fail: LINK_PWD:"},
      {"LINK_PWD: 2:1/1 a b\n" + full + "LINK_PWD: 2:1/2 ok\n", "Fail: LINK_PWD:"},
      // The twelfth check runs after the eleventh.
      {"LINK_PWD: 2:1/1\nBSO: out FAST\n" + full, "Fail: BSO:"},
      {"LINK_PWD: 2:1/1\nHISTORY_FORMAT: X\n" + full, "Fail: HISTORY_FORMAT:"},
  });
}

TEST(Config, HostileFilesEndInADefinedOutcome) {
  // Turns each run into one comparable string. An exception other than RunStop escapes and fails
  // the test, which is what a defined outcome rules out.
  auto outcome = [](const std::string& text) -> std::string {
    try {
      ReadConfigurationText(text);
      return "ok";
    } catch (const RunStop& stop) {
      return stop.text;
    }
  };
  const std::string full =
      "PATH: h\rFROM_ADDRESS: 2:1/1\rPWD: p\rMSG_FROM_ADDRESS: 2:1/1\rFROM_NAME: f\rTO_NAME: t\r"
      "SUBJECT: s\rORIGIN: o\rASSHOLE: 2:1/1.0 60";
  EXPECT_EQ(outcome(""), "Fail: PATH:");
  EXPECT_EQ(outcome(full), "ok");  // CR-only line ends, no final line end
  // REPORT_TIME: x would raise a conversion error if it were read, so "ok" shows that nothing
  // after the Ctrl-Z is.
  EXPECT_EQ(outcome(full + "\x1A" "REPORT_TIME: x"), "ok");  // Ctrl-Z ends the text
  // PATH: is set before the cut, so the next check in order, FROM_ADDRESS:, is the one that stops.
  EXPECT_EQ(outcome("PATH: h\x1A" + full), "Fail: No FROM_ADDRESS:");
  EXPECT_EQ(outcome(std::string(10 * 1024 * 1024, 'A')), "Fail: PATH:");
  // substr(8) drops the first line, "PATH: h" and its CR, leaving the huge one as the sole PATH:.
  // The lines after it must still be found.
  EXPECT_EQ(outcome("PATH: " + std::string(10 * 1024 * 1024, 'x') + "\n" + full.substr(8)), "ok");
  std::string binary;
  // 37 is odd, so i * 37 runs through all 256 byte values before it repeats; the data is the same
  // on each run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  EXPECT_EQ(outcome(binary), "Fail: PATH:");
  std::string withNul = full;
  // Offset 6 is just before the "h". The length 1 is needed because a string built from the bare
  // literal would end at the NUL and be empty.
  withNul.insert(6, std::string("\0", 1));
  // The NUL is kept as an ordinary byte of the value: it neither ends the text nor is trimmed like
  // a space.
  EXPECT_EQ(ReadConfigurationText(withNul).path, std::string("\0h", 2));
}

}  // namespace
}  // namespace velt
