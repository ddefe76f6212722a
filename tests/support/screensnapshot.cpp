// Screen snapshots rendered as text and compared with fixture files.
#include "screensnapshot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "vtermscreen.h"

namespace {

// Turns a screen, either the local model or an emulated terminal, into plain text and checks that
// text against a stored file. Both RenderScreen overloads reduce a cell to a code point and an
// attribute byte, so Render lays out the two sources identically. MatchesSnapshot then compares
// whole texts, and either rewrites the fixture or leaves the rendered text beside it for
// inspection. The title and legend are part of what is compared, so a change to the layout makes
// fixtures rendered earlier fail.
constexpr const char* Legend =
    "# rows 1-25 as characters between bars, then as attributes: two hex digits a\n"
    "# cell, background (8 added for blink) then foreground\n";

// `cellAt` takes a row and column counted from 1 and returns the code point first, the attribute
// byte second. It is called twice for a cell, once in each block, so it must give the same answer
// both times.
template <typename CellAt>
std::string Render(std::string_view title, CellAt cellAt) {
  std::ostringstream out;
  if (!title.empty()) out << "# " << title << "\n";
  out << Legend;
  char number[8];
  for (int row = 1; row <= ScreenModel::Rows; ++row) {
    std::snprintf(number, sizeof number, "%02d|", row);
    out << number;
    for (int col = 1; col <= ScreenModel::Cols; ++col) out << Utf8(cellAt(row, col).first);
    out << "|\n";
  }
  static const char* const Hex = "0123456789ABCDEF";
  for (int row = 1; row <= ScreenModel::Rows; ++row) {
    std::snprintf(number, sizeof number, "%02d ", row);
    out << number;
    for (int col = 1; col <= ScreenModel::Cols; ++col) {
      const std::uint8_t attr = cellAt(row, col).second;
      // The high nibble is blink and background, the low one the foreground: 0x9E (blink,
      // background 1, foreground 14) prints as 9E.
      out << Hex[attr >> 4] << Hex[attr & 15];
    }
    out << "\n";
  }
  return out.str();
}

// A newline ends a line instead of separating two, so "a\nb\n" gives two lines and no empty third;
// a last line without a newline is still returned.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Returns false when the file cannot be opened, with `out` left as it was. An empty file counts as
// read.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return true;
}

bool WriteFile(const std::string& path, std::string_view text) {
  std::ofstream outFile(path, std::ios::binary | std::ios::trunc);
  outFile << text;
  return static_cast<bool>(outFile);
}

// "menu.txt" gives "menu.actual". A path without that ending, or one that is nothing but ".txt",
// keeps its whole name and gets the suffix appended.
std::string ActualPath(const std::string& fixturePath) {
  const std::string ext = ".txt";
  if (fixturePath.size() > ext.size() &&
      fixturePath.compare(fixturePath.size() - ext.size(), ext.size(), ext) == 0) {
    return fixturePath.substr(0, fixturePath.size() - ext.size()) + ".actual";
  }
  return fixturePath + ".actual";
}

}  // namespace

std::string RenderScreen(const ScreenModel& screen, std::string_view title) {
  return Render(title, [&](int row, int col) {
    // The model holds code page 437 bytes, so they are translated here; the emulator's cells
    // already hold code points.
    const Cell cell = screen.Read(row, col);
    return std::pair<char32_t, std::uint8_t>{Cp437ToUnicode(cell.Char), cell.Attr};
  });
}

std::string RenderScreen(const ReferenceTerminal& terminal, std::string_view title) {
  return Render(title, [&](int row, int col) {
    const EmulatorCell cell = terminal.Cell(row, col);
    return std::pair<char32_t, std::uint8_t>{cell.ch, cell.Attr()};
  });
}

::testing::AssertionResult MatchesSnapshot(std::string_view rendered,
                                           const std::string& fixturePath) {
  const std::string actualPath = ActualPath(fixturePath);
  const char* update = std::getenv("VANTREL_UPDATE_SNAPSHOTS");
  // Just the exact value "1" rewrites fixtures; "0" or "true" still compares.
  if (update != nullptr && std::string_view(update) == "1") {
    if (!WriteFile(fixturePath, rendered)) {
      return ::testing::AssertionFailure() << "cannot write " << fixturePath;
    }
    std::remove(actualPath.c_str());
    return ::testing::AssertionSuccess();
  }

  std::string expected;
  if (!ReadFile(fixturePath, expected)) {
    WriteFile(actualPath, rendered);
    return ::testing::AssertionFailure()
           << "no snapshot " << fixturePath << "; the screen is in " << actualPath
           << " (VANTREL_UPDATE_SNAPSHOTS=1 writes the fixture)";
  }
  if (expected == rendered) {
    std::remove(actualPath.c_str());
    return ::testing::AssertionSuccess();
  }

  WriteFile(actualPath, rendered);
  const std::vector<std::string> want = SplitLines(expected), got = SplitLines(rendered);
  size_t line = 0;
  while (line < want.size() && line < got.size() && want[line] == got[line]) ++line;
  int differing = 0;
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    // Lines are paired by position, so one inserted line can make those after it count too. Lines
    // beyond the end of the shorter text each count as one.
    if (i >= want.size() || i >= got.size() || want[i] != got[i]) ++differing;
  }
  return ::testing::AssertionFailure()
         << "screen differs from " << fixturePath << " in " << differing
         << " line(s); first at line " << line + 1 << ":\n  expected: "
         << (line < want.size() ? want[line] : "(end of file)")
         << "\n  actual:   " << (line < got.size() ? got[line] : "(end of file)")
         << "\n  the whole screen is in " << actualPath;
}
