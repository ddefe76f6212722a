// The wait for a quiet line after a file transfer. A receiver may still send
// a frame or two after the driver has ended (a repeated end of session, a
// cancel); any CR in them would answer the next prompt at once.
#include <algorithm>
#include <cstdint>

#include "clock.h"
#include "input.h"
#include "seriallink.h"

void SettleCallerInput(int quietMs, int limitMs) {
  SerialLink& link = TheLink();
  Clock& clock = TheClock();
  const std::int64_t end = clock.SteadyMs() + limitMs;
  for (;;) {
    link.PurgeInput();
    // A line that is gone stays readable (its end of file): nothing more to wait for.
    if (!link.IsOpen() || link.CarrierLost() != 0) return;
    const std::int64_t left = end - clock.SteadyMs();
    if (left <= 0) return;
    const int fds[1] = {link.PollFd()};
    const int wait = static_cast<int>(std::min<std::int64_t>(quietMs, left));
    if (link.HasBufferedInput()) continue;
    if (!clock.WaitReadable(fds, wait) && !link.HasBufferedInput() && link.InputWaiting() == 0) {
      link.PurgeInput();
      return;
    }
  }
}
