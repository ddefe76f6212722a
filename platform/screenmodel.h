// The sysop's 80 x 25 local screen: cells, cursor, text window, and the console
// driver that renders what the door writes locally (ANSI sequences included).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

  // The attribute used for console output and clearing. Setting it also
  // resets the ANSI pen to match (bold from bit 3, blink from bit 7).
  std::uint8_t Attr() const { return attr_; }
  void SetAttr(std::uint8_t attr);

  // The console driver: renders bytes as DOS with an ANSI driver would.
  // Handles CR, LF, BS, BEL (counted, no sound), TAB, and ESC [ sequences
  // (cursor position H/f, A/B/C/D, s/u, J, K, m with 0/1/5/7/8/22/25/27/28/
  // 30-37/39/40-47/49, ?25h/?25l); other bytes, form feed included, are code
  // page 437 glyphs. A glyph after one written in column 80 goes to the start
  // of the next line (deferred wrap); a line feed at the window bottom scrolls
  // the window. A sequence split over two calls is still understood.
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
  static constexpr std::array<std::uint8_t, Rows> InitialOrder() {
    std::array<std::uint8_t, Rows> order{};
    for (int r = 0; r < Rows; ++r) order[r] = static_cast<std::uint8_t>(r);
    return order;
  }

  // What the ANSI colour sequences have set; attr_ is derived from it.
  struct Pen {
    std::uint8_t fg = 7, bg = 0;  // PC colours 0-7
    bool bold = false, blink = false, reverse = false, conceal = false;
  };

  using Row = std::array<Cell, Cols>;

  void Touch() { ++version_; }
  // Screen row r (1-25) as it is stored: scrolling moves rows by reordering
  // `order_`, never by copying cells.
  Row& RowAt(int row) { return rows_[order_[row - 1]]; }
  const Row& RowAt(int row) const { return rows_[order_[row - 1]]; }
  void LineFeed();
  struct Resume;
  // Where rendering of the plain text data[at, size) may go on with a blank
  // window because nothing before that can stay on screen.
  std::optional<Resume> SkipByLineEnds(const std::uint8_t* data, std::size_t at, std::size_t size) const;
  std::optional<Resume> SkipScrolledAway(const std::uint8_t* data, std::size_t at, std::size_t size) const;
  // The run of glyphs from bytes[at] on, written in one go; where it ends.
  std::size_t PutGlyphs(const std::uint8_t* bytes, std::size_t at, std::size_t size);
  void RunControl(std::uint8_t ch);
  void RunEscape(char final);
  void SelectGraphics(const int* params, int count);
  void UpdateAttr();
  void Fill(int row, int fromCol, int toCol, std::uint8_t attr);

  std::array<Row, Rows> rows_{};
  std::array<std::uint8_t, Rows> order_ = InitialOrder();
  int cursorRow_ = 1, cursorCol_ = 1;
  bool cursorVisible_ = true;
  int windowTop_ = 1, windowBottom_ = Rows;
  std::uint8_t attr_ = 0x07;
  int savedRow_ = 1, savedCol_ = 1;
  bool pendingWrap_ = false;
  std::uint64_t version_ = 0;
  int bells_ = 0;
  Pen pen_;
  // ANSI parser state: 0 ground, 1 after ESC, 2 inside ESC [ parameters,
  // 3 inside an over-long sequence that is skipped up to its final byte.
  int escState_ = 0;
  std::string escParams_;
};

// The one local screen of the process.
ScreenModel& LocalScreen();

// Code page 437 byte to its Unicode code point: 0x01-0x1F and 0x7F as the PC
// glyphs, 0x00 (a blank cell on the PC) as U+0020.
char32_t Cp437ToUnicode(std::uint8_t byte);
