// The error report: names a run-time error on the local screen, logs it in
// TRELIS.ERR and ends the process.
#pragma once

#include <string>
#include <string_view>

// The message for an error number ("Undefined error" when not listed).
const char* ErrorName(int number);

// The line appended to TRELIS.ERR (without CR LF), at the clock's moment.
std::string ErrorLogLine(int number, int line);

// Clears the local screen, beeps and draws the big "ERROR!" banner (rows 8-15),
// leaving the local cursor at row 20, column 20 for the message under it.
void DrawErrorBanner();

// Shows the error on the local screen (nothing goes to the caller), waits two
// seconds or until a local key, appends the log line to TRELIS.ERR in the
// current directory and ends the process with status 0. A `detail` (what
// failed and why, such as a device and the system's reason) goes under the
// message on the screen and on an indented second line in TRELIS.ERR.
[[noreturn]] void FatalError(int number, int line, std::string_view detail = {});

// Something the sysop must learn of that does not end the visit (a console
// refused): a notice line and the indented detail in TRELIS.ERR.
void LogNotice(std::string_view detail);
