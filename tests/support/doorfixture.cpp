// The test fixture for a clean visit of the door, and the helpers it shares.
#include "doorfixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "callerrecord.h"
#include "config.h"
#include "configfile.h"
#include "display.h"
#include "doorstate.h"
#include "download.h"
#include "hangup.h"
#include "input.h"
#include "program.h"
#include "queue.h"
#include "runerror.h"
#include "status.h"
#include "exitdoor.h"
#include "callerwatch.h"
#include "dosversion.h"
#include "vtermscreen.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) {
  // Only nullptr unsets; an empty string sets the variable to an empty value.
  if (value) Set(name, value);
  else Unset(name);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a variable changed twice ends with its first value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // An entry without a value means the variable did not exist before, so it is removed rather
    // than set to empty.
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  // Saving has to come before the change, or the new value would be recorded as the one to
  // restore.
  Save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Save(name);
  unsetenv(name.c_str());
}

void ScopedEnv::Save(const std::string& name) {
  const auto known = [&](const auto& entry) { return entry.first == name; };
  // Only the first change of a name is recorded. After Set("IRQ", "5") and Unset("IRQ") there is
  // one entry, holding the value from before both.
  if (std::any_of(saved_.begin(), saved_.end(), known)) return;
  const char* value = std::getenv(name.c_str());
  // The value is copied into a string because the pointer from getenv may not survive a later
  // setenv or unsetenv.
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

int RunToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessExit& exit) {
    return exit.Status;
  }
  return -1;
}

::testing::AssertionResult CallerSees(const ScreenModel& local, std::string_view sent,
                                      int firstRow, int lastRow) {
  // The terminal starts blank, so `sent` must hold everything since the local screen was last
  // blank, not just the latest output.
  ReferenceTerminal caller;
  caller.Feed(sent);
  return SameCells(local, caller, firstRow, lastRow);
}

namespace {

// Everything a visit leaves behind in the process, back to how a new process
// starts.
void FreshVisit() {
  CallerInfo = CallerRecord{};
  DoorState = DoorStateRecord{};
  Terminal = TerminalStateRecord{};
  Status = StatusRecord{};
  DoorConfig = DoorConfigRecord{};
  Program = ProgramStateRecord{};
  FileList = {};
  FileQueue = {};
  QueueCount = 0;
  CurrentProtocol = "ZMODEM";  // the protocol a new process starts with
  LocalScreen() = ScreenModel();
  // Must follow the line above, since assigning a new ScreenModel also replaces the window.
  LocalScreen().SetWindow(1, 23);
  SetSysopKeyHandler(nullptr);
  SetDropWriterForTest(nullptr);
  SetDosVersionForTest(-1, 0);
  CloseConfigFile();
  DisarmCarrierWatch();
  ResetExitStatus();
  ResetHangUpForTest();
  NoteActivity();
}

}  // namespace

void DoorVisitTest::SetUp() {
  if (enterDir) {
    // A table of cases calls SetUp again from inside the scratch directory:
    // the directory to go back to is the one the first call found.
    if (oldDir_.empty()) {
      char buf[4096];
      ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
      oldDir_ = buf;
    }
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  }
  SetLink(nullptr);
  SetClock(nullptr);
  SetConsole(nullptr);
  FreshVisit();
  FlushInput(1);  // caller keys kept from the last visit (the default link is in place)
}

void DoorVisitTest::TearDown() {
  FreshVisit();
  SetConsole(nullptr);
  SetClock(nullptr);
  SetLink(nullptr);
  FlushInput(1);
  if (!oldDir_.empty()) {
    EXPECT_EQ(chdir(oldDir_.c_str()), 0);
  }
}

void DoorVisitTest::Install(SerialLink& link, Clock& clock, SysopConsole& console) {
  SetLink(&link);
  SetClock(&clock);
  SetConsole(&console);
}

void DoorVisitTest::AnsiColourCaller() {
  CallerInfo.LocalMode = 0;
  CallerInfo.LocalDisplay = -1;
  CallerInfo.AnsiEnabled = -1;
  CallerInfo.ColorEnabled = -1;
}

void DoorVisitTest::SampleDoorSysCaller() {
  // Sets the display flags first; the lines below add only the identity, times and start-up
  // settings.
  AnsiColourCaller();
  CallerInfo.Kind = DropFileKind::DoorSys;
  CallerInfo.UserName = "JANE DOE";
  CallerInfo.FirstName = "JANE";
  CallerInfo.BbsName = "Example BBS";
  CallerInfo.ConnectSpeed = "38400";
  CallerInfo.ComPort = 1;
  CallerInfo.TimeLimit = 60;
  CallerInfo.TimeLeft = 60;
  CallerInfo.LogonTime = "10:00";
  DoorState.ProgramName = "Vantrel";
  DoorState.ProgramVersion = " v1.6";
  DoorState.KeyboardTimeout = 240;
  DoorState.UseFossil = 1;
  DoorState.CommandLine = "DOOR.CFG";
  DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
}

void DoorVisitTest::SampleDoorSysCallerAtMenu() {
  SampleDoorSysCaller();
  CallerInfo.ProfileName = "NEWUSER";
  // Has to equal the ProfileName above for the caller to count as one who can be upgraded.
  DoorConfig.UpgradeFromProfile = "NEWUSER";
  DoorConfig.UpgradeToProfile = "VALIDATED";
  DoorConfig.UpgradeToProfileText = "Validated";
  // The minutes are held as a number and as text, so a test that changes one should change the
  // other.
  DoorConfig.MinutesToAdd = 30;
  DoorConfig.MinutesToAddText = "30";
  DoorConfig.RequiredFile = "rules.zip";
  DoorConfig.CommentsEnabled = 1;
  DoorConfig.ReturnToBbsEnabled = 1;
}

void DoorVisitTest::UnsetBbsVariables() {
  for (const char* name : {"IRQ", "PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID", "SBBSNODE"}) {
    // Going through `env` means the old values return when the fixture is destroyed, not in
    // TearDown.
    env.Unset(name);
  }
}

void DoorVisitTest::ReadyForStartUp() {
  // Call this after SetUp: it replaces the screen whose window FreshVisit limited to rows 1-23,
  // and a later SetUp would bring that window back and clear the program name and version.
  LocalScreen() = ScreenModel();
  DoorState.ProgramName = ProgramName;
  DoorState.ProgramVersion = ProgramVersion;
  UnsetBbsVariables();
  env.Set("VANTREL_DRIVE_C", dir.Path());
}
