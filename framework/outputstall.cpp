// The door's patience with output that cannot go out.
#include "outputstall.h"

#include "input.h"
#include "status.h"

bool GiveUpStalledOutput(std::int64_t stalledMs) {
  if (stalledMs > std::int64_t{KeyboardTimeoutInForce()} * 1000) return true;
  // The time limit: the minutes left as the status line would show them now.
  UpdateTimeCounters();
  return CallerTimeExpired();
}
