// The sysop's console refused where it is the caller's line.
#include "consoleguard.h"

#include "console.h"

std::string KeepConsoleOffTheLine(const std::vector<std::string>& lineDevices) {
  SysopConsole& console = TheConsole();
  if (!console.Attached() || !TerminalIsOneOf(console.PollFd(), lineDevices)) return {};
  const std::string path = console.DevicePath();
  // The terminal gets its own settings and screen back before the link
  // takes it over and keeps them for the caller.
  console.LeaveWith("");
  SetConsole(nullptr);
  return "sysop console " + path + " not used: it is the caller's connection";
}
