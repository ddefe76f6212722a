// Common ground for the tests of the short text drop files (CALLINFO.BBS,
// SFDOORS.DAT, DORINFOx.DEF, TRIBBS.SYS): giving the door a file as the BBS
// stores it, fixtures with one line changed, and what came back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dropfiletest.h"

class TextDropTest : public DropFileTest {
 protected:
  // Stores `bytes` under the lower-case `fileName` (as a BBS on a case-keeping
  // disk might) and points the door at the upper-case name.
  void Give(const std::string& fileName, const std::string& bytes) {
    stored = fileName;
    dir.Write(fileName, bytes);
    CallerInfo.DropFilePath = DropPath(UpperCase(fileName));
  }
  static std::vector<std::string> FixtureLines(const std::string& fixture) {
    return CrLfLines(FixtureBytes(fixture));
  }
  // The fixture with the given lines (1-based) replaced; a fixture shorter
  // than a changed line is lengthened with empty lines.
  static std::string FixtureWith(const std::string& fixture,
                                 const std::vector<std::pair<int, std::string>>& changes) {
    std::vector<std::string> lines = FixtureLines(fixture);
    for (const auto& [n, text] : changes) {
      if (lines.size() < static_cast<size_t>(n)) lines.resize(static_cast<size_t>(n));
      lines[static_cast<size_t>(n - 1)] = text;
    }
    return CrLfText(lines);
  }
  // The file as the writer left it.
  std::string Written() const { return dir.Read(stored); }
  std::vector<std::string> WrittenLines() const { return CrLfLines(Written()); }
  // Line `n` (1-based) of what the writer left; "<none>" past its end.
  std::string WrittenLine(int n) const {
    const std::vector<std::string> lines = WrittenLines();
    return static_cast<size_t>(n) <= lines.size() ? lines[static_cast<size_t>(n - 1)] : "<none>";
  }
  // What start-up does after any reader: the run is local exactly when the
  // speed says LOCAL.
  static void AsStartUpDoes() { CallerInfo.LocalMode = CallerInfo.ConnectSpeed == "LOCAL" ? 1 : 0; }

  std::string stored;
};

// Runs `read` and returns the run-time error number it raised, or -1.
template <typename Read>
int RunErrorOf(Read read) {
  try {
    read();
  } catch (const RunError& e) {
    return e.Number;
  }
  return -1;
}
