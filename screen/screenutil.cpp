// Small screen operations: blanking part of a line on both screens, saving the
// local screen, banner letters, the local backspace and colour attributes.
#include "screenutil.h"

#include <string>

#include "callerrecord.h"
#include "display.h"
#include "screenmodel.h"

namespace {

// Writes `composition` at (row, col) on both screens, then puts both cursors
// back on the output position. In local mode that is where output stood
// before, since nothing moved it.
void BlankOnBothScreens(int row, int col, const std::string& composition) {
  LocalScreen().SetCursor(row, col);
  WriteLocal(composition);
  if (CallerInfo.LocalMode != 1) {
    Display("", 0, 0, 0, 0, row, col, 0, 0, 0, 0);
    SendRemote(composition);
  }
  Display("", 0, 0, 0, 0, Terminal.CursorRow, Terminal.CursorCol, 0, 0, 0, 0);
  LocalScreen().SetCursor(Terminal.CursorRow, Terminal.CursorCol);
}

std::string WhiteOn(int bg) {
  ColorParts parts = ColorSequence(15, bg);
  return parts.Fg + parts.Bg;
}

}  // namespace

void ClrEol(int row, int col, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80) return;
  BlankOnBothScreens(row, col, WhiteOn(bg) + "\x1b[0K");
}

void ClrMol(int row, int col, int count, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80 || col + count > 80) return;
  BlankOnBothScreens(row, col, WhiteOn(bg) + std::string(count > 0 ? count : 0, ' '));
}

void ScrSave(ScreenBuffer& buffer, int /*page*/, int /*fast*/) {
  // Page and retrace timing belong to the colour adapter; the model has one
  // page and no snow, so every request is the plain copy.
  const ScreenModel& screen = LocalScreen();
  std::size_t i = 0;
  for (int row = 1; row <= ScreenModel::Rows; ++row) {
    for (int col = 1; col <= ScreenModel::Cols; ++col) {
      Cell cell = screen.Read(row, col);
      buffer[i++] = static_cast<std::uint16_t>(cell.Char | cell.Attr << 8);
    }
  }
}

void BigText(std::string_view text, std::string_view fill, int row, int col, int attr) {
  if (text.empty()) return;
  const Cell ink{fill.empty() ? std::uint8_t{219} : static_cast<std::uint8_t>(fill[0]),
                 static_cast<std::uint8_t>(attr)};
  ScreenModel& screen = LocalScreen();
  // One pixel row at a time across the whole text, as the banner is painted.
  for (int r = 0; r < 8; ++r) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      const auto code = static_cast<std::uint8_t>(text[k]);
      if (code > 127) continue;  // the font has the lower half only
      const std::uint8_t bits = Font8x8[code][r];
      for (int b = 0; b < 8; ++b) {
        if (!(bits & (0x80 >> b))) continue;
        const int y = row + r;
        const int x = col + 8 * static_cast<int>(k) + b;
        if (y >= 1 && y <= ScreenModel::Rows && x >= 1 && x <= ScreenModel::Cols) {
          screen.Put(y, x, ink);
        }
      }
    }
  }
}

void LocalBackspace(int& row, int& col) {
  ScreenModel& screen = LocalScreen();
  int r = screen.CursorRow();
  int c = screen.CursorCol();
  if (c > 1) {
    --c;
  } else if (r > 1) {
    --r;
    c = ScreenModel::Cols;
  }
  screen.SetCursor(r, c);
  screen.Write(" ");
  row = r;
  col = c;
}

int MakeAttr(int fg, int bg) { return (fg & 16) * 8 + (bg & 15) * 16 + (fg & 15); }

void SplitAttr(int& fg, int& bg, int attr) {
  fg = (attr & 15) + ((attr & 128) ? 16 : 0);
  bg = (attr / 16) & 7;
}
