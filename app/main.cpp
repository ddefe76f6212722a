// The door's program flow: the fixed order of a visit from start-up to the main
// menu, the title screen, the program's error handler and its small helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

#include "callercharset.h"
#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "config.h"
#include "configfile.h"
#include "display.h"
#include "doorstate.h"
#include "dospath.h"
#include "errors.h"
#include "helps.h"
#include "menu.h"
#include "program.h"
#include "prompts.h"
#include "queue.h"
#include "recordlock.h"
#include "reward.h"
#include "runerror.h"
#include "showfile.h"
#include "trap.h"
#include "startup.h"
#include "exitdoor.h"
#include "userlog.h"

ProgramStateRecord Program;

std::string TrimBoth(std::string_view text) { return TrimBlanks(text); }

// The probe opens the file for reading instead of creating it: a missing file
// then never appears at all, not even for a moment in which another node could
// see it, and a sysop's read-only list or log can still be probed.
bool FileHasData(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  if (host.empty()) return false;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    RaiseSystemError(errno, 0, FileDetailName(dosPath, host));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    RaiseSystemError(err, 0, FileDetailName(dosPath, host));
  }
  if (!S_ISREG(st.st_mode)) {
    // A directory or a device holds no data the door could use.
    close(fd);
    return false;
  }
  if (st.st_size >= 1) {
    close(fd);
    return true;
  }
  // An empty file is deleted. Another node may be appending its first line
  // right now (it holds the file's record lock while it writes): wait for
  // that and look again, so that its line is never thrown away with the
  // empty file. A shared lock is enough to keep writers out, and all a file
  // opened for reading can take. The name must still be this file: another
  // probe may have deleted it, and a writer made a new one with its line.
  // Where the filesystem takes no locks at all the probe goes on without.
  if (!LockWholeFile(fd, LockKind::Shared) && errno == EAGAIN) {
    close(fd);
    RaiseLockedTooLong(FileDetailName(dosPath, host), 0);
  }
  struct stat named {};
  const bool stillEmpty = fstat(fd, &st) == 0 && st.st_size < 1;
  const bool sameFile =
      stat(host.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
  if (stillEmpty && sameFile) DeleteDosFile(dosPath);
  close(fd);  // releases the lock
  if (stillEmpty && !sameFile) return FileHasData(dosPath);
  return !stillEmpty;
}

namespace {

void LeaveWhenCarrierLost() {
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
}

void ShowTitleScreen() {
  LeaveWhenCarrierLost();
  ClearScreen(0);
  // No new line after it: the title file follows on from the end of this line;
  // a file that wants rows of its own positions itself.
  Display(std::string(TitleName) + " " + ProgramVersion, 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  // A missing file gets its "File not found!" notice and the visit goes on.
  ShowFile("welcome.ans", 0, 1);
  PressEnter();
  // A caller who hung up during the title is noticed only now.
  LeaveWhenCarrierLost();
}

// Everything after start-up: configuration, lists, the user-log gate, the
// title, the introduction and the menu, which never comes back.
[[noreturn]] void RunProgram() {
  // Taken before the settings are read, so reading them counts as time spent
  // in the door. The clock reads whole seconds, which is this value rounded.
  Program.RunStartTime = SecondsSinceMidnight();

  ReadProgramConfig();
  ReadRewardSettings();
  Program.PendingMinutes = static_cast<std::int16_t>(-DoorConfig.MinutesToAdd);
  CloseConfigFile();

  Program.TransferListDrive = CurrentDrive();

  DetectTerminal();
  if (CallerInfo.AnsiEnabled == -1) CallerInfo.ColorEnabled = -1;
  DetectCallerCharset();

  LoadFileLists();

  ClearScreen(0);
  Display(" Checking user log....   Please wait... ", 14, 0, 0, 0, 3, 0, 0, 1, 0, 0);
  CheckUserLog();
  FormatCallerName();

  ShowTitleScreen();
  ShowIntroScreen();
  RunMainMenu();
}

}  // namespace

void RunDoor() {
  DoorState.ProgramName = ProgramName;
  DoorState.ProgramVersion = ProgramVersion;
  DoorState.KeyboardTimeout = KeyboardIdleLimit;

  // Start-up ends its own failures in the framework's error path.
  StartDoor();

  // The program's error handler: every run-time error from here on is
  // reported with its number and line, and the visit ends there. The drop
  // file is not written back on this path. The end of the process
  // (ProcessExit) passes through.
  try {
    RunProgram();
  } catch (const RunError& error) {
    FatalError(error.Number, error.Line, error.Detail);
  } catch (const std::bad_alloc&) {
    FatalError(7, 0, "out of memory");
  } catch (const std::system_error& error) {
    FatalError(SystemErrorNumber(error), 0, error.what());
  }
}
