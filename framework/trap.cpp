// The framework error path behind RunTrapped.
#include "trap.h"

#include "errors.h"
#include "screenmodel.h"
#include "screenutil.h"

void FrameworkError(const RunError& error) {
  // Clearing comes first because FatalError does not return.
  LocalScreen().Clear(static_cast<std::uint8_t>(MakeAttr(15, 0)));
  FatalError(error.Number, error.Line, error.Detail);
}

int SystemErrorNumber(const std::system_error& error) {
  const std::error_code& code = error.code();
  // On Linux both categories hold errno values; another category, such as iostream's, numbers its
  // codes its own way, so they must not reach the errno mapping.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return ErrorNumberForErrno(code.value());
  }
  return 57;  // Device I/O Error
}

int RunUnderTrap(void (*body)()) {
  try {
    RunTrapped(body);
    EndProcess(0);
  } catch (const ProcessExit& e) {
    return e.Status;
  } catch (const RunError&) {
    // The error report itself failed (its log unwritable): nothing is left
    // that could tell the sysop more.
    return 1;
  }
}
