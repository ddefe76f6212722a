// STUB (being written): door exit.
#include "trelis.h"
#include "runerror.h"
void ExitDoor(std::string_view) { EndProcess(0); }
void SetExitCode(int n) { ForceExitStatus(n); }
