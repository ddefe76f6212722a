// Screen snapshots: a local screen or a caller's terminal rendered as readable
// text (characters, then colours) and compared with a fixture file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "screenmodel.h"

class ReferenceTerminal;

// 25 rows of characters (code page 437 shown as UTF-8) between bars, then 25
// rows of attributes, two hex digits a cell: background with the blink bit,
// then foreground. `title` becomes the first line, as a comment.
std::string RenderScreen(const ScreenModel& screen, std::string_view title = {});
std::string RenderScreen(const ReferenceTerminal& terminal, std::string_view title = {});

// Compares `rendered` with the fixture file. On a difference (or a missing
// fixture) the actual text is written beside it, the ".txt" replaced by
// ".actual", and the first differing line is named. With the environment
// variable VANTREL_UPDATE_SNAPSHOTS=1 the fixture is rewritten instead.
::testing::AssertionResult MatchesSnapshot(std::string_view rendered, const std::string& fixturePath);

#ifdef VANTREL_SOURCE_DIR
// The path of tests/fixtures/screens/<name>.txt in the source tree.
inline std::string ScreenFixture(std::string_view name) {
  return std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/screens/" + std::string(name) + ".txt";
}
#endif
