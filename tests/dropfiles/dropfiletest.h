// Common ground for the drop-file tests: a fresh visit in a scratch directory
// that is not the working directory, and the fixture files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "droplines.h"
#include "clock.h"
#include "console.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "errors.h"
#include "runerror.h"
#include "screenmodel.h"
#include "testsupport.h"

// Bytes of a fixture under tests/fixtures/dropfiles.
inline std::string FixtureBytes(const std::string& name) {
  std::string bytes;
  {
    const std::string path = std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      ADD_FAILURE() << "fixture missing: " << name;
      return {};
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// The lines of CR LF text (each must end in CR LF).
inline std::vector<std::string> CrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end in CR LF";
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

inline std::string CrLfText(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class DropFileTest : public DoorTest {
 protected:
  // The readers must find their files by the paths they are given, not
  // through the working directory.
  DropFileTest() { enterDir = false; }
  void SetUp() override {
    DoorTest::SetUp();
    SetErrorReport(ScreenErrorReport);  // as main() sets it
    clock.Set(LocalTime{2026, 3, 15, 10, 0, 0});
    LocalScreen() = ScreenModel{};  // the whole screen is the window
  }

  // Path of a drop file in the scratch directory as the door names it: the
  // file itself may be stored in another case.
  std::string DropPath(const std::string& upperName) const { return dir / upperName; }
};

// Runs `body` with the working directory set to `path`.
template <typename Body>
void InDirectory(const std::string& path, Body body) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(path.c_str()), 0);
  try {
    body();
  } catch (...) {
    EXPECT_EQ(chdir(old), 0);
    throw;
  }
  EXPECT_EQ(chdir(old), 0);
}
