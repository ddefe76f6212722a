// The sysop's 80 x 25 local screen: cells, cursor, text window, and the console
// driver that renders what the door writes locally (ANSI sequences included).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Cell {
  std::uint8_t Char = ' ';
  std::uint8_t Attr = 0x07;  // PC attribute: blink<<7 | background<<4 | foreground
  bool operator==(const Cell&) const = default;
};

class ScreenModel {
 public:
  static constexpr int Rows = 25;
  static constexpr int Cols = 80;

  ScreenModel();

  // Cells, rows and columns counted from 1. Out-of-range reads give a blank.
  Cell Read(int row, int col) const;
  void Put(int row, int col, Cell cell);

  // Direct (BIOS-style) output: `text` is stored cell by cell from (row, col)
  // in `attr`, with no control characters interpreted; stops at column 80.
  void PutText(int row, int col, std::string_view text, std::uint8_t attr);

  int CursorRow() const { return cursorRow_; }
  int CursorCol() const { return cursorCol_; }
  void SetCursor(int row, int col);  // clamped into the screen
  bool CursorVisible() const { return cursorVisible_; }
  void SetCursorVisible(bool visible);

  // The text window: line feeds at its bottom scroll only rows top..bottom.
  void SetWindow(int top, int bottom);
  int WindowTop() const { return windowTop_; }
  int WindowBottom() const { return windowBottom_; }

  // The attribute used for console output and clearing.
  std::uint8_t Attr() const { return attr_; }
  void SetAttr(std::uint8_t attr) { attr_ = attr; }

  // The console driver: renders bytes as DOS with an ANSI driver would.
  // Handles CR, LF, BS, BEL (counted, no sound), TAB, form feed, and ESC [
  // sequences (cursor position H/f, A/B/C/D, s/u, J, K, m with 0/1/5/7/8/
  // 30-37/40-47); other bytes are code page 437 glyphs. Output past column 80
  // wraps; a line feed at the window bottom scrolls the window.
  void Write(std::string_view bytes);

  // Clears the whole screen (or only the window) to blanks in `attr` and homes
  // the cursor to the top left of the cleared area.
  void Clear(std::uint8_t attr);
  void ClearWindow(std::uint8_t attr);
  // Scrolls rows top..bottom up by one, filling the new bottom row with `attr`.
  void ScrollUp(int top, int bottom, std::uint8_t attr);

  // Counts changes, so the sysop console can tell when to repaint.
  std::uint64_t Version() const { return version_; }
  int BellCount() const { return bells_; }

  // One row as its characters (for tests and snapshots).
  std::string RowText(int row) const;

 private:
  void Touch() { ++version_; }
  void LineFeed();
  void PutGlyph(std::uint8_t ch);
  void RunEscape(char final);

  std::array<std::array<Cell, Cols>, Rows> cells_{};
  int cursorRow_ = 1, cursorCol_ = 1;
  bool cursorVisible_ = true;
  int windowTop_ = 1, windowBottom_ = Rows;
  std::uint8_t attr_ = 0x07;
  int savedRow_ = 1, savedCol_ = 1;
  bool pendingWrap_ = false;
  std::uint64_t version_ = 0;
  int bells_ = 0;
  // ANSI parser state: 0 ground, 1 after ESC, 2 inside ESC [ parameters.
  int escState_ = 0;
  std::string escParams_;
};

// The one local screen of the process.
ScreenModel& LocalScreen();

// Code page 437 byte to its Unicode code point (0x00-0x1F as the PC glyphs).
char32_t Cp437ToUnicode(std::uint8_t byte);
