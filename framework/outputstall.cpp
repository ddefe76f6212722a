// The door's patience with output that cannot go out.
#include "outputstall.h"

#include "callerrecord.h"
#include "doorstate.h"
#include "status.h"

bool GiveUpStalledOutput(std::int64_t stalledMs) {
  // The keyboard time-out as the time check takes it (a setting below a
  // minute means five).
  const std::int64_t timeout = DoorState.KeyboardTimeout < 60 ? 300 : DoorState.KeyboardTimeout;
  if (stalledMs > timeout * 1000) return true;
  // The time limit: the minutes left as the status line would show them now.
  UpdateTimeCounters();
  return CallerInfo.TimeLeft < 2;
}
