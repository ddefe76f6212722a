// The door's own protocol driver: found beside the door's binary in a build
// tree and in an installed layout, used only when the sysop's PATH has none.
#include "owndriver.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "doorfixture.h"
#include "testsupport.h"

namespace {

struct OwnDriverCase {
  const char* name;
  const char* driver;                  // setting 7
  std::vector<const char*> programs;   // executables made in the scratch folder
  const char* binary;                  // the door's binary, below the scratch folder
  const char* sysopPath;               // ":"-separated, below the scratch folder ("" for none)
  const char* expected;                // the same, "=" for the sysop's path unchanged
};

void PrintTo(const OwnDriverCase& c, std::ostream* os) { *os << c.name; }

class OwnDriverTest : public ::testing::TestWithParam<OwnDriverCase> {
 protected:
  // "a:b" below the scratch folder as host paths.
  std::string Below(const std::string& list) const {
    std::string out;
    std::size_t at = 0;
    while (at <= list.size() && !list.empty()) {
      std::size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      if (!out.empty()) out += ':';
      out += dir / list.substr(at, end - at);
      at = end + 1;
    }
    return out;
  }

  ScratchDir dir;
};

TEST_P(OwnDriverTest, AddsTheDoorsOwnDriverOnlyWhenThePathHasNone) {
  const OwnDriverCase& c = GetParam();
  for (const char* program : c.programs) {
    dir.Write(program, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod((dir / program).c_str(), 0755), 0);
  }
  const std::string sysopPath = Below(c.sysopPath);
  const std::string expected = std::string(c.expected) == "=" ? sysopPath : Below(c.expected);

  EXPECT_EQ(SearchPathWithOwnDriver(c.driver, sysopPath, dir / c.binary), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OwnDriverTest,
    ::testing::Values(
        OwnDriverCase{"build_tree", "DSZ", {"build/vantrel", "build/driver/dsz"}, "build/vantrel",
                      "bin", "bin:build/driver"},
        OwnDriverCase{"installed", "GSZ", {"usr/bin/vantrel", "usr/libexec/vantrel/gsz"},
                      "usr/bin/vantrel", "bin:sbin", "bin:sbin:usr/libexec/vantrel"},
        OwnDriverCase{"empty_sysop_path", "DSZ", {"build/vantrel", "build/driver/dsz"}, "build/vantrel",
                      "", "build/driver"},
        // The sysop's own driver wins, whatever its case.
        OwnDriverCase{"sysop_driver_wins", "dsz",
                      {"build/vantrel", "build/driver/dsz", "sysop/DSZ"}, "build/vantrel",
                      "bin:sysop", "="},
        // A driver the door does not have is left to the sysop's PATH.
        OwnDriverCase{"other_driver", "GSZ", {"build/vantrel", "build/driver/dsz"}, "build/vantrel",
                      "bin", "="},
        OwnDriverCase{"no_own_driver", "DSZ", {"opt/vantrel"}, "opt/vantrel", "bin", "="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnDriverOnPathTest, SetsThePathForItsLifeAndPutsItBack) {
  ScopedEnv env("PATH", "/nonexistent-folder");
  const std::string own = SearchPathWithOwnDriver("DSZ", "/nonexistent-folder", OwnExecutablePath());
  {
    const OwnDriverOnPath onPath("DSZ");
    EXPECT_EQ(std::getenv("PATH"), own);
  }
  EXPECT_STREQ(std::getenv("PATH"), "/nonexistent-folder");
}

}  // namespace
