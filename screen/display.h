// Terminal output: the one way text reaches the caller and the local screen,
// with the in-text colour codes and the ANSI colour sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The position of the next output (rows 1-23, columns 1-80) and the last line
// input's result, which NewLines reads.
struct TerminalStateRecord {
  std::int16_t CursorRow = 1;
  std::int16_t CursorCol = 1;
  std::string InputText;
};

extern TerminalStateRecord Terminal;

// Text at (row, col) in fg on bg; see the parameter names for the rest.
// row/col 0 keep the current position; centre exactly 1 centres the text;
// caseMode 1 upper, -1 lower; codes nonzero translates colour codes.
void Display(std::string_view text, int fg, int bg, int blink, int beep, int row, int col,
             int newline, int centre, int caseMode, int codes);

// Clears both screens to background bg and homes the cursor.
void ClearScreen(int bg);

// Moves count lines down on both screens.
void NewLines(int count);

// The two parts of one ANSI colour sequence for fg on bg.
struct ColorParts {
  std::string Fg;  // ESC "[0;31;" and so on
  std::string Bg;  // "40m" and so on
};
ColorParts ColorSequence(int fg, int bg);

// Sends bytes to the caller unless the visit is local.
void SendRemote(std::string_view bytes);
// Writes bytes to the local console (rendered by the local screen's driver);
// with the local display off the screen is kept but not shown.
void WriteLocal(std::string_view bytes);
// The local screen is kept as the caller's screen whether or not the sysop
// watches it, so a chat or shell can bring the caller's screen back; with the
// local display off the console only stops showing it. Darkens or lights the
// console as the local display setting says.
void FollowLocalDisplay();
