// Starting other programs: the search on PATH, the runner that forks and
// waits, and the sysop's shell on the console terminal.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dospath.h"
#include "writeback.h"
#include "hangup.h"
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
  return FindOnSearchPath(name, env ? std::string_view(env) : DefaultSearchPath);
}

// Status as DOS would see it: the exit code, or a failure for a signal.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Grace a program gets to end on its own after the caller's hang-up before
// it is killed.
constexpr int HangUpGraceMs = 300;

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Every process descended from `pid` as the kernel lists them now (children,
// their children, ...), `pid` itself not counted.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      const long id = std::strtol(e->d_name, &end, 10);
      if (id <= 0 || *end != '\0') continue;
      ProcessStat stat;
      if (ReadProcessStat(e->d_name, stat) && stat.State != 'Z') {
        parents.emplace_back(static_cast<pid_t>(id), static_cast<pid_t>(stat.Parent));
      }
    }
    closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{pid};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const auto& [child, ppid] : parents) {
      if (ppid == parent && std::find(found.begin(), found.end(), child) == found.end()) {
        found.push_back(child);
        next.push_back(child);
      }
    }
  }
  return found;
}

// Sends `sig` to the program's group and to everything it has started, also
// what has left the group (a session or group of its own).
void SignalAll(pid_t pid, const std::vector<pid_t>& started, int sig) {
  kill(-pid, sig);
  kill(pid, sig);  // also a program that leads no group
  for (pid_t p : started) kill(p, sig);
}

// Ends what the program started for good and waits (briefly: a killed process
// goes at once) until it is gone, so that nothing of it outlives the door.
void KillLeftovers(pid_t pid, const std::vector<pid_t>& started) {
  std::vector<int> watched;
#ifdef SYS_pidfd_open
  for (pid_t p : started) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
    if (fd >= 0) watched.push_back(fd);
  }
#endif
  SignalAll(pid, started, SIGKILL);
  const std::int64_t until = NowMs() + 500;
  for (int fd : watched) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, until - NowMs()))) < 0 && errno == EINTR) {
    }
    close(fd);
  }
}

// True once the caller is gone by what `watch` looks at: its line has hung
// up, or its check says so. A line seen hung up is not watched again (it
// would wake every wait at once).
bool CallerLeft(CallerWatch& watch) {
  if (watch.Gone) return true;
  if (watch.LineFd >= 0) {
    pollfd p{watch.LineFd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
      watch.LineFd = -1;
      watch.Gone = true;
    }
  }
  if (!watch.Gone && watch.CallerGone && watch.CallerGone()) watch.Gone = true;
  return watch.Gone;
}

// Longest wait while a caller is watched, so that a dropped carrier, which
// wakes no wait, is seen within half a second.
constexpr int WatchedWaitMs = 500;

// Waits for the child to end. The wait blocks in the kernel on a process
// descriptor and wakes every second; a child stopped by a terminal signal is
// continued, since nothing else would ever wake it. A relay moves the child's
// bytes meanwhile, in the same wait. With `endOnHangUp` the child leads a
// process group of its own, and a hang-up signal from the host ends that
// whole group: a protocol driver has nobody to talk to any more, and the door
// must leave while the BBS still waits for it.
// With a `watch` (the sysop's shell) the same happens when the caller is
// seen gone, and the wait wakes twice a second to look.
int WaitForChild(pid_t pid, bool endOnHangUp, ProgramRelay* relay = nullptr, int relayFd = -1,
                 CallerWatch* watch = nullptr) {
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  // Should the child be lost (SIGCHLD ignored by someone), report a failure:
  // a transfer that cannot be confirmed did not succeed.
  int result = 1;
  std::int64_t killAt = -1;
  bool killed = false;
  // What the program had started when the caller hung up: it ends too, also
  // where it is no longer in the program's group or outlives the program.
  std::vector<pid_t> started;
  bool callerLeft = false;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid) {
      if (WIFSTOPPED(status)) {
        kill(pid, SIGCONT);
        continue;
      }
      result = DecodeStatus(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;  // not our child any more
    if (r != 0) continue;
    int waitMs = watch ? WatchedWaitMs : 1000;
    if (watch && !callerLeft) callerLeft = CallerLeft(*watch);
    if ((endOnHangUp || watch) && (HangUpSignalled() || callerLeft)) {
      if (killAt < 0) {
        // What a terminal's hang-up would send, then a moment to go.
        started = Descendants(pid);
        SignalAll(pid, started, SIGHUP);
        SignalAll(pid, started, SIGCONT);
        killAt = NowMs() + HangUpGraceMs;
      } else if (!killed && NowMs() >= killAt) {
        SignalAll(pid, started, SIGKILL);
        killed = true;
      }
      waitMs = killed ? 1000 : static_cast<int>(std::max<std::int64_t>(1, killAt - NowMs()));
    }
    if (relay) {
      // The relay's wait ends with the child, and a hang-up signal cuts it short.
      relay->Pump(relayFd, pidfd, pidfd >= 0 ? waitMs : std::min(waitMs, 100));
      continue;
    }
    pollfd p[3] = {{pidfd, POLLIN, 0}, {HangUpWakeFd(), POLLIN, 0}, {watch ? watch->LineFd : -1, POLLRDHUP, 0}};
    poll(p, 3, waitMs);
    if (p[1].revents != 0) DrainHangUpWake();
  }
  // The program has ended; nothing it started may stay behind without it.
  if (killAt >= 0) KillLeftovers(pid, started);
  if (pidfd >= 0) close(pidfd);
  return result;
}

// In the child between fork and exec: only async-signal-safe calls.
void ResetChildSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The door ignores or catches these for its own reasons (a dropped caller,
  // the terminal hand-over, the host's hang-up); a program it starts gets
  // the normal behaviour.
  for (int sig : {SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGHUP, SIGTERM})
    sigaction(sig, &dfl, nullptr);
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

// The child's last step after fork: the normal signals, `source` on 0, 1 and
// 2, then the program. Should it not start, the child ends as a shell would
// (127: no such file, 126: not runnable), first saying why on its error
// output with `sayWhy`.
[[noreturn]] void ExecInChild(const std::string& path, char* const argv[], const int (&source)[3],
                              bool sayWhy = false) {
  ResetChildSignals();
  if (!ChildIo(source)) _exit(126);
  execv(path.c_str(), argv);
  const int err = errno;
  if (sayWhy) {
    const std::string said = "cannot start " + path + ": " + std::strerror(err) + "\n";
    if (write(2, said.data(), said.size()) < 0) {
    }
  }
  _exit(err == ENOENT ? 127 : 126);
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

// The door's controlling terminal when `fd` is it and the door is in its
// foreground, else -1. A program that is to use that terminal in a process
// group of its own must be its foreground for that long, or its reads and
// settings would stop it (SIGTTIN, SIGTTOU).
int OwnForegroundTerminal(int fd) {
  if (fd < 0 || !isatty(fd)) return -1;
  if (tcgetsid(fd) != getsid(0) || tcgetpgrp(fd) != getpgrp()) return -1;
  return fd;
}

class SystemProcessRunner : public ProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv, const ProgramIo& io) override {
    if (argv.empty()) return -1;
    std::string path = FindOnPath(argv[0]);
    if (path.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = ArgvPointers(args);
    // The caller is gone: nothing more runs for the visit.
    if (HangUpSignalled()) return 128 + SIGHUP;
    RelayPair relayed(io.Relay);
    const int source[3] = {relayed.ChildIn(io.In), relayed.ChildIn(io.Out), io.Err};
    BlockingWhileRunning blocking(source);
    const bool ownGroup = io.OwnGroup;
    const int terminal = ownGroup ? OwnForegroundTerminal(source[0] >= 0 ? source[0] : 0) : -1;
    const pid_t doorGroup = getpgrp();

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) RaiseSystemError(errno, 0, "starting " + argv[0]);
    if (pid == 0) {
      // A group of its own, so that a hang-up can end the program together
      // with whatever it starts (the driver runs sz).
      if (ownGroup) setpgid(0, 0);
      if (terminal >= 0) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(terminal, getpid());
      }
      // Said on the program's own error output, which reaches the sysop.
      ExecInChild(path, pointers.data(), source, true);
    }
    // Both sides set the group and the foreground, whichever runs first.
    if (ownGroup) setpgid(pid, pid);
    if (terminal >= 0) WithoutTtou([&] { tcsetpgrp(terminal, pid); });
    relayed.Started();
    const int status = WaitForChild(pid, ownGroup, io.Relay, relayed.DoorEnd());
    relayed.Ended();
    if (terminal >= 0) WithoutTtou([&] { tcsetpgrp(terminal, doorGroup); });
    return status;
  }
};

}  // namespace

ProcessRunner& SystemRunner() {
  static SystemProcessRunner runner;
  return runner;
}

std::string FindInFolder(const std::string& dir, std::string_view name) { return FindInDirectory(dir, name); }

std::string FindOnSearchPath(std::string_view name, std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string dir(path.substr(pos, end - pos));
    pos = end + 1;
    // An empty entry would mean the working directory, where the door's own
    // data lives; a DOS name there must not turn into a program.
    if (dir.empty()) continue;
    std::string found = FindInDirectory(dir, name);
    if (!found.empty()) return found;
  }
  return {};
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

namespace {

// True once the shell itself has ended (it is left to be reaped).
bool ShellEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Carries the sysop's keys from the console to the shell's terminal and its
// output back, until the shell has ended or the console is gone. Waits block
// in poll and wake at least once a second to look at the shell and the
// console's size.
// Ends early, with the shell still running, once `watch` tells that the
// caller has gone.
void RelayTerminal(int console, int master, pid_t pid, CallerWatch& watch) {
  winsize shown{};
  ioctl(master, TIOCGWINSZ, &shown);
  char buffer[4096];
  for (;;) {
    pollfd fds[4] = {{console, POLLIN, 0},
                     {master, POLLIN, 0},
                     {HangUpWakeFd(), POLLIN, 0},
                     {watch.LineFd, POLLRDHUP, 0}};
    const int ready = poll(fds, 4, WatchedWaitMs);
    if (ready < 0 && errno != EINTR) return;
    if (HangUpSignalled() || CallerLeft(watch)) return;
    // A resized console resizes the shell's terminal, which tells the shell.
    winsize size{};
    if (ioctl(console, TIOCGWINSZ, &size) == 0 &&
        (size.ws_row != shown.ws_row || size.ws_col != shown.ws_col)) {
      ioctl(master, TIOCSWINSZ, &size);
      shown = size;
    }
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      // EIO: nothing holds the shell's terminal any more.
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) return;
      if (n > 0 && !WriteAll(console, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      const ssize_t n = read(console, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
      if (n > 0 && !WriteAll(master, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      return;  // the console hung up: closing the shell's terminal hangs up the shell
    }
    if (ShellEnded(pid)) {
      // What the shell wrote last still goes to the console; a job it left
      // behind holding the terminal does not keep the sysop away.
      pollfd rest{master, POLLIN, 0};
      while (poll(&rest, 1, 0) > 0 && (rest.revents & POLLIN)) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0 || !WriteAll(console, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      }
      return;
    }
  }
}

// The shell on a pseudo-terminal of its own, in a session of its own with that
// terminal as its controlling terminal, relayed to `console`: job control
// works in it, and the sysop's Ctrl-C or Ctrl-Z goes to the shell's jobs, never
// to the console's own processes (the console stays raw meanwhile, so its
// line discipline makes no signals of the keys).
int RunRelayedShell(const std::string& shell, std::vector<char*>& argv, int console, CallerWatch& watch) {
  termios sysopModes{};
  const bool haveModes = tcgetattr(console, &sysopModes) == 0;
  winsize size{};
  const bool haveSize = ioctl(console, TIOCGWINSZ, &size) == 0;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, haveModes ? &sysopModes : nullptr,
              haveSize ? &size : nullptr) != 0) {
    RaiseSystemError(errno, 0, "a terminal for " + shell);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(master);
    close(slave);
    RaiseSystemError(err, 0, "starting " + shell);
  }
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int source[3] = {slave, slave, slave};
    ExecInChild(shell, argv.data(), source);
  }
  close(slave);

  if (haveModes) {
    termios raw = sysopModes;
    cfmakeraw(&raw);
    tcsetattr(console, TCSANOW, &raw);
  }
  RelayTerminal(console, master, pid, watch);
  if (haveModes) tcsetattr(console, TCSADRAIN, &sysopModes);
  // Closing the shell's terminal hangs up whatever still runs on it.
  close(master);
  return WaitForChild(pid, false, nullptr, -1, &watch);
}

}  // namespace

int RunSysopShell(const std::string& tty, const CallerWatch& callerWatch) {
  CallerWatch watch = callerWatch;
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
  // Any other terminal cannot become the shell's controlling terminal.
  if (!jobControl && termFd >= 0) {
    const int status = RunRelayedShell(shell, pointers, termFd, watch);
    if (ttyFd >= 0) close(ttyFd);
    return status;
  }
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
    ExecInChild(shell, pointers.data(), source);
  }
  if (jobControl) {
    // Both sides set the group, whichever runs first.
    setpgid(pid, pid);
    WithoutTtou([&] { tcsetpgrp(termFd, pid); });
  }
  // The shell is the sysop's, but a caller who hangs up meanwhile ends it:
  // the door must write the drop file back and leave before the host kills
  // it, and a shell left running would fight the door for the terminal.
  int status = WaitForChild(pid, false, nullptr, -1, &watch);
  if (jobControl) WithoutTtou([&] { tcsetpgrp(termFd, doorGroup); });
  if (ttyFd >= 0) close(ttyFd);
  return status;
}

namespace {

// A signal to the program's process group; before the child has made its
// session (a moment after fork) there is none yet, so the child alone.
void SignalGroup(pid_t pid, int sig) {
  if (kill(-pid, sig) != 0) kill(pid, sig);
}

class SystemBoundedProcessRunner : public BoundedRunner {
 public:
  BoundedRun Run(const std::vector<std::string>& argv, int outFd, const TimeBound& bound) override {
    BoundedRun run;
    if (argv.empty() || argv[0].empty()) {
      run.Problem = "no program is named";
      return run;
    }
    const std::string path = FindOnPath(argv[0]);
    if (path.empty()) {
      run.Problem = argv[0].find_first_of("/\\:") != std::string::npos
                        ? HostPath(argv[0]) + " is not a program that can be run"
                        : argv[0] + " is not on PATH";
      return run;
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
      run.Problem = std::string("/dev/null: ") + std::strerror(errno);
      return run;
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers = ArgvPointers(args);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      run.Problem = std::string("cannot start it: ") + std::strerror(errno);
      close(null);
      return run;
    }
    if (pid == 0) {
      // No controlling terminal: the caller's terminal (the host's
      // pseudo-terminal) cannot be opened as /dev/tty, and its hang-up
      // signals are the door's to handle.
      setsid();
      const int source[3] = {null, outFd, outFd};
      ExecInChild(path, pointers.data(), source);
    }
    close(null);
    run.Started = true;
    run.Status = Wait(pid, bound, run.OutOfTime);
    return run;
  }

 private:
  // Waits in the kernel for the child's end, the end of its time or a
  // hang-up signal, whichever comes first.
  static int Wait(pid_t pid, const TimeBound& bound, bool& outOfTime) {
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    const std::int64_t start = NowMs();
    std::int64_t deadline = start + bound.LimitMs;
    bool hungUp = bound.HungUp;
    if (hungUp) deadline = std::min(deadline, start + bound.HangUpMs);
    std::int64_t killAt = -1;
    bool killed = false;
    int result = 1;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        result = DecodeStatus(status);
        break;
      }
      if (r < 0 && errno != EINTR) break;
      const std::int64_t now = NowMs();
      if (!hungUp && HangUpSignalled()) {
        hungUp = true;
        deadline = std::min(deadline, now + bound.HangUpMs);
      }
      std::int64_t next = deadline;
      if (killAt < 0 && now >= deadline) {
        SignalGroup(pid, SIGTERM);
        SignalGroup(pid, SIGCONT);  // a stopped program could not end
        outOfTime = true;
        killAt = now + bound.KillGraceMs;
      } else if (killAt >= 0 && !killed && now >= killAt) {
        SignalGroup(pid, SIGKILL);
        killed = true;
      }
      if (killAt >= 0) next = killed ? now + 1000 : killAt;
      int waitMs = static_cast<int>(std::clamp<std::int64_t>(next - now, 1, 1000));
      if (pidfd < 0) waitMs = std::min(waitMs, 100);
      pollfd p[2] = {{pidfd, POLLIN, 0}, {hungUp ? -1 : HangUpWakeFd(), POLLIN, 0}};
      poll(p, 2, waitMs);
      if (p[1].revents != 0) DrainHangUpWake();
    }
    if (pidfd >= 0) close(pidfd);
    return result;
  }
};

}  // namespace

BoundedRunner& SystemBoundedRunner() {
  static SystemBoundedProcessRunner runner;
  return runner;
}

bool ReadProcessStat(const std::string& pid, ProcessStat& stat) {
  std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "re");
  if (!f) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // pid (comm) state ppid pgrp session tty_nr ...: the name may hold blanks
  // and parentheses, so the fields are counted from its last ')'.
  const char* close = std::strrchr(buf, ')');
  return close && std::sscanf(close + 1, " %c %ld %ld %ld %lu", &stat.State, &stat.Parent, &stat.Group,
                              &stat.Session, &stat.Terminal) == 5;
}
