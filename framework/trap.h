// The framework's trap: a run-time failure inside the framework's routines
// ends in the error report instead of unwinding any further.
#pragma once

#include <new>
#include <system_error>
#include <utility>

#include "runerror.h"

// The framework error path: clears the local screen, then FatalError with the
// failure's error number and line.
[[noreturn]] void FrameworkError(const RunError& error);

// The error number a system error stands for: its errno mapped as the file
// operations map it; a code of another category counts as a device failure.
int SystemErrorNumber(const std::system_error& error);

// Runs `body` under the trap. A RunError, an allocation failure (error 7) or a
// system error takes the framework error path; the end of the process
// (ProcessExit) and anything else pass through untouched.
template <class F>
decltype(auto) RunTrapped(F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const RunError& error) {
    FrameworkError(error);
  } catch (const std::bad_alloc&) {
    FrameworkError(RunError(7, 0, "out of memory"));
  } catch (const std::system_error& error) {
    FrameworkError(RunError(SystemErrorNumber(error), 0, error.what()));
  }
}

// Runs `body` under the framework trap and returns the process's exit status:
// a run-time error takes the framework error path (local screen cleared, then
// FatalError), and every end of the process (ProcessExit) becomes the status.
int RunUnderTrap(void (*body)());
