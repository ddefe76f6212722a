// STUB (being written): error report.
#include "errors.h"
#include "runerror.h"
const char* ErrorName(int) { return "Undefined error"; }
std::string ErrorLogLine(int, int) { return {}; }
void FatalError(int, int) { EndProcess(0); }
