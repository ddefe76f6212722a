// The real door binary run as a child process: the caller on one end of a
// socket pair, the sysop console on a pseudo-terminal, both screens replayed
// into emulators so that tests can wait for what each side sees. Part of the
// caller harness (callerharness.h), for tests where the sysop console matters.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callerend.h"
#include "vtermscreen.h"

class DoorProcess {
 public:
  using Duration = std::chrono::milliseconds;
  // How long any one wait may take before the test fails instead of hanging.
  static constexpr Duration DefaultWait = std::chrono::seconds(20);

  struct Options {
    // Working directory of the door (the door's installation).
    std::string directory;
    // Command-line words after the binary, such as {"vantrel.cfg", "/FD"}.
    std::vector<std::string> arguments;
    // Environment entries set on top of the test's own, in their place
    // (after the door's BBS variables have been cleared).
    std::vector<std::pair<std::string, std::string>> environment;
    // The caller's terminal answers the cursor-position request, so the
    // door takes it for an ANSI terminal.
    bool answerAnsi = true;
    // The caller's terminal reports where its cursor really is (instead of
    // always row 1, column 1), and shows UTF-8 or code page 437 as `caller`.
    bool realCursorReports = false;
    ReferenceTerminal::Input caller = ReferenceTerminal::Input::Cp437;
    // False: no caller at all; the console is the door's own terminal (its
    // standard input and output, and its controlling terminal), as in a
    // local run from a shell. True: a caller on the line below.
    bool callerOnSocket = true;
    enum class Line {
      Socket,      // one end of a socket pair on standard input and output
      Pty,         // a pseudo-terminal that is also the door's controlling
                   // terminal, as forkpty hosts hand it over
      SerialPort,  // a pseudo-terminal named as serial port COM1
                   // (VANTREL_COM1), standard input and output /dev/null
    };
    Line callerLine = Line::Socket;
    // False: the caller never reads what the door sends (a socket line then
    // holds only a few kilobytes), so the door's output soon stands still.
    bool callerReads = true;
    // A SerialPort line also named as the sysop console (VANTREL_CONSOLE),
    // as a sysop might set it up by mistake.
    bool consoleOnCallersLine = false;
    // The binary to run (tests pass VANTREL_BINARY).
    std::string binary;
    // The door's standard error: this file (empty: the test's own), or with
    // errorsOnCallerLine the caller's connection, as some hosts leave it.
    std::string errorFile;
    bool errorsOnCallerLine = false;
  };

  // Starts the door. A failure to start is reported by Started().
  explicit DoorProcess(Options options);
  // Kills the door (and anything it started) if it still runs.
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  ::testing::AssertionResult Started() const;

  // Waits until `done` holds, taking in whatever both sides receive meanwhile.
  // On a time-out, or when the door ends first, the failure names `what` and
  // shows both screens.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& done, std::string_view what,
                                       Duration timeout = DefaultWait);
  // Text (UTF-8) anywhere on the caller's screen or the sysop's, rows 1-25.
  ::testing::AssertionResult WaitForCallerText(std::string_view text, Duration timeout = DefaultWait);
  ::testing::AssertionResult WaitForConsoleText(std::string_view text,
                                                Duration timeout = DefaultWait);
  // Text on one row of the sysop's screen.
  ::testing::AssertionResult WaitForConsoleRow(int row, std::string_view text,
                                               Duration timeout = DefaultWait);

  // Bytes typed by the caller (code page 437) and keys pressed by the sysop
  // (what an xterm sends: Up is ESC [ A, F10 is ESC [ 2 1 ~).
  void SendCaller(std::string_view bytes);
  void SendConsoleKeys(std::string_view bytes);

  // The host's side of a call on a pseudo-terminal: close it (the caller
  // hangs up), or signal the door's process alone, as a BBS does.
  void CloseCallerLine();
  void SignalDoor(int sig);
  // The door's side of a SerialPort line (held open by the test, as the BBS
  // that owns a port does), for its settings; -1 otherwise.
  int SerialPortFd() const { return portSlave_; }

  // Waits for the door to end; its exit status, or 128 + the signal that
  // ended it, or nothing on a time-out (the failure is then already added).
  std::optional<int> WaitForExit(Duration timeout = DefaultWait);
  bool Running() const { return pid_ > 0 && !status_; }

  const ReferenceTerminal& Caller() const { return callerEnd_.Screen(); }
  const ReferenceTerminal& Console() const { return console_; }
  // The device of the sysop console's pseudo-terminal.
  const std::string& ConsolePath() const { return consolePath_; }
  // Everything the caller received, as sent.
  const std::string& CallerBytes() const { return callerBytes_; }

  // Both screens as text, for failure messages.
  std::string Screens() const;

  // Rows first..last of a screen joined by new lines, trailing blanks cut.
  static std::string Rows(const ReferenceTerminal& terminal, int first, int last);

 private:
  // Takes in what is there, waiting at most `ms` (and never past a second).
  void Pump(int ms);
  void TakeCaller();
  // Bytes to the door on the caller's line, a socket or a pseudo-terminal.
  bool WriteCaller(std::string_view bytes) const;
  void TakeConsole();
  void Reap(bool block);
  void Kill();

  Options options_;
  std::string startError_;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int callerFd_ = -1;    // our end of the caller's socket pair
  int consoleFd_ = -1;   // the console pseudo-terminal's master
  int consoleSlave_ = -1;  // kept open so the master never sees a hang-up
  int portSlave_ = -1;     // the SerialPort line's device side
  bool callerSocket_ = true;  // the caller's descriptor is a socket (else a pty master)
  bool callerOpen_ = true;   // until the door hangs up
  bool consoleOpen_ = true;
  std::optional<int> status_;
  CallerEnd callerEnd_{options_.caller};  // what the caller makes of the door's bytes
  ReferenceTerminal console_{ReferenceTerminal::Input::Utf8};
  std::string callerBytes_;
  std::string consolePath_;
};
