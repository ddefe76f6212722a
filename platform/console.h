// The sysop console: shows the local screen on a real terminal and reads the
// sysop's keys as PC key codes. No console at all is a first-class mode.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "screenmodel.h"

class SysopConsole {
 public:
  virtual ~SysopConsole() = default;
  // True when a terminal is attached (false for the "none" console).
  virtual bool Attached() const = 0;
  // Descriptor to wait on for keys, or -1.
  virtual int PollFd() const = 0;
  // Next key as a PC key code, or 0 at once when none waits. Never blocks.
  virtual int ReadKey() = 0;
  // Brings the terminal up to date with the screen model.
  virtual void Present(const ScreenModel& screen) = 0;
  // Hands the terminal to another program (the sysop's shell) and takes it back.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Terminal device for a program that runs on the console (empty when none).
  virtual std::string DevicePath() const = 0;
  // Milliseconds after which ReadKey may give a key with no new input (a lone
  // Escape waiting to be told from a key sequence), or -1. A wait for keys
  // on PollFd should not block longer than this.
  virtual int KeyWaitMs() const { return -1; }
  // Gives the terminal back for good (its own screen, its modes) and leaves
  // `lastWords` on it, where they stay after the door has ended. Nothing is
  // shown on the console afterwards.
  virtual void LeaveWith(std::string_view /*lastWords*/) {}

  // While dark (the sysop switched the local display off) the terminal shows
  // a blank screen, whatever the screen model holds; the model itself is kept
  // up to date all the same.
  void SetDark(bool dark) { dark_ = dark; }
  bool Dark() const { return dark_; }

 private:
  bool dark_ = false;
};

// The console in use (a "none" console until main() installs one).
SysopConsole& TheConsole();
// Installs `console` (not owned); nullptr goes back to the "none" console.
void SetConsole(SysopConsole* console);

// No terminal: nothing is shown, the keyboard is always empty.
class NullConsole : public SysopConsole {
 public:
  bool Attached() const override { return false; }
  int PollFd() const override { return -1; }
  int ReadKey() override { return 0; }
  void Present(const ScreenModel&) override {}
  void Suspend() override {}
  void Resume() override {}
  std::string DevicePath() const override { return {}; }
};

// Test double: keys queued by the test, presentation counted.
class FakeConsole : public SysopConsole {
 public:
  bool Attached() const override { return true; }
  int PollFd() const override { return -1; }
  int ReadKey() override;
  void Present(const ScreenModel&) override { ++presents; }
  void Suspend() override { ++suspends; }
  void Resume() override { ++resumes; }
  std::string DevicePath() const override { return {}; }
  void LeaveWith(std::string_view words) override { lastWords = words; }

  void PushKey(int code) { keys.push_back(code); }
  std::deque<int> keys;
  std::string lastWords;
  int presents = 0, suspends = 0, resumes = 0;
};

// A real terminal: raw mode and the alternate screen while the console lives,
// the screen model repainted row by row as it changes, keys decoded from what
// the terminal sends. Everything is put back when it goes away, at exit and on
// fatal signals.
class TerminalConsole : public SysopConsole {
 public:
  // `fd` is a terminal open for reading and writing; closed at the end when
  // `ownsFd`. `devicePath` is what DevicePath reports.
  TerminalConsole(int fd, std::string devicePath, bool ownsFd);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool Attached() const override;
  int PollFd() const override;
  int ReadKey() override;
  void Present(const ScreenModel& screen) override;
  void Suspend() override;
  void Resume() override;
  std::string DevicePath() const override;
  int KeyWaitMs() const override;
  void LeaveWith(std::string_view lastWords) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens the console that VANTREL_CONSOLE names ("none", a device path, or
// unset: `ownTerminalFd` when it is a terminal and `useOwnTerminal` holds).
// Returns a NullConsole when there is no terminal to use. A terminal that is
// the caller's connection (one of `callerFds`) is never the sysop's console:
// the caller would see the sysop's screen and have the sysop's keys. It gives
// no console, and `refusal` (when given) says which terminal and why.
std::unique_ptr<SysopConsole> OpenSysopConsole(bool useOwnTerminal, int ownTerminalFd = 0,
                                               std::span<const int> callerFds = {},
                                               std::string* refusal = nullptr);

// True when both descriptors are terminals and the same one (also when one
// of them was opened as /dev/tty).
bool SameTerminalDevice(int a, int b);

// True when the terminal behind `fd` is one of the terminals at `paths`: a
// device node (the same device number), /proc/self/fd/N, or /dev/tty, which
// stands for the process's controlling terminal.
bool TerminalIsOneOf(int fd, std::span<const std::string> paths);

// Puts every terminal the door changed back as it found it. Safe to call from
// a fatal path; installed for normal exits and fatal signals by the console.
void RestoreTerminals();
