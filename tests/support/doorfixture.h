// The test fixture for a clean visit of the door, and the helpers it shares.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock.h"
#include "console.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"

// A caller's terminal on the fake line whose answers may come late, by the
// fake clock, or a caller who floods: with `flood`, `floodByte` arrives for
// ever, one each millisecond, whenever nothing else waits.
class LateAnswerLink : public FakeLink {
 public:
  int InputWaiting() override {
    Arrive();
    return FakeLink::InputWaiting();
  }
  int ReadByte() override {
    Arrive();
    return FakeLink::ReadByte();
  }
  bool flood = false;

 protected:
  explicit LateAnswerLink(char floodByte) : floodByte_(floodByte) {}
  // `bytes` arrive `delayMs` from now.
  void ArriveLater(std::string bytes, std::int64_t delayMs) {
    late_ = std::move(bytes);
    lateAt_ = TheClock().SteadyMs() + delayMs;
  }
  bool AnswerWaiting() const { return !late_.empty(); }

 private:
  void Arrive() {
    if (!late_.empty() && TheClock().SteadyMs() >= lateAt_) incoming += std::exchange(late_, {});
    if (flood && incoming.empty()) {
      static_cast<FakeClock&>(TheClock()).Advance(1);
      incoming = std::string(1, floodByte_);
    }
  }
  char floodByte_;
  std::string late_;
  std::int64_t lateAt_ = 0;
};

// Environment variables set or unset for the life of the object; every one
// gets back the value it had before the first change.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable: `value` nullptr unsets it.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Save(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `body`; the status of the ProcessExit that ended it, or -1 when it
// returned.
int RunToEnd(const std::function<void()>& body);

// Replays what the caller received into an independent terminal and compares
// its cells with `local` over rows first..last.
::testing::AssertionResult CallerSees(const ScreenModel& local, std::string_view sent,
                                      int firstRow = 1, int lastRow = ScreenModel::Rows);

// A clean visit without the fakes: every process-wide record of the door and
// the application fresh, the local screen blank with the door's window (rows
// 1-23), the default link, clock and console, no sysop hot keys, the real
// drop-file writers, no configuration file, the carrier watch off, no forced
// exit status; the test runs in `dir`. All of it is put back in TearDown, the
// environment when the fixture goes. SetUp may be called again by a test that
// runs a table of cases: each call starts the visit afresh.
class DoorVisitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the fakes the door reaches the world through (not owned).
  static void Install(SerialLink& link, Clock& clock, SysopConsole& console);

  // The caller most tests have: on the line (not local) with an ANSI colour
  // terminal, the visit also shown on the local screen.
  static void AnsiColourCaller();
  // The sample DOOR.SYS caller: JANE DOE of Example BBS on COM1 at 38400, an
  // ANSI colour caller with 60 minutes who logged on at 10:00; the door
  // started now from "DOOR.CFG /FD" (a FOSSIL driver) with a keyboard time-out
  // of 240 seconds. Call it once the test's clock is in place: the door's
  // start is the clock's minute.
  static void SampleDoorSysCaller();
  // The sample caller as the main menu sees them: a NEWUSER, with the settings
  // that upgrade a new user to Validated or give 30 minutes, rules.zip as the
  // required file, comments and the return to the BBS switched on.
  static void SampleDoorSysCallerAtMenu();
  // Unsets the variables a BBS may set for its doors (IRQ, PCBDRIVE, PCBDIR,
  // PCBNODE, WCNODEID, SBBSNODE), which start-up and the exit read.
  void UnsetBbsVariables();
  // The process as main() hands it to start-up: the whole screen blank, the
  // program's name and version set, no BBS variables, drive C the scratch
  // directory.
  void ReadyForStartUp();

  ScratchDir dir;
  ScopedEnv env;
  // Cleared (in the constructor of a derived fixture) by tests of file
  // lookups that must not find their files through the working directory.
  bool enterDir = true;

 private:
  std::string oldDir_;
};

// The visit with fakes of the types a test needs (a derived link or console
// keeps its extra behaviour), fresh at every SetUp. The clock starts at
// 10:00:00 on 12-22-2026 and moves only when the door waits.
// The sysop's keyboard, typed by someone who waits until the door waits: a key
// is there only once the door has blocked for input since the last key, so a
// screen file shown in between (which any local key would cut short) gets none.
// LookKey types nothing: when the door asks for it, the local screen is kept
// in `looks` for the test to examine.
class PatientKeyboard : public FakeConsole {
 public:
  static constexpr int LookKey = -1;

  // The clock whose waits the typist watches.
  void Watch(FakeClock& clock) {
    clock_ = &clock;
    seen_ = clock.WaitCalls();
  }
  int ReadKey() override {
    if (keys.empty() || clock_->WaitCalls() == seen_) return 0;
    seen_ = clock_->WaitCalls();
    if (keys.front() == LookKey) {
      keys.pop_front();
      looks.push_back(LocalScreen());
      return 0;
    }
    return FakeConsole::ReadKey();
  }

  std::vector<ScreenModel> looks;

 private:
  FakeClock* clock_ = nullptr;
  std::int64_t seen_ = 0;
};

template <class Link = FakeLink, class Console = FakeConsole>
class DoorTestWith : public DoorVisitTest {
 protected:
  void SetUp() override {
    link = Link();
    clock = FakeClock();
    console = Console();
    DoorVisitTest::SetUp();
    Install(link, clock, console);
  }

  // Opens the fake link on `port` as start-up does: through a FOSSIL driver
  // (driver != 0, answering 6484) or the UART.
  void OpenLink(int port = 1, int driver = 1) {
    int io = 0;
    link.Open(port, io, 8, 0, 0, 3, driver);
  }

  // Everything the door has sent the caller.
  const std::string& Sent() const { return link.sent; }

  // Keys typed at the sysop's keyboard, in order (text bytes and key codes).
  void Keys(std::initializer_list<int> codes) {
    for (int code : codes) console.PushKey(code);
  }

  Link link;
  FakeClock clock;
  Console console;
};

using DoorTest = DoorTestWith<>;
