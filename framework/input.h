// Keyboard and line input from both sides, and the policing of time limit,
// keyboard idleness and carrier that runs while the door waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Reads one line (or one key) from the caller and the sysop at once; the
// result is in Terminal.InputText ("-1" after an input time-out). Callers look
// at DoorState.CarrierDropped afterwards.
void GetInput(int maxLength, std::int32_t timeout, int echoFg, int echoBg, int autoEnter,
              std::string_view prompt, int promptFg, int promptBg, int row, int column,
              int echo);

// The code of a key text: its byte, or for a two-byte extended key the first
// byte plus 256 times the second. Stored in LastKeyCode as well.
int KeyCode(std::string_view keyText);
extern int LastKeyCode;

// 1 purges the serial input, 2 the local keyboard, anything else both.
void FlushInput(int which);
// Keys the caller typed while the door was busy with something that reads
// the line itself (the character-set question): the next input takes them
// before anything else from the caller. A few are kept, not a flood.
inline constexpr std::size_t MaxKeptKeys = 32;
void KeepCallerKeys(std::string_view keys);
// After a file transfer: drops what the caller's side still sends until the
// line has been quiet for `quietMs` (waiting at most `limitMs` in all), then
// purges the serial input, so protocol leftovers never answer a prompt.
void SettleCallerInput(int quietMs, int limitMs);

// Holds what the screen shows for up to `seconds`, or until a key comes from
// either side (the key is taken and dropped). Blocks in the operating system.
void PauseForKey(int seconds);

// The time limit, the keyboard time-out and the idle port reset.
void CheckTime(std::int32_t& lastKeyTime);
// The keyboard time-out in seconds as the time check takes it (a setting
// below a minute means five), and whether the caller's time has run out
// (by the minutes left as last counted).
int KeyboardTimeoutInForce();
bool CallerTimeExpired();
// Marks the visit as disconnected and closes the port.
void HandleCarrierLoss();
// A safe point for the carrier-loss notification: when the watch is armed and
// the link has reported carrier loss, takes the report and runs
// HandleCarrierLoss. True when it did.
bool TakeCarrierEvent();

// Tells the input that the visit was busy (a screen file shown, a transfer
// run), so the next GetInput starts the keyboard idle count afresh even when
// the input before it ran out.
void NoteActivity();

// Where the sysop's hot keys are handed each local key code. Set by the hot-key
// module; until then local keys do nothing.
using SysopKeyHandler = void (*)(int keyCode);
void SetSysopKeyHandler(SysopKeyHandler handler);

// Drops every key waiting on the local keyboard.
void FlushKeyboard();
