// The clock and every wait of the door, behind one interface so tests can fix time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct LocalTime {
  int Year = 2000, Month = 1, Day = 1;  // Month 1-12, Day 1-31
  int Hour = 0, Minute = 0, Second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock local time (so that tools such as faketime act on the binary).
  virtual LocalTime Now() = 0;
  // Milliseconds of a steady clock, for measuring waits.
  virtual std::int64_t SteadyMs() = 0;
  // Blocks for `ms` milliseconds.
  virtual void Sleep(int ms) = 0;
  // Blocks until one of `fds` (negative entries are skipped) is readable or
  // `timeoutMs` has passed. Returns true when something became readable.
  // This is the one place where the door waits for input, so it never spins.
  virtual bool WaitReadable(std::span<const int> fds, int timeoutMs) = 0;
};

// The clock in use: the system clock unless a test installed another.
Clock& TheClock();
// Installs `clock` (not owned); nullptr goes back to the system clock.
void SetClock(Clock* clock);

// Test double: a fixed local time that moves only when the door waits.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {2026, 12, 22, 10, 0, 0});
  LocalTime Now() override;
  std::int64_t SteadyMs() override { return steadyMs_; }
  void Sleep(int ms) override { Advance(ms); }
  // Never blocks: lets the fake time run on by the whole timeout.
  bool WaitReadable(std::span<const int> fds, int timeoutMs) override;

  void Set(LocalTime t);
  void Advance(std::int64_t ms);
  std::int64_t WaitCalls() const { return waitCalls_; }

 private:
  std::int64_t startEpochMs_ = 0;  // the local time as milliseconds of a day count
  std::int64_t steadyMs_ = 0;
  std::int64_t waitCalls_ = 0;
};

// hour * 3600 + minute * 60 + second of the clock.
std::int32_t SecondsSinceMidnight();
// hour * 60 + minute of the clock.
int MinuteOfDay();
// The clock as "hh:mm:ss" (24 hours).
std::string ClockText();
// The date as "mm-dd-yyyy".
std::string DateText();
// Waits n steps of 18 PC timer ticks (18.2065 ticks a second); 0 returns at once.
void DelaySeconds(int n);
// Where the caller's line is for the system clock's sleeps: `source` gives its
// descriptor now (-1 for none), and a sleep ends as soon as that line hangs up
// (it is never read), as it does on a hang-up signal. nullptr: no line.
void SetSleepLineSource(int (*source)());
// How long DelaySeconds(n) waits, in milliseconds.
std::int64_t DelayMilliseconds(int n);
