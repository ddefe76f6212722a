// Line input from the caller and the sysop at once, and the policing of time
// limit, keyboard idleness and carrier that runs while the door waits for it.
#include "input.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "hangup.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"
#include "status.h"
#include "startup.h"
#include "exitdoor.h"
#include "callerwatch.h"
#include "utf8.h"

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
bool presentedDark = false;

void PresentIfChanged() {
  const ScreenModel& screen = LocalScreen();
  SysopConsole& console = TheConsole();
  if (screen.Version() == presentedVersion && console.Dark() == presentedDark) return;
  console.Present(screen);
  presentedVersion = screen.Version();
  presentedDark = console.Dark();
}

// Blocks until the link or the console has input, at most `ms`, and no longer
// than the console needs to decide on a lone Escape.
void WaitForEitherSide(int ms) {
  const int keyWait = TheConsole().KeyWaitMs();
  if (keyWait >= 0) ms = std::min(ms, std::max(keyWait, 1));
  if (CallerInfo.LocalMode == 0) {
    WaitForInput(ms);
  } else {
    // No serial input is read in local mode, so the link must not wake the wait.
    const int fds[1] = {TheConsole().PollFd()};
    TheClock().WaitReadable(fds, ms);
  }
}

// Blocks until there is input or the next second begins, so that the time
// checks still run once a second.
void WaitForNextPass() {
  PresentIfChanged();
  WaitForEitherSide(secondPhase.Observe(SecondsSinceMidnight(), TheClock().SteadyMs()));
}

// A console key code as key text: one byte, or for an extended key byte 0
// followed by the scan code.
std::string LocalKeyText(int code) {
  if (code <= 0) return {};
  if (code < 256) return std::string(1, static_cast<char>(code));
  return std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8 & 0xFF)};
}

bool IsByte(const std::string& key, char byte) { return key.size() == 1 && key[0] == byte; }

// Most terminals send DEL (127) for their Backspace key, the others byte 8.
bool IsBackspace(const std::string& key) { return IsByte(key, '\b') || IsByte(key, '\x7f'); }

// A caller's terminal sends its arrow, function, Home and End keys (and a late
// answer to the cursor-position request of the terminal probe) as escape
// sequences: ESC [ parameters final, or ESC O final. None of that is typing.
// The rest of a sequence travels with its Escape, so a byte that has not come
// within this bound means the Escape was pressed alone.
constexpr int EscapeBoundMs = 150;
// Longer than any key or report a terminal sends; past it the bytes are typing.
constexpr int MaxSequenceBytes = 32;

// Keys the caller typed before the prompt that reads them (during the
// character-set question), taken before anything on the line.
std::string keptKeys;

// The caller's next byte if one is there, else 0.
int TakeCallerByte() {
  if (!keptKeys.empty()) {
    const int byte = static_cast<unsigned char>(keptKeys.front());
    keptKeys.erase(0, 1);
    return byte;
  }
  return TheLink().ReadByte();
}

// The caller's next byte, waiting at most `ms` for it; 0 when none came.
int NextCallerByte(int ms) {
  if (int byte = TakeCallerByte(); byte != 0) return byte;
  SerialLink& link = TheLink();
  const int fds[1] = {link.PollFd()};
  TheClock().WaitReadable(fds, ms);
  return link.ReadByte();
}

// A byte read too far (it ended a broken UTF-8 character) is the caller's
// next key, taken with the next pass.
void GiveBackCallerByte(int byte) {
  if (byte != 0) keptKeys.insert(keptKeys.begin(), static_cast<char>(byte));
}

// The rest of a control sequence after its CSI (ESC [, or the 8-bit 0x9B):
// parameters and intermediates up to the final byte, all dropped. Gives the
// byte that is the caller's key after all (0 for none).
int AfterCallerCsi() {
  int byte = NextCallerByte(EscapeBoundMs);
  if (byte == '[') {
    // The Linux console's F1-F5 (and PuTTY's in its Linux mode): ESC [ [ A-E.
    byte = NextCallerByte(EscapeBoundMs);
    return byte >= 0x40 && byte <= 0x7e ? 0 : byte;
  }
  for (int n = 0; n < MaxSequenceBytes; ++n) {
    if (byte >= 0x40 && byte <= 0x7e) return 0;  // the final byte ends the sequence
    // Parameters and intermediates go on; anything else (a CR, say) was
    // never part of it and is the caller's key.
    if (byte < 0x20 || byte > 0x3f) return byte;
    byte = NextCallerByte(EscapeBoundMs);
  }
  return 0;
}

// SS3 (ESC O, or the 8-bit 0x8F) takes one final byte: F1-F4, keypad keys.
int AfterCallerSs3() {
  const int byte = NextCallerByte(EscapeBoundMs);
  return byte >= 0x20 && byte <= 0x7e ? 0 : byte;
}

// Called after a caller's Escape: drops the key sequence it starts and gives
// the byte that is the caller's key after all (0 for none). An Escape followed
// by anything but "[" or "O" was a lone Escape, and the byte after it counts.
int AfterCallerEscape() {
  int next = NextCallerByte(EscapeBoundMs);
  while (next == 0x1b) next = NextCallerByte(EscapeBoundMs);  // Escape twice, or Alt with a key
  if (next == 'O') return AfterCallerSs3();
  if (next == '[') return AfterCallerCsi();
  return next;
}

// One key of a caller whose terminal speaks UTF-8, from the lead byte `lead`
// on: the code page 437 byte of its character, or 0 when code page 437 has
// none or the sequence is broken (a byte that broke it is given back).
int Utf8CallerCharacter(int lead) {
  char32_t u = 0;
  int more = Utf8Lead(static_cast<unsigned>(lead), u);
  if (more == 0) return 0;  // a stray continuation byte, or no lead byte at all
  const int length = more + 1;
  for (; more > 0; --more) {
    const int byte = NextCallerByte(EscapeBoundMs);
    if (!Utf8Continuation(static_cast<unsigned>(byte))) {
      GiveBackCallerByte(byte);
      return 0;
    }
    u = u << 6 | static_cast<char32_t>(byte & 0x3F);
  }
  if (!Utf8Character(u, length)) return 0;
  const int cp437 = UnicodeToCp437(u);
  return cp437 >= 0x80 ? cp437 : 0;
}

// The caller's side of one pass of the input.
struct CallerKey {
  bool arrived = false;  // the caller sent something, even if it is no key
  int byte = 0;          // the key (0 for none)
  bool character = false;  // a character above 127 that the caller typed as UTF-8
};

// Reads the caller's next key. Escape sequences are dropped; for a caller
// whose terminal speaks UTF-8 the 8-bit forms of CSI and SS3 are too (in that
// character set those bytes are controls, while for a code page 437 terminal
// they are characters), and each character arrives as one code page 437 byte.
CallerKey ReadCallerKey() {
  CallerKey key;
  int byte = TakeCallerByte();
  if (byte == 0) return key;
  key.arrived = true;
  const bool utf8 = TheLink().Utf8Output();
  if (byte == 0x1b) {
    byte = AfterCallerEscape();
  } else if (utf8 && byte == 0x9b) {
    byte = AfterCallerCsi();
  } else if (utf8 && byte == 0x8f) {
    byte = AfterCallerSs3();
  } else if (utf8 && byte >= 0x80) {
    byte = Utf8CallerCharacter(byte);
    key.character = byte != 0;
  }
  key.byte = byte;
  return key;
}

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
  // Also with the local display off: the local screen is kept as the caller's.
  int row = 0, col = 0;
  LocalBackspace(row, col);
  Terminal.CursorRow = static_cast<std::int16_t>(row);
  Terminal.CursorCol = static_cast<std::int16_t>(col);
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
    bool remoteCharacter = false;
    if (CallerInfo.LocalMode == 0) {
      const CallerKey key = ReadCallerKey();
      gotInput = key.arrived;
      // A FOSSIL driver's "*" is left to the BBS; the caller cannot type it here.
      if (key.byte != 0 && !(DoorState.UseFossil == 1 && key.byte == '*')) {
        remote = std::string(1, static_cast<char>(key.byte));
        remoteCharacter = key.character;
      }
    }
    TakeCarrierEvent();
    if (DoorState.CarrierDropped == 1) return;

    std::string local = LocalKeyText(TheConsole().ReadKey());
    if (!local.empty()) gotInput = true;

    if (IsBackspace(remote) || IsBackspace(local)) {
      idleCarriesOver = false;
      entry.Backspace();
    } else if (IsByte(remote, '\r') || IsByte(local, '\r')) {
      idleCarriesOver = false;
      entry.Finish();
      return;
    } else if ((Accepted(remote) || remoteCharacter || Accepted(local)) &&
               (remoteCharacter || !AboveAscii(remote)) && !AboveAscii(local)) {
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

void PauseForKey(int seconds) {
  PresentIfChanged();
  Clock& clock = TheClock();
  const std::int64_t end = clock.SteadyMs() + std::int64_t{seconds} * 1000;
  for (;;) {
    TakeCarrierEvent();
    if (DoorState.CarrierDropped == 1) return;
    if (CallerInfo.LocalMode == 0 && TheLink().ReadByte() != 0) return;
    if (TheConsole().ReadKey() != 0) return;
    const std::int64_t left = end - clock.SteadyMs();
    if (left <= 0) return;
    WaitForEitherSide(static_cast<int>(std::min<std::int64_t>(left, 1000)));
  }
}

void KeepCallerKeys(std::string_view keys) {
  keptKeys.append(keys.substr(0, MaxKeptKeys - std::min(MaxKeptKeys, keptKeys.size())));
}

void FlushInput(int which) {
  if (which != 2) {
    keptKeys.clear();
    TheLink().PurgeInput();
  }
  if (which != 1) FlushKeyboard();
}

int KeyboardTimeoutInForce() {
  return DoorState.KeyboardTimeout < KeyboardTimeoutFloor ? KeyboardTimeoutFallback : DoorState.KeyboardTimeout;
}

bool CallerTimeExpired() { return CallerInfo.TimeLeft < TimeExpiredBelow; }

void CheckTime(std::int32_t& lastKeyTime) {
  if (lastKeyTime < 1) lastKeyTime = SecondsSinceMidnight();
  // Counted across midnight: a visit left idle at 23:59 must still reach the
  // keyboard time-out instead of holding the node until its time runs out.
  // A clock set back (the end of summer time) is no day of idleness: no
  // keyboard time-out is that long, so more than half a day counts as none.
  std::int32_t idle = SecondsSinceMidnight() - lastKeyTime;
  if (idle < 0) idle += SecondsPerDay;
  if (idle > SecondsPerDay / 2) idle = 0;
  DoorState.KeyboardTimeout = static_cast<std::int16_t>(KeyboardTimeoutInForce());

  if (idle > DoorState.KeyboardTimeout) {
    NewLines(2);
    Display(TimeoutMessage(DoorState.KeyboardTimeout), 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
    ShowBeforeWait();
    DelaySeconds(3);
    ExitDoor("Y");
  }
  if (CallerTimeExpired()) {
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

void FlushKeyboard() {
  while (TheConsole().ReadKey() != 0) {
  }
}
