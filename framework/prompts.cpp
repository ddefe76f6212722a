// The "Press (ENTER) to Continue" pause between screens.
#include "prompts.h"

#include <string>

#include "callerrecord.h"
#include "display.h"
#include "doorstate.h"
#include "input.h"
#include "screenutil.h"

namespace {

constexpr int PromptRow = 23;

// ENTER blinks in white inside the light red prompt.
constexpr const char* AnsiPrompt = " Press (%}ENTER}) to Continue ";
// Centred by the blanks alone, for terminals that cannot place the cursor.
const std::string PlainPrompt = std::string(27, ' ') + " Press (ENTER) to Continue ";

}  // namespace

void PressEnter() {
  if (Terminal.CursorRow == PromptRow) NewLines(1);

  const bool ansi = CallerInfo.AnsiEnabled == -1;
  const std::int16_t row = Terminal.CursorRow;
  const std::int16_t col = Terminal.CursorCol;
  if (ansi) {
    ClrEol(PromptRow, 1, 0);
    Display(AnsiPrompt, 12, 0, 0, 0, PromptRow, 0, 0, 1, 0, 1);
  } else {
    if (Terminal.CursorRow < PromptRow) NewLines(1);
    Display(PlainPrompt, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }

  // One key from either side, not shown and not kept; the sysop's hot keys,
  // the time checks and the carrier check go on while it waits.
  DoorState.NoFinalNewline = 1;
  GetInput(1, 0, 10, 0, 1, "", 11, 0, 0, 0, 0);

  if (ansi) {
    // Take the prompt away and go on where the screen was before it.
    ClrEol(PromptRow, 1, 0);
    Terminal.CursorRow = row;
    Terminal.CursorCol = col;
  }
}
