// The sysop's hot keys at the local keyboard, the sysop's shell, the chat with
// the caller, and the repaint of both screens after them.
#include "sysop.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"
#include "callerwatch.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "input.h"
#include "keycodes.h"
#include "process.h"
#include "prompts.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "status.h"
#include "trap.h"
#include "exitdoor.h"

namespace {

constexpr int DoorRows = 23;
constexpr int MinutesPerDay = 1440;
constexpr int Cols = 80;
constexpr std::uint8_t PlainAttr = 0x07;  // 7 on 0
constexpr std::uint8_t BarAttr = 0x70;    // 0 on 7

// The screens saved by the shells and chats now running, innermost last (a
// shell may be opened from inside a chat).
std::vector<const ScreenBuffer*> savedScreens;

// The visit as a shell or chat found it: the screen, the output position, and
// the text and the no-final-new-line state of the input that the hot key
// interrupted.
class Interruption {
 public:
  Interruption()
      : screen_(std::make_unique<ScreenBuffer>()),
        row_(Terminal.CursorRow),
        col_(Terminal.CursorCol),
        text_(Terminal.InputText),
        noFinalNewline_(DoorState.NoFinalNewline) {
    // A prompt that ends without a new line asked that of its own input, not
    // of the chat lines or the prompts of the shell and chat.
    DoorState.NoFinalNewline = 0;
    ScrSave(*screen_, 0, 1);
    savedScreens.push_back(screen_.get());
  }
  ~Interruption() { savedScreens.pop_back(); }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Both screens as they were, the cursor back on both, the input's text back:
  // the interrupted input goes on as if nothing had happened.
  void Restore() const {
    RedrawScreen(*screen_);
    Terminal.CursorRow = row_;
    Terminal.CursorCol = col_;
    Display("", 15, 0, 0, 0, row_, col_, 0, 0, 0, 0);
    Terminal.InputText = text_;
    DoorState.NoFinalNewline = noFinalNewline_;
  }

 private:
  std::unique_ptr<ScreenBuffer> screen_;
  std::int16_t row_, col_;
  std::string text_;
  std::int16_t noFinalNewline_;
};

// A DOS program would meet an overflow error here; a sysop holding a key down
// is better served by the counter stopping at its end.
template <class T>
T Stepped(T value, int step) {
  long long next = static_cast<long long>(value) + step;
  if (next > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  if (next < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  return static_cast<T>(next);
}

// The caller's switches: -1 becomes 0, anything else -1.
void Toggle(std::int16_t& flag) { flag = static_cast<std::int16_t>(flag == -1 ? 0 : -1); }

// The help line shows the switches, so it comes up with the new value.
void ShowSwitch(std::int16_t& flag) {
  Toggle(flag);
  Status.HelpLineShown = 0;
  StatusHelp();
}

// PCBoard's exit flags; other BBSes have none, but the sysop still sees the
// status line redrawn.
void ToggleExitFlag(const char* mark) {
  DropFileKind kind = CallerInfo.Kind;
  if (kind == DropFileKind::PcboardSys || kind == DropFileKind::UsersSys) {
    CallerInfo.SysopFlag = CallerInfo.SysopFlag == mark ? " " : mark;
  }
  if (CallerInfo.LocalDisplay == -1) DrawStatusLine();
}

void GiveTime() {
  DoorState.SysopTimeAdjust = Stepped(DoorState.SysopTimeAdjust, -5);
  DrawStatusLine();
}
void TakeTime() {
  DoorState.SysopTimeAdjust = Stepped(DoorState.SysopTimeAdjust, 5);
  DrawStatusLine();
}
void RaiseLevel() {
  CallerInfo.SecurityLevel = Stepped(CallerInfo.SecurityLevel, 1);
  DrawStatusLine();
}
void LowerLevel() {
  CallerInfo.SecurityLevel = Stepped(CallerInfo.SecurityLevel, -1);
  DrawStatusLine();
}
void TogglePrinter() { ShowSwitch(CallerInfo.PrinterOn); }
void TogglePageBell() { ShowSwitch(CallerInfo.PageBell); }
void ToggleCallerAlarm() { ShowSwitch(CallerInfo.CallerAlarm); }
void ReturnToBbs() { ExitDoor("Y"); }
void OpenChat() {
  if (DoorState.ChatActive != 1) SysopChat();
}
void ToggleNextFlag() { ToggleExitFlag("N"); }
void ToggleDosFlag() { ToggleExitFlag("X"); }
// Ends the chat line being typed; the input sees the Escape and returns.
void EndChatLine() {
  if (DoorState.ChatActive == 1) Terminal.InputText = Esc;
}

// Switches the sysop's console off (blank, no cursor) or back on with a fresh
// status line. The local screen goes on following the caller's screen while
// the console is off, so a chat or shell started meanwhile saves and gives
// back what the caller really sees, and the console shows it again when it
// comes back on.
void ToggleLocalDisplay() {
  ScreenModel& screen = LocalScreen();
  if (CallerInfo.LocalDisplay == 0) {
    CallerInfo.LocalDisplay = -1;
    FollowLocalDisplay();
    screen.SetWindow(1, ScreenModel::Rows);
    screen.SetCursorVisible(true);
    screen.PutText(24, 1, std::string(Cols, ' '), BarAttr);
    screen.PutText(25, 1, std::string(Cols, ' '), BarAttr);
    screen.SetAttr(PlainAttr);
    screen.SetWindow(1, DoorRows);
    screen.SetCursor(Terminal.CursorRow, Terminal.CursorCol);
    DrawStatusLine();
  } else {
    CallerInfo.LocalDisplay = 0;
    FollowLocalDisplay();
  }
}

struct HotKey {
  int Code;
  void (*Action)();
};

// Every key the sysop has; any other code does nothing.
constexpr HotKey HotKeys[] = {
    {Key::Up, GiveTime},
    {Key::Down, TakeTime},
    {Key::Right, RaiseLevel},
    {Key::Left, LowerLevel},
    {Key::Home, StatusHelp},
    {Key::F3, TogglePrinter},
    {Key::F4, TogglePageBell},
    {Key::F7, ToggleCallerAlarm},
    {Key::F5, SysopShell},
    {Key::F8, ReturnToBbs},
    {Key::F9, ToggleLocalDisplay},
    {Key::F10, OpenChat},
    {Key::AltX, ToggleDosFlag},
    {Key::AltN, ToggleNextFlag},
    {Key::Escape, EndChatLine},
};

// The clock's hh:mm and its minute of the day, from one reading.
struct ClockMinute {
  std::string Text;
  int Minute;
};
ClockMinute ReadClockMinute() {
  std::string text = ClockText().substr(0, 5);
  return {text, NumericValue16(text.substr(0, 2)) * 60 + NumericValue16(text.substr(3, 2))};
}

// A saved cell's character as it may be sent again. The few bytes a terminal
// acts on (NUL, bell, backspace, tab, line feed, form feed, return, escape)
// can only stand in a cell as glyphs written past the console driver; sent
// again they would move or clear the caller's screen, so they go as blanks.
char RepaintChar(std::uint8_t ch) {
  switch (ch) {
    case 0: case 7: case 8: case 9: case 10: case 12: case 13: case 27:
      return ' ';
    default:
      return static_cast<char>(ch);
  }
}

void ShellSteps() {
  Interruption interrupted;

  NewLines(1);
  // The key may come at the "Press (ENTER)" prompt, whose row the new line
  // does not leave: the notice must not stand on the prompt's tail.
  ClrEol(Terminal.CursorRow, 1, 0);
  Display("Sysop has exited to DOS ...", 12, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  NewLines(1);

  // The caller's connection is left alone while the sysop is away: nothing is
  // sent and nothing read, and the line stays up.
  ScreenModel& screen = LocalScreen();
  screen.SetWindow(1, ScreenModel::Rows);
  screen.Clear(PlainAttr);
  SysopConsole& console = TheConsole();
  // The console is taken back even when the shell could not be started.
  struct Handover {
    SysopConsole& console;
    bool back = false;
    void TakeBack() {
      if (!back) console.Resume();
      back = true;
    }
    ~Handover() { TakeBack(); }
  } handover{console};
  console.Suspend();
  RunSysopShell(console.DevicePath(), WatchTheCaller());
  handover.TakeBack();

  screen.Clear(PlainAttr);
  // The minutes in the shell are the sysop's, not the caller's idleness.
  DoorState.LastKeyTime = SecondsSinceMidnight();

  ClearScreen(0);
  NewLines(2);
  Display("I'm back. Thanks for waiting!", 11, 0, 0, 0, 0, 0, 1, 1, 0, 0);
  PressEnter();

  interrupted.Restore();
}

void ChatSteps() {
  const std::int16_t localDisplay = CallerInfo.LocalDisplay;
  CallerInfo.LocalDisplay = -1;  // the sysop always sees a chat
  Interruption interrupted;

  ClearScreen(0);
  const ClockMinute start = ReadClockMinute();
  Display("Sysop CHAT active at " + start.Text, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);

  DoorState.ChatActive = 1;
  Terminal.CursorRow = 3;
  Terminal.CursorCol = 1;
  Terminal.InputText.clear();  // the interrupted input's text is no Escape

  // One line a pass, typed by either side; only the sysop's Escape ends it.
  // A caller who hangs up ends it too: the input would return at once forever.
  for (;;) {
    LocalScreen().SetCursor(Terminal.CursorRow, Terminal.CursorCol);
    if (Terminal.InputText == Esc || DoorState.CarrierDropped == 1) break;
    GetInput(0, 0, 10, 0, 1, "", 11, 0, 0, 0, 1);
  }

  Terminal.InputText.clear();
  NewLines(2);
  const ClockMinute end = ReadClockMinute();
  Display("Sysop CHAT ended at " + end.Text, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);

  // The time in chat is given back, counted across midnight like the rest of
  // the visit's minutes (a chat from 23:59 to 00:00 lasted one minute).
  int chatMinutes = end.Minute - start.Minute;
  if (chatMinutes < 0) chatMinutes += MinutesPerDay;
  DoorState.SysopTimeAdjust = Stepped(DoorState.SysopTimeAdjust, -chatMinutes);
  DrawStatusLine();

  DoorState.ChatActive = 0;
  CallerInfo.LocalDisplay = localDisplay;
  FollowLocalDisplay();

  PressEnter();
  interrupted.Restore();
}

}  // namespace

void SysopKey(int keyCode) {
  for (const HotKey& key : HotKeys) {
    if (key.Code == keyCode) {
      key.Action();
      return;
    }
  }
}

void SysopShell() {
  // Without a console there is no terminal to hand the sysop, and no sysop
  // keyboard the shell could be asked from: the key does nothing.
  if (!TheConsole().Attached()) return;
  RunTrapped(ShellSteps);
}

void SysopChat() {
  RunTrapped(ChatSteps);
}

void RedrawScreen() {
  if (!savedScreens.empty()) {
    RedrawScreen(*savedScreens.back());
    return;
  }
  ScreenBuffer now;
  ScrSave(now, 0, 1);
  RedrawScreen(now);
}

void RedrawScreen(const ScreenBuffer& saved) {
  ClearScreen(0);

  struct Colours {
    int Fg, Bg, Blink;
    bool operator==(const Colours&) const = default;
  };
  auto print = [](const std::string& text, const Colours& c, int newline) {
    Display(text, c.Fg, c.Bg, c.Blink, 0, 0, 0, newline, 0, 0, 0);
  };

  const int firstAttr = saved[0] >> 8;
  Colours previous{firstAttr & 15, firstAttr >> 4 & 7, 0};
  std::string run;
  for (int row = 1; row <= DoorRows; ++row) {
    for (int col = 1; col <= Cols; ++col) {
      const std::uint16_t cell = saved[(row - 1) * Cols + (col - 1)];
      int fg = 0, bg = 0;
      SplitAttr(fg, bg, cell >> 8);
      const Colours colours{fg > 15 ? fg - 16 : fg, bg, fg > 15 ? 1 : 0};
      const char ch = RepaintChar(static_cast<std::uint8_t>(cell & 0xFF));
      if (colours == previous) {
        run += ch;
      } else {
        print(run, previous, 0);
        print(std::string(1, ch), colours, 0);
        run.clear();
        previous = colours;
      }
    }
    print(run, previous, row < DoorRows ? 1 : 0);
    run.clear();
  }
}
