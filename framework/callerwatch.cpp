// The caller's line, watched by the door's own waits and from outside them.
#include "callerwatch.h"

#include "callerrecord.h"
#include "clock.h"
#include "seriallink.h"

namespace {

bool carrierWatchArmed = false;

// While the watch is armed, a line the host closes ends the door's pauses at
// once, so that its exit (and the write-back) never waits them out.
int LineForSleeps() { return carrierWatchArmed && CallerInfo.LocalMode == 0 ? TheLink().PollFd() : -1; }

}  // namespace

void ArmCarrierWatch() {
  carrierWatchArmed = true;
  SetSleepLineSource(&LineForSleeps);
}
void DisarmCarrierWatch() { carrierWatchArmed = false; }
bool CarrierWatchArmed() { return carrierWatchArmed; }

CallerWatch WatchTheCaller() {
  CallerWatch watch;
  SerialLink& link = TheLink();
  if (CallerInfo.LocalMode != 0 || !link.IsOpen()) return watch;
  watch.LineFd = link.PollFd();
  // A serial line's carrier is its DCD line, which wakes no wait.
  if (link.ModemLine()) watch.CallerGone = [] { return TheLink().CarrierLost() != 0; };
  return watch;
}
