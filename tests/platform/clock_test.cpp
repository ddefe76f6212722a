// The system clock's waits under a host's hang-up signal.
#include <gtest/gtest.h>

#include <chrono>

#include "clock.h"
#include "hangup.h"

namespace {

// After SIGHUP or SIGTERM the exit runs its designed pauses (the hang-up's
// DTR steps, the error report) one after another; each must end at once, not
// only the one the signal interrupted, or the host kills the door before it
// gives the line's settings back.
TEST(SystemClock, EverySleepAfterAHangUpSignalEndsAtOnce) {
  InstallHangUpSignals();
  SetClock(nullptr);
  SignalHangUpForTest();
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 3; ++n) TheClock().Sleep(2000);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ResetHangUpForTest();
  EXPECT_LT(ms, 500);
}

}  // namespace
