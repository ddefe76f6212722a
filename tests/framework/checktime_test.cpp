// The time checks that run while the door waits: keyboard time-out and its
// message, the end of the caller's time, the idle port reset, carrier loss.
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "outputstall.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "startup.h"
#include "exitdoor.h"
#include "callerwatch.h"

namespace {

void NoWriteBack(DropFileKind) {}

// One DelaySeconds(n) of the fake clock.
std::int64_t DelayMs(int n) { return std::int64_t{n} * 18 * 65536 * 1000 / 1193182; }

constexpr std::int32_t TenAm = 36000;

class CheckTimeTest : public DoorTest {
 protected:
  // Also called again by the tables of cases: each case starts afresh.
  void SetUp() override {
    DoorTest::SetUp();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.ComPort = 2;
    CallerInfo.ConnectSpeed = "19200";
    CallerInfo.LocalMode = 0;
    CallerInfo.LocalDisplay = -1;
    CallerInfo.TimeLeft = 60;
    DoorState.KeyboardTimeout = 240;
    DoorState.IrqNumber = 4;

    OpenLink(2, 0);
    link.opens = 0;
    ArmCarrierWatch();
    SetDropWriterForTest(NoWriteBack);
  }

  // Runs CheckTime after `idle` seconds without a key; true when it ended the door.
  bool CheckAfter(std::int32_t idle) {
    lastKey = SecondsSinceMidnight() - idle;
    try {
      CheckTime(lastKey);
    } catch (const ProcessExit&) {
      return true;
    }
    return false;
  }

  bool Sent(std::string_view text) const { return link.sent.find(text) != std::string::npos; }

  std::int32_t lastKey = 0;
};

TEST_F(CheckTimeTest, KeyboardTimeoutMessage) {
  struct Case {
    int setting;
    std::int32_t idle;
    const char* message;  // nullptr: the door goes on
    int settingAfter;
  } cases[] = {
      {240, 241, "Keyboard timeout after 4.0 minutes . . .", 240},
      {240, 240, nullptr, 240},
      {30, 300, nullptr, 300},
      {30, 301, "Keyboard timeout after 5.0 minutes . . .", 300},
      {90, 91, "Keyboard timeout after 1.50 minutes . . .", 90},
      {61, 62, "Keyboard timeout after 1.1 minutes . . .", 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " after " + std::to_string(c.idle));
    SetUp();
    DoorState.KeyboardTimeout = static_cast<std::int16_t>(c.setting);
    const std::int64_t before = clock.SteadyMs();
    EXPECT_EQ(CheckAfter(c.idle), c.message != nullptr);
    EXPECT_EQ(DoorState.KeyboardTimeout, c.settingAfter);
    if (c.message) {
      // Two new lines, the message with the caller's bell and its new line,
      // the pause, then the farewell of the exit.
      EXPECT_TRUE(Sent(std::string("\r\n\r\n") + c.message + "\a\r\n"));
      EXPECT_GE(clock.SteadyMs() - before, DelayMs(3));
      EXPECT_FALSE(Sent("expired"));
    }
  }
}

TEST_F(CheckTimeTest, TimeExpiresBelowTwoMinutes) {
  for (int left : {1, 2}) {
    SCOPED_TRACE(left);
    SetUp();
    CallerInfo.TimeLeft = static_cast<std::int16_t>(left);
    EXPECT_EQ(CheckAfter(0), left == 1);
    EXPECT_EQ(Sent("\r\nSorry, but your time has expired!\a\r\n"), left == 1);
  }
}

TEST_F(CheckTimeTest, KeyboardTimeoutIsCheckedFirst) {
  CallerInfo.TimeLeft = 0;
  EXPECT_TRUE(CheckAfter(241));
  EXPECT_TRUE(Sent("Keyboard timeout after 4.0 minutes . . ."));
  EXPECT_FALSE(Sent("Sorry"));
}

TEST_F(CheckTimeTest, UnsetLastKeyTimeBecomesNow) {
  lastKey = 0;
  CheckTime(lastKey);
  EXPECT_EQ(lastKey, TenAm);
}

TEST_F(CheckTimeTest, PlacesTheLocalCursor) {
  Terminal.CursorRow = 5;
  Terminal.CursorCol = 7;
  EXPECT_FALSE(CheckAfter(3));
  EXPECT_EQ(LocalScreen().CursorRow(), 5);
  EXPECT_EQ(LocalScreen().CursorCol(), 7);
}

// ---- Port reset ----------------------------------------------------------------

TEST_F(CheckTimeTest, QuietPortIsResetInItsWindowsAndKeepsTheCall) {
  for (std::int32_t idle : {49, 50, 53, 55, 56, 109, 110, 112, 115, 116}) {
    SCOPED_TRACE(idle);
    SetUp();
    const bool inWindow = (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
    const std::int64_t before = clock.SteadyMs();
    EXPECT_FALSE(CheckAfter(idle));
    EXPECT_EQ(link.closes, inWindow ? 1 : 0);
    EXPECT_EQ(link.opens, inWindow ? 1 : 0);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(CarrierWatchArmed());
    EXPECT_EQ(CallerInfo.LocalMode, 0);
    EXPECT_EQ(DoorState.CarrierDropped, 0);
    if (inWindow) {
      EXPECT_GE(clock.SteadyMs() - before, DelayMs(2));
      // As at start-up: the UART of the port with the interrupt line.
      EXPECT_EQ(link.lastPort, 2);
      EXPECT_EQ(link.lastInOut, 4);
      EXPECT_EQ(link.lastDriver, 0);
      EXPECT_EQ(link.lastFlow, 3);
    }
  }
}

// A clock that reads a terminal's settings whenever the door sleeps: the
// idle reset's pause between closing and opening the link.
class PeekingClock : public FakeClock {
 public:
  void Sleep(int ms) override {
    termios t{};
    if (fd >= 0 && tcgetattr(fd, &t) == 0) seen.push_back(t.c_lflag);
    FakeClock::Sleep(ms);
  }
  int fd = -1;
  std::vector<tcflag_t> seen;
};

// The caller's pseudo-terminal (/FD) and a pseudo-terminal as the serial
// device stay raw through the idle reset: never a moment in which the kernel
// echoes keys, waits for Enter or turns Ctrl-C into a signal.
TEST_F(CheckTimeTest, ResetKeepsAPseudoTerminalRaw) {
  for (int driver : {1, 0}) {
    SCOPED_TRACE(driver == 1 ? "caller on the pty" : "pty as the serial device");
    SetUp();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    ASSERT_NE(found.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ScopedEnv port("VANTREL_COM2", ttyname(slave));
    PeekingClock peek;
    peek.fd = slave;
    SetClock(&peek);
    {
      std::unique_ptr<SerialLink> real = MakeSystemLink(slave, slave);
      SetLink(real.get());
      DoorState.UseFossil = static_cast<std::int16_t>(driver);
      OpenSerialLink();
      ASSERT_TRUE(real->IsOpen());
      lastKey = SecondsSinceMidnight() - 52;
      CheckTime(lastKey);
      EXPECT_TRUE(real->IsOpen());
      EXPECT_EQ(DoorState.CarrierDropped, 0);
      ASSERT_FALSE(peek.seen.empty()) << "no pause in the reset";
      for (tcflag_t lflag : peek.seen) EXPECT_EQ(lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
      termios after{};
      ASSERT_EQ(tcgetattr(slave, &after), 0);
      EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
      SetLink(&link);
    }
    // The end of the visit gives the terminal back as it was found.
    termios end{};
    ASSERT_EQ(tcgetattr(slave, &end), 0);
    EXPECT_EQ(end.c_lflag, found.c_lflag);
    SetClock(&clock);
    close(master);
    close(slave);
  }
}

TEST_F(CheckTimeTest, FossilResetChecksTheDriver) {
  struct Case {
    int answer;
    bool ends;
  } cases[] = {{FossilSignature, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    DoorState.UseFossil = 1;
    DoorState.FossilStatus = FossilSignature;
    link.fossilAnswer = c.answer;
    const std::int64_t before = clock.SteadyMs();
    EXPECT_EQ(CheckAfter(50), c.ends);
    EXPECT_EQ(link.lastDriver, 1);
    EXPECT_EQ(link.lastInOut, FossilSignature);
    EXPECT_EQ(DoorState.FossilStatus, c.answer);
    EXPECT_EQ(Sent("Fossil driver not initialized!"), c.ends);
    if (c.ends) {
      EXPECT_GE(clock.SteadyMs() - before, DelayMs(2) + DelayMs(5));
    }
  }
}

TEST_F(CheckTimeTest, ResetWithoutCarrierHandsOverToCarrierLoss) {
  link.carrier = false;
  EXPECT_FALSE(CheckAfter(112));
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(CarrierWatchArmed());
  EXPECT_TRUE(link.sent.empty());  // nothing shown by the framework
}

TEST_F(CheckTimeTest, OnlyAPurelyLocalRunSkipsTheReset) {
  struct Case {
    int localMode;
    const char* speed;
    bool resets;
  } cases[] = {{1, "LOCAL", false}, {0, "LOCAL", true}, {1, "19200", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.localMode) + " " + c.speed);
    SetUp();
    CallerInfo.LocalMode = static_cast<std::int16_t>(c.localMode);
    CallerInfo.ConnectSpeed = c.speed;
    EXPECT_FALSE(CheckAfter(52));
    EXPECT_EQ(link.opens, c.resets ? 1 : 0);
  }
}

// Idleness is counted across midnight like the rest of the visit's time; a
// clock set back (the end of summer time) is no idleness at all.
TEST_F(CheckTimeTest, IdlenessCountsAcrossMidnight) {
  struct Case {
    const char* name;
    LocalTime now;
    std::int32_t lastKey;
    bool timedOut;
    int resets;
  } cases[] = {
      {"250 s from 23:59:50", {2026, 12, 23, 0, 4, 10}, 86390, true, 0},
      {"55 s from 23:59:50, a reset window", {2026, 12, 23, 0, 0, 45}, 86390, false, 1},
      {"130 s from 23:59:50", {2026, 12, 23, 0, 2, 0}, 86390, false, 0},
      {"the clock set back an hour", {2026, 12, 23, 9, 0, 0}, TenAm, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    clock.Set(c.now);
    lastKey = c.lastKey;
    bool ended = false;
    try {
      CheckTime(lastKey);
    } catch (const ProcessExit&) {
      ended = true;
    }
    EXPECT_EQ(ended, c.timedOut);
    EXPECT_EQ(Sent("Keyboard timeout after 4.0 minutes . . ."), c.timedOut);
    EXPECT_EQ(link.opens, c.resets);
  }
}

// ---- Carrier loss ----------------------------------------------------------------

TEST_F(CheckTimeTest, CarrierLossIsIdempotent) {
  HandleCarrierLoss();
  HandleCarrierLoss();
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_EQ(link.closes, 1);
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace

namespace {

class StalledOutputTest : public DoorTest {};

// Output that cannot go out is given up as far as the keyboard time-out
// allows, and at once once the caller's time has run out.
TEST_F(StalledOutputTest, GivesUpAfterTheKeyboardTimeOutOrTheTimeLimit) {
  struct Case {
    const char* name;
    std::int16_t keyboardTimeout;
    std::int16_t timeLimit;  // minutes, the door started now
    std::int64_t stalledMs;
    bool givenUp;
  } cases[] = {
      {"within the time-out", 240, 60, 240'000, false},
      {"past the time-out", 240, 60, 240'001, true},
      {"a time-out below a minute counts as five", 30, 60, 299'000, false},
      {"past those five minutes", 30, 60, 300'001, true},
      {"time up while output stands", 240, 1, 1'000, true},
      {"two minutes left", 240, 2, 1'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SampleDoorSysCaller();
    DoorState.KeyboardTimeout = c.keyboardTimeout;
    CallerInfo.TimeLimit = c.timeLimit;
    EXPECT_EQ(GiveUpStalledOutput(c.stalledMs), c.givenUp);
    TearDown();
  }
}

}  // namespace

namespace {

// The door's pauses (after the keyboard time-out message, in the idle port
// reset) end as soon as the host closes the caller's line while the carrier
// is watched, so the exit and its write-back follow at once; the hang-up's
// own pauses, with the watch off, are kept.
TEST(PausesOnALineThatHangsUp, EndWhileTheCarrierIsWatched) {
  struct Case {
    const char* name;
    bool watched;
    int steps;  // DelaySeconds
    long atLeastMs, belowMs;
  } cases[] = {{"carrier watched", true, 3, 0, 1000}, {"watch off", false, 1, 900, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::unique_ptr<SerialLink> link = MakeSystemLink(pair[0], pair[0]);
    SetLink(link.get());
    SetClock(nullptr);
    int inOut = 0;
    link->Open(1, inOut, 0, 0, 0, 3, 1);
    ASSERT_EQ(inOut, FossilSignature);
    const std::int16_t localMode = CallerInfo.LocalMode;
    CallerInfo.LocalMode = 0;
    c.watched ? ArmCarrierWatch() : DisarmCarrierWatch();
    std::thread host([&] {
      poll(nullptr, 0, 200);
      close(pair[1]);
    });
    const auto start = std::chrono::steady_clock::now();
    DelaySeconds(c.steps);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    host.join();
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
    DisarmCarrierWatch();
    CallerInfo.LocalMode = localMode;
    link->Close();
    SetLink(nullptr);
    link.reset();
    close(pair[0]);
  }
}

}  // namespace
