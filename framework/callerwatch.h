// What a wait outside the door's own input (the sysop's shell) watches to
// learn that the caller has gone.
#pragma once

#include "process.h"

// The caller's line as the link has it now: its hang-up, and on a modem line
// the carrier; nothing on a local visit (the host's hang-up signal is always
// watched).
CallerWatch WatchTheCaller();
