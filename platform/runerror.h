// Run-time errors: the numbered failures that end the door through the error report.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// A failure with the door's error number and the line (or location code) where
// it happened. Each module's trap catches it and hands both to FatalError.
struct RunError : std::exception {
  RunError(int number, int line, std::string detail = {});
  const char* what() const noexcept override;

  int Number;
  int Line;
  // What failed, for the sysop: the file or device and the system's reason
  // (empty when there is nothing to add to the error's name).
  std::string Detail;
};

[[noreturn]] void RaiseError(int number, int line, std::string detail = {});

// The error number that the table of error names gives a system errno value
// (file not found 53, disk full 61, bad file name 64, permission denied 70,
// path not found 76, device I/O 57, out of memory 7).
int ErrorNumberForErrno(int err);

// Raises the error that errno `err` maps to.
[[noreturn]] void RaiseSystemError(int err, int line, std::string detail = {});

// The door's error report, which the screen implements: it shows a run-time
// error to the sysop, logs it and ends the process. The layers below the
// screen (the drop-file readers) end in it through EndInErrorReport without
// knowing the screen; main() sets the screen's report before anything else.
using ErrorReport = void (*)(int number, int line, std::string_view detail);
void SetErrorReport(ErrorReport report);
// Ends in the error report that was set. Before one is set, raises the
// run-time error instead, which the framework's trap hands to the same
// report.
[[noreturn]] void EndInErrorReport(int number, int line, std::string_view detail = {});

// Ending the process. The door ends from deep inside its flow (an exit from a
// hot key, the error report); it unwinds to main() with this, so that files
// close, the terminal is restored and tests can watch the end.
struct ProcessExit {
  int Status;
};

// Ends the process with `status`, or with the status forced earlier.
[[noreturn]] void EndProcess(int status);
// From now on the process ends with n & 0xFF, whatever EndProcess is given.
void ForceExitStatus(int n);
// Forgets a forced status (tests run several visits in one process).
void ResetExitStatus();
