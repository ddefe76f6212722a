// Which sysop console the door uses, and the consoles that need no terminal.
#include "console.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>

namespace {

NullConsole noConsole;
SysopConsole* current = &noConsole;

}  // namespace

SysopConsole& TheConsole() { return *current; }

void SetConsole(SysopConsole* console) { current = console ? console : &noConsole; }

int FakeConsole::ReadKey() {
  if (keys.empty()) return 0;
  int code = keys.front();
  keys.pop_front();
  return code;
}

std::unique_ptr<SysopConsole> OpenSysopConsole(bool useOwnTerminal, int ownTerminalFd) {
  const char* named = std::getenv("VANTREL_CONSOLE");
  if (named != nullptr && *named != '\0') {
    if (strcasecmp(named, "none") == 0) return std::make_unique<NullConsole>();
    // Not our controlling terminal: the sysop's screen is not the caller's line.
    int fd = open(named, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::make_unique<NullConsole>();
    if (!isatty(fd)) {
      close(fd);
      return std::make_unique<NullConsole>();
    }
    return std::make_unique<TerminalConsole>(fd, named, true);
  }

  if (!useOwnTerminal || !isatty(ownTerminalFd)) return std::make_unique<NullConsole>();
  const char* name = ttyname(ownTerminalFd);
  std::string path = name ? name : "";
  // Standard input may have been opened for reading only; the console also
  // draws, so it then opens the same device again.
  int mode = fcntl(ownTerminalFd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) {
    return std::make_unique<TerminalConsole>(ownTerminalFd, path, false);
  }
  if (path.empty()) return std::make_unique<NullConsole>();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::make_unique<NullConsole>();
  return std::make_unique<TerminalConsole>(fd, path, true);
}
