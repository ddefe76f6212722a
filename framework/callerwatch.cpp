// The caller's line, watched from outside the door's own input.
#include "callerwatch.h"

#include "callerinfo.h"
#include "seriallink.h"

CallerWatch WatchTheCaller() {
  CallerWatch watch;
  SerialLink& link = TheLink();
  if (CallerInfo.LocalMode != 0 || !link.IsOpen()) return watch;
  watch.LineFd = link.PollFd();
  // A serial line's carrier is its DCD line, which wakes no wait.
  if (link.ModemLine()) watch.CallerGone = [] { return TheLink().CarrierLost() != 0; };
  return watch;
}
