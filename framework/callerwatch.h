// Watching for the caller to go: the carrier watch of the door's own waits,
// and what a wait outside the door's own input (the sysop's shell) watches.
#pragma once

#include "process.h"

// The caller's line as the link has it now: its hang-up, and on a modem line
// the carrier; nothing on a local visit (the host's hang-up signal is always
// watched).
CallerWatch WatchTheCaller();

// The carrier-loss notification: while armed, a carrier-lost event of the link
// (SerialLink::CarrierEventPending) is handled at the framework's next safe
// point. StartDoor arms it; the exit and the port reset disarm it around the
// moments they drop the line themselves.
void ArmCarrierWatch();
void DisarmCarrierWatch();
bool CarrierWatchArmed();
