// The error report: names a run-time error on the local screen, logs it in
// TRELIS.ERR and ends the process.
#pragma once

#include <string>

// The message for an error number ("Undefined error" when not listed).
const char* ErrorName(int number);

// The line appended to TRELIS.ERR (without CR LF), at the clock's moment.
std::string ErrorLogLine(int number, int line);

[[noreturn]] void FatalError(int number, int line);
