// Framed boxes: the frame styles, the title in the top border, the fill and the
// drop shadow that dims whatever stands beside and below the box.
#include "boxit.h"

#include <array>
#include <cstdint>
#include <string>

#include "display.h"
#include "screenmodel.h"
#include "screenutil.h"

namespace {

// The eight characters of a frame (code page 437).
struct FrameStyle {
  unsigned char TopLeft, TopRight, BottomLeft, BottomRight, Vertical, Horizontal;
  unsigned char TeeBeforeTitle, TeeAfterTitle;  // close the line before the title, reopen it after
};

constexpr std::array<FrameStyle, 4> FrameStyles = {{
    {218, 191, 192, 217, 179, 196, 180, 195},  // 1 single
    {201, 187, 200, 188, 186, 205, 181, 198},  // 2 double
    {214, 183, 211, 189, 186, 196, 180, 195},  // 3 double sides, single top and bottom
    {213, 184, 212, 190, 179, 205, 181, 198},  // 4 single sides, double top and bottom
}};
// Any other style draws its frame in blanks.
constexpr FrameStyle BlankFrame = {32, 32, 32, 32, 32, 32, 32, 32};

const FrameStyle& StyleFor(int style) {
  return style >= 1 && style <= 4 ? FrameStyles[style - 1] : BlankFrame;
}

std::string Repeat(unsigned char c, int count) {
  return count > 0 ? std::string(static_cast<size_t>(count), static_cast<char>(c)) : std::string();
}

std::string Char(unsigned char c) { return std::string(1, static_cast<char>(c)); }

// A piece of the box: no blink, beep, new line, centring, case or codes.
void Piece(const std::string& text, int fg, int bg, int row, int col) {
  Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

// Rewrites the cells (row, fromCol)..(row, toCol) as they stand on the local
// screen, in a dimmed colour on the shadow colour. Cells off the screen are
// left out; the dimmed colour is that of the last cell read.
void Shadow(int row, int fromCol, int toCol, int shadowColor) {
  std::string text;
  int firstCol = 0;
  int lastAttr = 0;
  for (int col = fromCol; col <= toCol; ++col) {
    if (row < 1 || row > ScreenModel::Rows || col < 1 || col > ScreenModel::Cols) continue;
    Cell cell = LocalScreen().Read(row, col);
    if (text.empty()) firstCol = col;
    text += static_cast<char>(cell.Char);
    lastAttr = cell.Attr;
  }
  if (text.empty()) return;
  // A bright colour turns into its dark form, any other into dark grey.
  int fg = (lastAttr & 0x0F) - 8;
  if (fg < 1) fg = 8;
  Piece(text, fg, shadowColor, row, firstCol);
}

}  // namespace

void BoxIt(int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
           int fillFg, int fillBg, int fillChar, int shadowColor, std::string_view title,
           int titleFg, int titleBg) {
  const FrameStyle& frame = StyleFor(style);
  const int inner = right - left - 1;
  const bool shadow = shadowColor >= 0 && shadowColor <= 7;
  const bool fill = !(fillFg == 0 && fillBg == 0);

  // A title that leaves no room for a corner, a line and a tee on each side is left out.
  const bool titled = !title.empty() && static_cast<int>(title.size()) <= inner - 4;

  if (!titled) {
    Piece(Char(frame.TopLeft) + Repeat(frame.Horizontal, inner) + Char(frame.TopRight), frameFg,
          frameBg, top, left);
  } else {
    const std::string label = " " + std::string(title) + " ";
    const int spare = inner - static_cast<int>(label.size());
    const int n = spare / 2 - 1;
    Piece(Char(frame.TopLeft) + Repeat(frame.Horizontal, n) + Char(frame.TeeBeforeTitle), frameFg,
          frameBg, top, left);
    Piece(label, titleFg, titleBg, 0, 0);
    // An odd spare column goes to the right-hand side of the title.
    Piece(Char(frame.TeeAfterTitle) + Repeat(frame.Horizontal, n + spare % 2) +
              Char(frame.TopRight),
          frameFg, frameBg, 0, 0);
  }

  bool filled = false;
  for (int row = top + 1; row <= bottom - 1; ++row) {
    Piece(Char(frame.Vertical), frameFg, frameBg, row, left);
    if (fill) {
      Piece(Repeat(static_cast<unsigned char>(fillChar), inner), fillFg, fillBg, 0, 0);
      filled = true;
    }
    Piece(Char(frame.Vertical), frameFg, frameBg, row, right);
    if (shadow) Shadow(row, right + 1, right + 2, shadowColor);
  }

  Piece(Char(frame.BottomLeft) + Repeat(frame.Horizontal, inner) + Char(frame.BottomRight),
        frameFg, frameBg, bottom, left);
  if (shadow) {
    Shadow(bottom, right + 1, right + 2, shadowColor);
    Shadow(bottom + 1, left + 2, right + 2, shadowColor);
  }

  if (filled) LocalScreen().SetAttr(static_cast<std::uint8_t>(MakeAttr(fillFg, fillBg)));
}
