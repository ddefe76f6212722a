// The door's entry point: installs the real platform and runs the program flow.
#include <memory>
#include <string>

#include "callerinfo.h"
#include "clock.h"
#include "config.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "trelis.h"

namespace {

std::string commandTail;
std::unique_ptr<SysopConsole> sysopConsole;
std::unique_ptr<SerialLink> callerLink;

// The sysop's screen and keys: the own terminal in a local run and on a serial
// port; with /FD standard input is the caller's connection, not the sysop's.
void InstallPlatform() {
  std::string upper = UpperCase(commandTail);
  bool local = upper.find("LOCAL") != std::string::npos;
  bool fossil = upper.find("/FD") != std::string::npos;
  sysopConsole = OpenSysopConsole(local || !fossil, 0);
  SetConsole(sysopConsole.get());
  callerLink = MakeSystemLink(0, 1);
  SetLink(callerLink.get());
}

// Waits up to `seconds` for a key from either side; false when none came or
// the caller hung up.
bool WaitForKey(int seconds) {
  std::int64_t deadline = TheClock().SteadyMs() + seconds * 1000LL;
  while (TheClock().SteadyMs() < deadline) {
    if (TheConsole().ReadKey() != 0) return true;
    if (TheLink().InputWaiting()) {
      TheLink().ReadByte();
      return true;
    }
    if (CarrierWatchArmed() && TheLink().CarrierEventPending()) return false;
    WaitForInput(1000);
  }
  return false;
}

void RunProgram() {
  InstallPlatform();
  DoorState.ProgramName = "Vantrel";
  DoorState.ProgramVersion = " v1.6";
  DoorState.KeyboardTimeout = 240;
  SetCommandLineTail(commandTail);

  StartDoor();
  ReadProgramConfig();
  CloseConfigFile();
  DetectTerminal();
  if (CallerInfo.AnsiEnabled == -1) CallerInfo.ColorEnabled = -1;

  // Until the menu is in place the visit is a greeting and a key.
  ClearScreen(0);
  Display("VantrelX" + DoorState.ProgramVersion, 15, 0, 0, 0, 1, 1, 1, 0, 0, 0);
  Display("Welcome, " + CallerInfo.UserName + ", to " + CallerInfo.BbsName + ".", 14, 0, 0, 0,
          3, 1, 1, 0, 0, 0);
  Display("Press any key to return to the BBS.", 11, 0, 0, 0, 5, 1, 1, 0, 0, 0);
  DrawStatusLine();
  TheConsole().Present(LocalScreen());
  WaitForKey(30);
  ExitDoor("N");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandTail += ' ';
    commandTail += argv[i];
  }
  int status = 0;
  try {
    status = RunUnderTrap(RunProgram);
  } catch (...) {
    // An impossible state: leave the sysop's terminal usable, then abort loudly.
    RestoreTerminals();
    throw;
  }
  SetLink(nullptr);
  callerLink.reset();
  SetConsole(nullptr);
  sysopConsole.reset();
  RestoreTerminals();
  return status;
}
