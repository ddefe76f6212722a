// Horizontal and vertical lines: joins where they meet a frame, crossings
// where they pass the lines already on the local screen.
#include "lines.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "display.h"
#include "screenmodel.h"

namespace {

constexpr unsigned char SingleH = 196, DoubleH = 205, SingleV = 179, DoubleV = 186;

// The line character and the join at each end, for one direction.
struct LineChars {
  unsigned char Line, First, Last;
};
struct LineSet {
  LineChars Horizontal, Vertical;
  bool Joins;
};

// ends: the kind of frame the line runs into (0 none, 1 single, 2 double).
LineSet CharsFor(int ends, int style) {
  if (ends == 0) {
    if (style == 2) return {{DoubleH, DoubleH, DoubleH}, {DoubleV, DoubleV, DoubleV}, false};
    return {{SingleH, SingleH, SingleH}, {SingleV, SingleV, SingleV}, false};
  }
  if (ends == 1 && style == 2) return {{DoubleH, 198, 181}, {DoubleV, 210, 208}, true};
  if (ends == 2 && style == 1) return {{SingleH, 199, 182}, {SingleV, 209, 207}, true};
  if (ends == 2 && style == 2) return {{DoubleH, 204, 185}, {DoubleV, 203, 202}, true};
  return {{SingleH, 195, 180}, {SingleV, 194, 193}, true};
}

// What a horizontal line shows over a cell that already holds `under`.
unsigned char CrossHorizontal(unsigned char line, unsigned char under) {
  const bool dbl = line == DoubleH;
  if (under == DoubleV) return dbl ? 206 : 215;
  if (under == SingleV) return dbl ? 216 : 197;
  return line;
}

// What a vertical line shows over a cell that already holds `under`.
unsigned char CrossVertical(unsigned char line, unsigned char under) {
  const bool dbl = line == DoubleV;
  if (under == DoubleH) return dbl ? 206 : 216;
  if (under == SingleH) return dbl ? 215 : 197;
  return line;
}

void Piece(const std::string& text, int fg, int bg, int row, int col) {
  Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

}  // namespace

void Lines(int row, int col, int length, std::string_view direction, int ends, int style,
           int /*unused1*/, int /*unused2*/, int fg, int bg) {
  const std::int16_t savedRow = Terminal.CursorRow;
  const std::int16_t savedCol = Terminal.CursorCol;

  length = std::max(length, 2);
  row = std::clamp(row, 1, 22);
  col = std::clamp(col, 1, 80);

  std::string upper(direction);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const LineSet set = CharsFor(ends, style);

  if (upper == "H") {
    // Column 80 is never drawn, so the line ends in column 79 at the latest.
    if (col + length > 80) length = 80 - col;
    std::string line;
    for (int i = 0; i < length; ++i) {
      line += static_cast<char>(
          CrossHorizontal(set.Horizontal.Line, LocalScreen().Read(row, col + i).Char));
    }
    if (set.Joins && !line.empty()) {
      line.front() = static_cast<char>(set.Horizontal.First);
      line.back() = static_cast<char>(set.Horizontal.Last);
    }
    Piece(line, fg, bg, row, col);
  } else if (upper == "V") {
    if (row + length > 23) length = 23 - row;
    std::string line;
    for (int i = 0; i < length; ++i) {
      line += static_cast<char>(
          CrossVertical(set.Vertical.Line, LocalScreen().Read(row + i, col).Char));
    }
    if (set.Joins && !line.empty()) {
      line.front() = static_cast<char>(set.Vertical.First);
      line.back() = static_cast<char>(set.Vertical.Last);
    }
    for (int i = 0; i < length; ++i) {
      Piece(std::string(1, line[static_cast<size_t>(i)]), fg, bg, row + i, col);
    }
  } else {
    NewLines(1);
    Display("Invalid Direction! Must be H or V string variable.", 12, 0, 1, 0, 0, 0, 1, 1, 0, 0);
  }

  Display("", 15, 0, 0, 0, savedRow, savedCol, 0, 0, 0, 0);
}
