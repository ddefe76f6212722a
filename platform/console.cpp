// Which sysop console the door uses, and the consoles that need no terminal.
#include "console.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

#include "process.h"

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

namespace {

// The device number of the terminal behind `fd`: /dev/tty and /dev/console
// name another terminal, which the kernel tells on request.
bool TerminalDevice(int fd, dev_t& dev) {
  if (fd < 0 || !isatty(fd)) return false;
#ifdef TIOCGDEV
  unsigned int real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0) {
    dev = static_cast<dev_t>(real);
    return true;
  }
#endif
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  dev = st.st_rdev;
  return true;
}

// Keeps `fd` as the console unless it is the caller's terminal.
std::unique_ptr<SysopConsole> UnlessCallers(int fd, const std::string& path, bool ownsFd,
                                            std::span<const int> callerFds, std::string* refusal) {
  for (int caller : callerFds) {
    if (!SameTerminalDevice(fd, caller)) continue;
    if (refusal) *refusal = "sysop console " + path + " not used: it is the caller's connection";
    if (ownsFd) close(fd);
    return std::make_unique<NullConsole>();
  }
  return std::make_unique<TerminalConsole>(fd, path, ownsFd);
}

}  // namespace

namespace {

// The controlling terminal's device, from the kernel's record of the process
// (its tty_nr field); false when there is none.
bool ControllingTerminal(dev_t& dev) {
  ProcessStat stat;
  if (!ReadProcessStat("self", stat) || stat.Terminal == 0) return false;
  const unsigned long tty = stat.Terminal;
  dev = makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
  return true;
}

// The terminal device a path names; /dev/tty is the controlling terminal.
bool PathTerminalDevice(const std::string& path, dev_t& dev) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  if (st.st_rdev == makedev(5, 0)) return ControllingTerminal(dev);
  dev = st.st_rdev;
  return true;
}

}  // namespace

bool TerminalIsOneOf(int fd, std::span<const std::string> paths) {
  dev_t own = 0;
  if (!TerminalDevice(fd, own)) return false;
  for (const std::string& path : paths) {
    dev_t dev = 0;
    if (PathTerminalDevice(path, dev) && dev == own) return true;
  }
  return false;
}

bool SameTerminalDevice(int a, int b) {
  dev_t da = 0, db = 0;
  return TerminalDevice(a, da) && TerminalDevice(b, db) && da == db;
}

std::unique_ptr<SysopConsole> OpenSysopConsole(bool useOwnTerminal, int ownTerminalFd,
                                               std::span<const int> callerFds,
                                               std::string* refusal) {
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
    return UnlessCallers(fd, named, true, callerFds, refusal);
  }

  if (!useOwnTerminal || !isatty(ownTerminalFd)) return std::make_unique<NullConsole>();
  const char* name = ttyname(ownTerminalFd);
  std::string path = name ? name : "";
  // Standard input may have been opened for reading only; the console also
  // draws, so it then opens the same device again.
  int mode = fcntl(ownTerminalFd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) {
    return UnlessCallers(ownTerminalFd, path, false, callerFds, refusal);
  }
  if (path.empty()) return std::make_unique<NullConsole>();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::make_unique<NullConsole>();
  return UnlessCallers(fd, path, true, callerFds, refusal);
}
