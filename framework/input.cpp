// Line input from the caller and the sysop at once, and the policing of time
// limit, keyboard idleness and carrier that runs while the door waits for it.
#include "input.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "callerinfo.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "hangup.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"
#include "status.h"
#include "trelis.h"

int LastKeyCode = 0;

namespace {

constexpr int LastCol = 80;
constexpr std::int32_t SecondsPerDay = 86400;

// Rows an entry may wrap onto. Past them the entry stops wrapping and goes on
// collecting at column 80, exactly as a row without a blank does, so nothing
// typed is lost and the store cannot overrun.
constexpr std::size_t MaxWrappedSegments = 20;

// Keyboard idleness below 60 s is no sensible limit; such a setting gets 5 minutes.
constexpr int KeyboardTimeoutFloor = 60;
constexpr int KeyboardTimeoutFallback = 300;
constexpr int TimeExpiredBelow = 2;

SysopKeyHandler sysopKeyHandler = nullptr;

// Set when an input runs out, cleared by any key and by NoteActivity. The menu restarts its input after every time-out; a new input
// that only follows a time-out must go on counting idleness from the last real
// key, or a forgotten visit would never reach the keyboard time-out.
bool idleCarriesOver = false;

// Where the wall clock's seconds begin on the steady clock. The clock shows
// whole seconds only, so an idle input that just slept 1000 ms would see each
// new second up to a second late and, with a little jitter, could skip one
// (and with it a 30-second status refresh). Every look at the clock narrows
// the interval in which a second begins; the idle wait aims just past it.
class SecondPhase {
 public:
  // The clock shows `second` at steady time `ms`. Returns the milliseconds to
  // wait until the next second has begun (1 to 1000).
  int Observe(std::int32_t second, std::int64_t ms) {
    const std::int32_t ahead = (second - second_ + SecondsPerDay) % SecondsPerDay;
    if (known_ && ms >= seenMs_ && ahead == 0) {
      // Still the same second, so it began less than 1000 ms ago.
      lo_ = std::max(lo_, ms - 1000);
      if (lo_ >= hi_) Reset(ms);  // the clocks disagree (a step, drift): start over
    } else if (known_ && ms >= seenMs_ && ahead <= 3600) {
      // A later second began after the last look and by now; the phase
      // found so far still holds if the clocks agree.
      std::int64_t lo = std::max({lo_ + 1000 * std::int64_t{ahead}, seenMs_, ms - 1000});
      std::int64_t hi = std::min(hi_ + 1000 * std::int64_t{ahead}, ms);
      if (lo < hi) {
        lo_ = lo;
        hi_ = hi;
      } else {
        lo_ = std::max(seenMs_, ms - 1000);
        hi_ = ms;
      }
    } else {
      Reset(ms);
    }
    known_ = true;
    second_ = second;
    seenMs_ = ms;
    // The next second begins in (lo_ + 1000, hi_ + 1000]: look in the middle
    // while that is still wide, then just at its end.
    std::int64_t target = hi_ - lo_ > 2 ? lo_ + 1000 + (hi_ - lo_ + 1) / 2 : hi_ + 1000;
    return static_cast<int>(std::clamp<std::int64_t>(target - ms, 1, 1000));
  }

 private:
  void Reset(std::int64_t ms) {
    lo_ = ms - 1000;
    hi_ = ms;
  }

  bool known_ = false;
  std::int32_t second_ = 0;
  std::int64_t seenMs_ = 0;
  // The second last seen began in (lo_, hi_].
  std::int64_t lo_ = 0, hi_ = 0;
};

SecondPhase secondPhase;
std::uint64_t presentedVersion = ~std::uint64_t{0};

void PresentIfChanged() {
  const ScreenModel& screen = LocalScreen();
  if (screen.Version() == presentedVersion) return;
  TheConsole().Present(screen);
  presentedVersion = screen.Version();
}

// Blocks until the link or the console has input or the next second begins,
// so that the time checks still run once a second.
void WaitForNextPass() {
  PresentIfChanged();
  int ms = secondPhase.Observe(SecondsSinceMidnight(), TheClock().SteadyMs());
  int keyWait = TheConsole().KeyWaitMs();
  if (keyWait >= 0) ms = std::min(ms, std::max(keyWait, 1));
  if (CallerInfo.LocalMode == 0) {
    WaitForInput(ms);
  } else {
    // No serial input is read in local mode, so the link must not wake the wait.
    const int fds[1] = {TheConsole().PollFd()};
    TheClock().WaitReadable(fds, ms);
  }
}

// A console key code as key text: one byte, or for an extended key byte 0
// followed by the scan code.
std::string LocalKeyText(int code) {
  if (code <= 0) return {};
  if (code < 256) return std::string(1, static_cast<char>(code));
  return std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8 & 0xFF)};
}

bool IsByte(const std::string& key, char byte) { return key.size() == 1 && key[0] == byte; }

// Text above the one of byte 31 and not above the one of byte 127.
bool Accepted(const std::string& key) {
  if (key.size() != 1) return false;
  unsigned char b = static_cast<unsigned char>(key[0]);
  return b > 31 && b <= 127;
}

bool AboveAscii(const std::string& key) {
  return key.size() == 1 && static_cast<unsigned char>(key[0]) > 127;
}

std::int16_t Col16(long col) { return static_cast<std::int16_t>(std::clamp<long>(col, 1, LastCol)); }

// Erases the character before the cursor on both screens.
void EraseLastCharacter() {
  if (CallerInfo.LocalDisplay == -1) {
    int row = 0, col = 0;
    LocalBackspace(row, col);
    Terminal.CursorRow = static_cast<std::int16_t>(row);
    Terminal.CursorCol = static_cast<std::int16_t>(col);
  } else if (Terminal.CursorCol > 1) {
    // Nothing is drawn locally, but the caller's cursor steps back all the
    // same, and the next echo must land where the erased character stood.
    --Terminal.CursorCol;
  } else if (Terminal.CursorRow > 1) {
    --Terminal.CursorRow;
    Terminal.CursorCol = LastCol;
  }
  if (CallerInfo.LocalMode == 0) SendRemote("\b \b");
}

struct Entry {
  std::vector<std::string> wrapped;  // earlier rows, each ending with its blank
  long wrappedTotal = 0;
  int startCol = 1;

  long Length() const { return wrappedTotal + static_cast<long>(Terminal.InputText.size()); }

  void Recount() {
    wrappedTotal = 0;
    for (const std::string& s : wrapped) wrappedTotal += static_cast<long>(s.size());
  }

  // Backspace: erase one character; on an emptied row go back to the row before.
  void Backspace() {
    std::string& segment = Terminal.InputText;
    if (!segment.empty()) {
      EraseLastCharacter();
      segment.pop_back();
      LocalScreen().SetCursor(Terminal.CursorRow, Terminal.CursorCol);
    }
    if (segment.empty() && !wrapped.empty()) {
      segment = wrapped.back();
      wrapped.pop_back();
      Recount();
      long col = static_cast<long>(segment.size()) + (wrapped.empty() ? startCol : 1);
      int row = std::max(1, Terminal.CursorRow - 1);
      Display("", 15, 0, 0, 0, row, Col16(col), 0, 0, 0, 0);
    }
  }

  // At column 80 the last word moves down to a new row.
  void Wrap(int echoFg, int echoBg) {
    if (wrapped.size() >= MaxWrappedSegments) return;
    std::string& segment = Terminal.InputText;
    std::size_t blank = segment.rfind(' ');
    if (blank == std::string::npos) return;
    const std::size_t i = blank + 1;  // position of the blank, counted from 1
    std::string moved = segment.substr(i);
    wrapped.push_back(segment.substr(0, i));
    wrappedTotal += static_cast<long>(i);
    Terminal.CursorCol =
        Col16(static_cast<long>(Terminal.CursorCol) - static_cast<long>(segment.size()) +
              static_cast<long>(i));
    segment = moved;
    Display(std::string(moved.size(), ' '), echoFg, echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
    NewLines(1);
    Display(moved, echoFg, echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
  }

  void Finish() {
    if (DoorState.NoFinalNewline == 1) {
      DoorState.NoFinalNewline = 0;
    } else {
      NewLines(1);
    }
    if (wrapped.empty()) return;
    std::string all;
    for (const std::string& s : wrapped) all += s;
    Terminal.InputText = all + Terminal.InputText;
  }
};

void RunInput(int maxLength, std::int32_t timeout, int echoFg, int echoBg, int autoEnter,
              std::string_view prompt, int promptFg, int promptBg, int row, int column,
              int echo) {
  LocalScreen().SetCursorVisible(true);
  Terminal.InputText.clear();
  const std::int32_t start = SecondsSinceMidnight();
  if (!idleCarriesOver) DoorState.LastKeyTime = start;
  const std::int64_t limit = timeout < 0 ? -std::int64_t{timeout} : std::int64_t{timeout};
  Entry entry;
  Display(prompt, promptFg, promptBg, 0, 0, row, column, 0, 0, 0, 1);
  // Where the entry itself begins: a backspace back onto its first row
  // returns the cursor to this column plus that row's length.
  entry.startCol = Terminal.CursorCol;
  bool refreshedThisMark = false;
  std::string& segment = Terminal.InputText;

  for (;;) {
    CheckTime(DoorState.LastKeyTime);

    const std::int32_t now = SecondsSinceMidnight();
    if (now % 30 == 0) {
      if (!refreshedThisMark) DrawStatusLine();
      refreshedThisMark = true;
    } else {
      refreshedThisMark = false;
    }

    TakeCarrierEvent();
    if (CallerInfo.LocalMode == 0 && TheLink().CarrierLost() != 0) HandleCarrierLoss();

    bool gotInput = false;
    std::string remote;
    if (CallerInfo.LocalMode == 0) {
      int byte = TheLink().ReadByte();
      if (byte != 0) {
        gotInput = true;
        // A FOSSIL driver's "*" is left to the BBS; the caller cannot type it here.
        if (!(DoorState.UseFossil == 1 && byte == '*')) remote = std::string(1, static_cast<char>(byte));
      }
    }
    TakeCarrierEvent();
    if (DoorState.CarrierDropped == 1) return;

    std::string local = LocalKeyText(TheConsole().ReadKey());
    if (!local.empty()) gotInput = true;

    if (IsByte(remote, '\b') || IsByte(local, '\b')) {
      idleCarriesOver = false;
      entry.Backspace();
    } else if (IsByte(remote, '\r') || IsByte(local, '\r')) {
      idleCarriesOver = false;
      entry.Finish();
      return;
    } else if ((Accepted(remote) || Accepted(local)) && !AboveAscii(remote) && !AboveAscii(local)) {
      DoorState.LastKeyTime = now;
      idleCarriesOver = false;
      if (maxLength > 0 && entry.Length() == maxLength && autoEnter == 0) {
        Display("", 15, 0, 0, 1, 0, 0, 0, 0, 0, 0);  // the bell goes to the caller only
      } else {
        const char typed = Accepted(local) ? local[0] : remote[0];
        if (echo == 1) Display(std::string(1, typed), echoFg, echoBg, 0, 0, 0, 0, 0, 0, 0, 0);
        segment += typed;
        if (Terminal.CursorCol >= LastCol) entry.Wrap(echoFg, echoBg);
        if (maxLength > 0 && entry.Length() >= maxLength && autoEnter == 1) {
          entry.Finish();
          return;
        }
      }
    }

    if (!local.empty()) {
      DoorState.LastKeyTime = now;
      idleCarriesOver = false;
      int code = KeyCode(local);
      if (sysopKeyHandler) sysopKeyHandler(code);
      // The sysop's Escape in chat ends this input at once.
      if (Terminal.InputText == Esc) return;
    }

    if (timeout != 0 && std::int64_t{now} - start > limit) {
      Terminal.InputText = "-1";
      idleCarriesOver = true;
      return;
    }

    if (gotInput) {
      PresentIfChanged();
    } else {
      WaitForNextPass();
    }
  }
}

bool InResetWindow(std::int32_t idle) {
  return (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
}

void ShowBeforeWait() { TheConsole().Present(LocalScreen()); }

// A port quiet for about a minute or two is closed and opened again, in case
// the driver or the modem has lost its state. Closing keeps the call.
void ResetPort() {
  DisarmCarrierWatch();
  SerialLink& link = TheLink();
  link.Close();
  DelaySeconds(2);
  OpenSerialLink();
  // A port that did not open again cannot carry the call either.
  if (link.IsOpen() && link.CarrierLost() == 0) {
    link.ClearCarrierEvent();
    ArmCarrierWatch();
    CallerInfo.LocalMode = 0;
    return;
  }
  HandleCarrierLoss();
}

std::string TimeoutMessage(int seconds) {
  return std::string("Keyboard timeout after") + " " + std::to_string(seconds / 60) + "." +
         std::to_string(seconds % 60 * 100 / 60) + " minutes . . .";
}

}  // namespace

void GetInput(int maxLength, std::int32_t timeout, int echoFg, int echoBg, int autoEnter,
              std::string_view prompt, int promptFg, int promptBg, int row, int column,
              int echo) {
  RunInput(maxLength, timeout, echoFg, echoBg, autoEnter, prompt, promptFg, promptBg, row,
           column, echo);
  PresentIfChanged();
}

int KeyCode(std::string_view keyText) {
  int code = 0;
  if (keyText.size() == 1) {
    code = static_cast<unsigned char>(keyText[0]);
  } else if (keyText.size() >= 2) {
    code = static_cast<unsigned char>(keyText[0]) + 256 * static_cast<unsigned char>(keyText[1]);
  }
  LastKeyCode = code;
  return code;
}

void FlushInput(int which) {
  if (which != 2) TheLink().PurgeInput();
  if (which != 1) FlushKeyboard();
}

void CheckTime(std::int32_t& lastKeyTime) {
  if (lastKeyTime < 1) lastKeyTime = SecondsSinceMidnight();
  // No midnight correction: across midnight the idle time is negative and
  // nothing fires until the next key.
  const std::int32_t idle = SecondsSinceMidnight() - lastKeyTime;
  if (DoorState.KeyboardTimeout < KeyboardTimeoutFloor) {
    DoorState.KeyboardTimeout = KeyboardTimeoutFallback;
  }

  if (idle > DoorState.KeyboardTimeout) {
    NewLines(2);
    Display(TimeoutMessage(DoorState.KeyboardTimeout), 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    ShowBeforeWait();
    DelaySeconds(3);
    ExitDoor("Y");
  }
  if (CallerInfo.TimeLeft < TimeExpiredBelow) {
    NewLines(1);
    Display("Sorry, but your time has expired!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    ExitDoor("Y");
  }

  LocalScreen().SetCursor(Terminal.CursorRow, Terminal.CursorCol);
  if (InResetWindow(idle) && (CallerInfo.LocalMode == 0 || CallerInfo.ConnectSpeed != "LOCAL")) {
    ResetPort();
  }
}

void HandleCarrierLoss() {
  DoorState.CarrierDropped = 1;
  CallerInfo.LocalMode = 1;
  if (TheLink().IsOpen()) TheLink().Close();
}

bool TakeCarrierEvent() {
  SerialLink& link = TheLink();
  if (!CarrierWatchArmed()) return false;
  // The host's hang-up signal ends the visit like a lost carrier, also when
  // no link is open to report it (a local run on a terminal that went away).
  const bool hungUp = HangUpSignalled() && DoorState.CarrierDropped != 1;
  if (!link.CarrierEventPending() && !hungUp) return false;
  link.ClearCarrierEvent();
  HandleCarrierLoss();
  return true;
}

void NoteActivity() { idleCarriesOver = false; }

void SetSysopKeyHandler(SysopKeyHandler handler) { sysopKeyHandler = handler; }
