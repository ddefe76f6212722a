// Starting other programs: the search on PATH, the runner that forks and
// waits, and the sysop's shell on the console terminal.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dosfiles.h"
#include "runerror.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable in `dir` whose name matches without regard to case: the exact
// spelling first, then the others in sorted order.
std::string FindInDirectory(const std::string& dir, std::string_view name) {
  std::string exact = dir + "/" + std::string(name);
  if (IsExecutableFile(exact)) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string full = dir + "/" + m;
    if (IsExecutableFile(full)) return full;
  }
  return {};
}

std::string SearchPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    // An empty entry would mean the working directory, where the door's own
    // data lives; a DOS name there must not turn into a program.
    if (dir.empty()) continue;
    std::string found = FindInDirectory(dir, name);
    if (!found.empty()) return found;
  }
  return {};
}

// Status as DOS would see it: the exit code, or a failure for a signal.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Waits for the child to end. The wait blocks in the kernel on a process
// descriptor and wakes every second; a child stopped by a terminal signal is
// continued, since nothing else would ever wake it. A relay moves the child's
// bytes meanwhile, in the same wait.
int WaitForChild(pid_t pid, ProgramRelay* relay = nullptr, int relayFd = -1) {
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  // Should the child be lost (SIGCHLD ignored by someone), report a failure:
  // a transfer that cannot be confirmed did not succeed.
  int result = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, pidfd >= 0 || relay ? (WNOHANG | WUNTRACED) : WUNTRACED);
    if (r == pid) {
      if (WIFSTOPPED(status)) {
        kill(pid, SIGCONT);
        continue;
      }
      result = DecodeStatus(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;  // not our child any more
    if (r == 0 && relay) {
      relay->Pump(relayFd, pidfd, pidfd >= 0 ? 1000 : 100);
    } else if (r == 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, 1000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

// In the child between fork and exec: only async-signal-safe calls.
void ResetChildSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The door ignores these for its own reasons (a dropped caller, the
  // terminal hand-over); a program it starts gets the normal behaviour.
  for (int sig : {SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Puts the given descriptors on 0, 1 and 2 (-1 keeps the door's own). The
// sources are first copied above 2 so that any overlap (In on 1, Out on 0)
// comes out right.
bool ChildIo(const int (&source)[3]) {
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = -1;
    if (source[i] >= 0) {
      moved[i] = fcntl(source[i], F_DUPFD_CLOEXEC, 3);
      if (moved[i] < 0) return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && dup2(moved[i], i) < 0) return false;
  }
  // Nothing else of the door's (logs, the serial port) goes with the program.
  close_range(3, ~0U, 0);
  return true;
}

// The door may keep its side of the connection non-blocking; the program it
// hands the connection to expects ordinary blocking descriptors. The flag
// belongs to the shared open file, so it comes back once the program ends.
class BlockingWhileRunning {
 public:
  explicit BlockingWhileRunning(const int (&fds)[3]) {
    for (int i = 0; i < 3; ++i) {
      int flags = fds[i] >= 0 ? fcntl(fds[i], F_GETFL) : -1;
      if (flags >= 0 && (flags & O_NONBLOCK) && fcntl(fds[i], F_SETFL, flags & ~O_NONBLOCK) == 0) {
        restore_[i] = {fds[i], flags};
      }
    }
  }
  ~BlockingWhileRunning() {
    for (const auto& [fd, flags] : restore_) {
      if (fd >= 0) fcntl(fd, F_SETFL, flags);
    }
  }
  BlockingWhileRunning(const BlockingWhileRunning&) = delete;
  BlockingWhileRunning& operator=(const BlockingWhileRunning&) = delete;

 private:
  std::pair<int, int> restore_[3] = {{-1, 0}, {-1, 0}, {-1, 0}};
};

// The socket pair between a relay and the program it serves: the program's
// end replaces its standard input and output, the door keeps the other.
class RelayPair {
 public:
  explicit RelayPair(ProgramRelay* relay) : relay_(relay) {
    if (!relay_) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
      RaiseSystemError(errno, 0, "connecting a program");
    }
    relay_->Begin();
  }
  ~RelayPair() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  RelayPair(const RelayPair&) = delete;
  RelayPair& operator=(const RelayPair&) = delete;

  int ChildIn(int fd) const { return relay_ ? fds_[1] : fd; }
  int DoorEnd() const { return fds_[0]; }
  // Only the program holds its end now, so its end of file reaches the relay.
  void Started() {
    if (!relay_) return;
    close(fds_[1]);
    fds_[1] = -1;
  }
  void Ended() {
    if (relay_) relay_->End(fds_[0]);
  }

 private:
  ProgramRelay* relay_;
  int fds_[2] = {-1, -1};
};

std::vector<char*> ArgvPointers(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

class SystemProcessRunner : public ProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv, const ProgramIo& io) override {
    if (argv.empty()) return -1;
    std::string path = FindOnPath(argv[0]);
    if (path.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = ArgvPointers(args);
    RelayPair relayed(io.Relay);
    const int source[3] = {relayed.ChildIn(io.In), relayed.ChildIn(io.Out), io.Err};
    BlockingWhileRunning blocking(source);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) RaiseSystemError(errno, 0, "starting " + argv[0]);
    if (pid == 0) {
      ResetChildSignals();
      if (!ChildIo(source)) _exit(126);
      execv(path.c_str(), pointers.data());
      _exit(errno == ENOENT ? 127 : 126);
    }
    relayed.Started();
    const int status = WaitForChild(pid, io.Relay, relayed.DoorEnd());
    relayed.Ended();
    return status;
  }
};

// Runs `fn` with SIGTTOU ignored, so that a process not in the terminal's
// foreground group may still hand the terminal over.
template <typename Fn>
void WithoutTtou(Fn fn) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &saved);
  fn();
  sigaction(SIGTTOU, &saved, nullptr);
}

}  // namespace

ProcessRunner& SystemRunner() {
  static SystemProcessRunner runner;
  return runner;
}

std::string FindOnPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    std::string host = HostPath(name);
    return IsExecutableFile(host) ? host : std::string();
  }
  std::string found = SearchPath(name);
  // DOS names a program with or without its extension; the Linux build of
  // the same tool has none.
  if (found.empty() && name.size() > 4) {
    std::string_view ext = name.substr(name.size() - 4);
    if (SameIgnoringCase(ext, ".EXE") || SameIgnoringCase(ext, ".COM")) {
      found = SearchPath(name.substr(0, name.size() - 4));
    }
  }
  return found;
}

int RunSysopShell(const std::string& tty) {
  const char* env = std::getenv("SHELL");
  std::string shell = env && *env ? env : "/bin/sh";

  int ttyFd = -1;
  if (!tty.empty()) {
    ttyFd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ttyFd < 0) RaiseSystemError(errno, 0, tty);
  }
  int termFd = ttyFd;
  if (termFd < 0) {
    for (int fd = 0; fd < 3 && termFd < 0; ++fd) {
      if (isatty(fd)) termFd = fd;
    }
  }
  // Job control only on the door's own controlling terminal: the shell gets
  // its own process group in the foreground, so that the sysop's Ctrl-C or
  // Ctrl-Z reaches the shell and not the door.
  bool jobControl = termFd >= 0 && getsid(0) == tcgetsid(termFd);
  pid_t doorGroup = jobControl ? tcgetpgrp(termFd) : -1;
  if (doorGroup < 0) jobControl = false;

  std::string name = shell.substr(shell.rfind('/') + 1);
  std::vector<std::string> args{name};
  std::vector<char*> pointers = ArgvPointers(args);
  const int source[3] = {ttyFd, ttyFd, ttyFd};

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    if (ttyFd >= 0) close(ttyFd);
    RaiseSystemError(err, 0, "starting " + shell);
  }
  if (pid == 0) {
    if (jobControl) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(termFd, getpid());
    }
    ResetChildSignals();
    if (!ChildIo(source)) _exit(126);
    execv(shell.c_str(), pointers.data());
    _exit(errno == ENOENT ? 127 : 126);
  }
  if (jobControl) {
    // Both sides set the group, whichever runs first.
    setpgid(pid, pid);
    WithoutTtou([&] { tcsetpgrp(termFd, pid); });
  }
  int status = WaitForChild(pid);
  if (jobControl) WithoutTtou([&] { tcsetpgrp(termFd, doorGroup); });
  if (ttyFd >= 0) close(ttyFd);
  return status;
}
