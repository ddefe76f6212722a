// An independent 80 x 25 terminal (libvterm) to replay byte streams into, so
// tests can compare what a caller's terminal shows with the local screen model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "screenmodel.h"

struct VTerm;
struct VTermScreen;  // libvterm's screen layer

// One cell as the emulator shows it, in the local screen's terms: the
// character as a Unicode code point (a never-written cell reads as U+0020) and
// the colours as PC colour numbers.
struct EmulatorCell {
  char32_t ch = U' ';
  int fg = 7;          // 0-15: the ANSI colour mapped to the PC's, +8 when bold
  int bg = 0;          // 0-7
  bool blink = false;

  // The same colours packed as a PC attribute byte (blink << 7 | bg << 4 | fg).
  std::uint8_t Attr() const;
};

// libvterm in UTF-8 mode behind a byte interface that takes code page 437,
// like a BBS caller's ANSI terminal:
//  - Escape sequences pass through unchanged. Of the C0 controls, BEL, BS, TAB,
//    LF, CR and ESC act as controls; every other byte outside a sequence is a
//    code page 437 glyph and is handed over as the matching Unicode character
//    (libvterm in 8-bit mode would take 0x80-0x9F as C1 controls and fold the
//    rest onto 7-bit glyphs, so it cannot be fed raw bytes).
//  - Two habits of BBS terminals that a VT100 lacks are added: ESC [ 2 J also
//    homes the cursor, and a form feed (byte 12) clears the screen and homes.
//  - Wrapping is deferred (VT100 style); reverse swaps the colours, then bold
//    brightens the foreground. libvterm does not know ESC [ s / ESC [ u or
//    concealed text (SGR 8), so streams compared with it should avoid them.
// State carries over between Feed calls, so a sequence may be split.
class ReferenceTerminal {
 public:
  static constexpr int Rows = 25;
  static constexpr int Cols = 80;

  // What Feed takes: code page 437 as above, or the UTF-8 of a modern
  // terminal (the sysop console), handed to libvterm as it is, without the
  // BBS habits but with an alternate screen.
  enum class Input { Cp437, Utf8 };

  explicit ReferenceTerminal(Input input = Input::Cp437);
  ~ReferenceTerminal();
  ReferenceTerminal(const ReferenceTerminal&) = delete;
  ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

  // Feeds bytes as received from the door (code page 437, or UTF-8).
  void Feed(std::string_view bytes);

  // Rows and columns counted from 1.
  EmulatorCell Cell(int row, int col) const;
  int CursorRow() const;
  int CursorCol() const;
  bool CursorVisible() const { return cursorVisible_; }
  int BellCount() const { return bells_; }
  // What the terminal answered so far (to ESC [ 6 n, for example), cleared.
  std::string TakeReplies();

  // One row as UTF-8 (for failure messages and quick checks).
  std::string RowText(int row) const;

 private:
  void Send(std::string_view bytes);
  void EndSequence();

  Input input_ = Input::Cp437;
  VTerm* vt_ = nullptr;
  ::VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::string replies_;
  // 0 between sequences, 1 after ESC, 2 inside ESC [.
  int state_ = 0;
  std::string sequence_;
};

// Compares the local screen model with the emulator over rows first..last:
// character (through code page 437), foreground, background and blink of every
// cell. On a difference names the first differing cell and shows both rows.
::testing::AssertionResult SameCells(const ScreenModel& local, const ReferenceTerminal& remote,
                                     int firstRow = 1, int lastRow = ScreenModel::Rows);

// Compares two emulators over rows first..last the same way (the sysop
// console's picture with the caller's, say). `ours` and `theirs` name them in
// the message.
::testing::AssertionResult SameCells(const ReferenceTerminal& ours, const ReferenceTerminal& theirs,
                                     int firstRow, int lastRow, std::string_view oursName = "ours",
                                     std::string_view theirsName = "theirs");

// UTF-8 encoding of one code point.
std::string Utf8(char32_t cp);

// Lets GoogleTest print a local screen cell readably ('A' attr 0x1F ...).
void PrintTo(const Cell& cell, std::ostream* os);

// A terminal that answers every cursor-position request (ESC [ 6 n) with
// row 1, column 1, wherever its cursor is: enough for a door to take it for
// an ANSI terminal, and the same answer every time.
class FixedCursorReports {
 public:
  // The answers to the requests in `bytes`, the next piece of what the
  // terminal receives (a request may arrive split over two pieces).
  std::string Take(std::string_view bytes);

 private:
  std::string tail_;
};

