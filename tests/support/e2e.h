// End-to-end scenarios run against every program under test.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velt::test {

// Each test of a derived suite runs once per program from ProgramsUnderTest, and has its own
// scratch directory, in which Run starts the program. Files a test leaves in dir are therefore
// there for its next Run.
class EndToEnd : public ::testing::TestWithParam<Program> {
 protected:
  const Program& program() const { return GetParam(); }
  Flavour flavour() const { return GetParam().flavour; }
  std::string Banner() const {
    return std::string("VELT ") + std::string(PlatformTag(flavour())) + " ver 0.82beta\r\n";
  }
  RunResult Run(const RunOptions& options = {}) { return RunIn(program(), dir, options); }

  ScratchDir dir;
};

inline std::string ProgramTestName(const ::testing::TestParamInfo<Program>& info) {
  std::string n;
  // GoogleTest accepts only letters, digits and underscores here, so "velt.exe" becomes
  // "velt_exe".
  for (char c : info.param.name) n += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return n;
}

}  // namespace velt::test

#define VELT_E2E_SUITE(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Programs, Suite, ::testing::ValuesIn(velt::test::ProgramsUnderTest()), \
                           velt::test::ProgramTestName)
