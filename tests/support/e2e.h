// End-to-end scenarios run against every program under test.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velt::test {

class EndToEnd : public ::testing::TestWithParam<Program> {
 protected:
  const Program& program() const { return GetParam(); }
  Flavour flavour() const { return GetParam().flavour; }
  std::string Banner() const {
    return std::string("VELT ") + std::string(PlatformTag(flavour())) + " ver 0.82beta\r\n";
  }
  RunResult Run(const RunOptions& options = {}) { return RunIn(program(), dir, options); }
  bool UnderWine() const { return program().name == "velt.exe"; }
  // The LD_PRELOAD list that makes the program's disk fail at one write or
  // read, or stops it at a step (support/write_faults.c), for Wine with its
  // 32-bit build too; empty when it is not built (no C compiler, or for Wine
  // no gcc-multilib).
  std::string FaultsLibrary() const {
    if (std::string(VELT_WRITE_FAULTS_PATH).empty()) return "";
    if (!UnderWine()) return VELT_WRITE_FAULTS_PATH;
    if (std::string(VELT_WRITE_FAULTS32_PATH).empty()) return "";
    return std::string(VELT_WRITE_FAULTS_PATH) + ":" + VELT_WRITE_FAULTS32_PATH;
  }
  // A name as the program shows it on the console: the POSIX builds show
  // every "\" as "/", velt.exe as the run formed it.
  std::string Shown(std::string name) const {
    if (program().name != "velt.exe") {
      for (char& c : name) {
        if (c == '\\') c = '/';
      }
    }
    return name;
  }
  // The lines of standard error that velt wrote (not a loader's notes).
  static std::string VeltLines(const std::string& err) {
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
      std::size_t end = err.find('\n', at);
      end = end == std::string::npos ? err.size() : end + 1;
      if (err.compare(at, 6, "velt: ") == 0) out += err.substr(at, end - at);
      at = end;
    }
    return out;
  }
  // The banner and a "Not written: " line for each name, as the program shows them.
  std::string Lost(const std::vector<std::string>& names) const {
    std::vector<std::string> shown;
    for (const std::string& n : names) shown.push_back(Shown(n));
    return LostFiles(Banner(), shown);
  }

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
