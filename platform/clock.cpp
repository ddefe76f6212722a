// System and fake clocks, and the clock texts and waits built on them.
#include "clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hangup.h"

namespace {

int (*sleepLineSource)() = nullptr;

class SystemClock : public Clock {
 public:
  LocalTime Now() override {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

  std::int64_t SteadyMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  // A hang-up signal ends the sleep early, and every sleep after it: the
  // caller is gone, and the exit that follows must not wait for nothing. (The
  // wait empties the wake-up pipe, so the flag is what later sleeps go by.)
  // A caller's line that hangs up (closed by the host, without a signal)
  // ends it too, and every sleep while it stays so.
  void Sleep(int ms) override {
    if (ms <= 0 || HangUpSignalled()) return;
    const int line = sleepLineSource ? sleepLineSource() : -1;
    if (line < 0) {
      WaitReadable({}, ms);
      return;
    }
    pollfd pfds[2] = {{HangUpWakeFd(), POLLIN, 0}, {line, POLLRDHUP, 0}};
    const std::int64_t deadline = SteadyMs() + ms;
    for (;;) {
      const int left = static_cast<int>(std::max<std::int64_t>(0, deadline - SteadyMs()));
      const int n = poll(pfds, 2, left);
      if (n > 0 && pfds[0].revents != 0) DrainHangUpWake();
      if (n >= 0 || errno != EINTR || left == 0) return;
    }
  }

  bool WaitReadable(std::span<const int> fds, int timeoutMs) override {
    std::vector<pollfd> pfds;
    for (int fd : fds) {
      if (fd >= 0) pfds.push_back({fd, POLLIN, 0});
    }
    // The hang-up wake-up is in every wait, so a signal never waits out a timeout.
    const int wake = HangUpWakeFd();
    if (wake >= 0) pfds.push_back({wake, POLLIN, 0});
    std::int64_t deadline = SteadyMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
      int left = static_cast<int>(deadline - SteadyMs());
      if (left < 0) left = 0;
      int n = poll(pfds.data(), pfds.size(), left);
      if (n > 0) {
        if (wake >= 0 && pfds.back().revents != 0) DrainHangUpWake();
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) return false;
      // A signal (a resize, a child ending) only shortens the wait; keep waiting.
      if (left == 0) return false;
    }
  }
};

SystemClock systemClock;
Clock* current = &systemClock;

// Days since 1 March of year 0 (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

}  // namespace

Clock& TheClock() { return *current; }
void SetClock(Clock* clock) { current = clock ? clock : &systemClock; }

FakeClock::FakeClock(LocalTime start) { Set(start); }

void FakeClock::Set(LocalTime t) {
  std::int64_t days = DaysFromCivil(t.Year, t.Month, t.Day);
  startEpochMs_ = ((days * 24 + t.Hour) * 60 + t.Minute) * 60000 + t.Second * 1000;
}

void FakeClock::Advance(std::int64_t ms) {
  if (ms <= 0) return;
  startEpochMs_ += ms;
  steadyMs_ += ms;
}

LocalTime FakeClock::Now() {
  std::int64_t secs = startEpochMs_ / 1000;
  std::int64_t days = secs / 86400;
  int inDay = static_cast<int>(secs % 86400);
  LocalTime t;
  CivilFromDays(days, t.Year, t.Month, t.Day);
  t.Hour = inDay / 3600;
  t.Minute = inDay / 60 % 60;
  t.Second = inDay % 60;
  return t;
}

bool FakeClock::WaitReadable(std::span<const int>, int timeoutMs) {
  ++waitCalls_;
  Advance(timeoutMs);
  return false;
}

std::int32_t SecondsSinceMidnight() {
  LocalTime t = TheClock().Now();
  return t.Hour * 3600 + t.Minute * 60 + t.Second;
}

int MinuteOfDay() {
  LocalTime t = TheClock().Now();
  return t.Hour * 60 + t.Minute;
}

std::string ClockText() {
  LocalTime t = TheClock().Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
  return buf;
}

std::string DateText() {
  LocalTime t = TheClock().Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.Month % 100, t.Day % 100, t.Year % 10000);
  return buf;
}

std::int64_t DelayMilliseconds(int n) {
  if (n <= 0) return 0;
  // 18 ticks of the PC timer, which runs at 1193182 / 65536 = 18.2065 Hz.
  return static_cast<std::int64_t>(n) * 18 * 65536 * 1000 / 1193182;
}

void SetSleepLineSource(int (*source)()) { sleepLineSource = source; }

void DelaySeconds(int n) {
  if (n <= 0) return;
  TheClock().Sleep(static_cast<int>(DelayMilliseconds(n)));
}
