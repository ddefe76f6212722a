// The door's entry point: installs the real platform and runs the program flow.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callerinfo.h"
#include "cli.h"
#include "console.h"
#include "owndriver.h"
#include "program.h"
#include "seriallink.h"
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

void RunProgram() {
  InstallPlatform();
  SetCommandLineTail(commandTail);
  RunDoor();
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and --check are never a configuration path.
  if (std::optional<int> status = RunInformationWord(std::vector<std::string>(argv + 1, argv + argc),
                                                     OwnExecutablePath(), std::cout, std::cerr)) {
    return *status;
  }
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
