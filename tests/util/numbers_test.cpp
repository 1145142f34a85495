/*
 * Checks how text becomes a 32-bit integer and how a failed conversion is reported. ParseInteger
 * answers bad text with an empty optional, while TextToInt throws a RunStop. FailureReport turns
 * such a stop into the text shown to the user, tested here on stops built by hand.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

#include "util/failure.h"

namespace velt {
namespace {

TEST(Numbers, Syntax) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Leading spaces are accepted, but not trailing ones or a tab. Hex digits fill the 32-bit
  // pattern, so $FFFFFFFF is -1, while decimal 2147483648 is out of range. Leading zeros never
  // count as overflow.
  const Case cases[] = {
      {"0", 0},
      {"300", 300},
      {"+7", 7},
      {"-7", -7},
      {" 5", 5},
      {"   -5", -5},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"12x", std::nullopt},
      {"1 5", std::nullopt},
      {"\t5", std::nullopt},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"-$1", -1},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$000000000001", 1},
      {"$100000000", std::nullopt},
      {"$G", std::nullopt},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0000000000000000000012", 12},
      {"1F", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << "'" << c.text << "'";
}

TEST(Numbers, ConversionErrorNamesTheWholeText) {
  try {
    TextToInt(" 12x");
    FAIL();
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.kind, RunStop::Kind::kConvertError);
    // The quoted text keeps its leading space, though the parser skips it.
    EXPECT_EQ(stop.text, "' 12x' is not a valid integer value");
    EXPECT_EQ(stop.exitCode, ExitCode::kFailureReport);  // the failure report never shares code 1 with a written report
    EXPECT_NE(stop.address, 0u);
  }
}

TEST(Numbers, FailureReportForm) {
  RunStop convert{RunStop::Kind::kConvertError, "'12x' is not a valid integer value", ExitCode::kFailureReport, 0x0040A1B2};
  EXPECT_EQ(FailureReport(convert, "velt"),
            "Exception EConvertError in module velt at 0040A1B2.\r\n'12x' is not a valid integer value.");
  // The address is padded to eight hex digits: 0xABC prints as 00000ABC.
  RunStop oom{RunStop::Kind::kOutOfMemory, "Out of memory", ExitCode::kFailureReport, 0xABC};
  EXPECT_EQ(FailureReport(oom, "velt.exe"), "Exception EOutOfMemory in module velt.exe at 00000ABC.\r\nOut of memory.");
  RunStop dotted{RunStop::Kind::kConvertError, "Ends.", ExitCode::kFailureReport, 0};
  // A message already ending in a full stop gets no second one; "Ends.." would push the line feed
  // out of these last six characters.
  EXPECT_EQ(FailureReport(dotted, "v").substr(FailureReport(dotted, "v").size() - 6), "\nEnds.");
}

}  // namespace
}  // namespace velt
