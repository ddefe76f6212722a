// The door binary as a child process, with the caller and the sysop console
// replayed into emulators.
#include "doorprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "testsupport.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Variables through which a BBS or a sysop steers the door; the test's own
// environment must not leak into the door under test.
bool SteersTheDoor(std::string_view entry) {
  static constexpr std::string_view kNames[] = {"PCBDRIVE=", "PCBDIR=",   "PCBNODE=",
                                                "WCNODEID=", "PCBDAT=",   "IRQ=",
                                                "SBBSNODE=", "VANTREL_CONSOLE="};
  for (std::string_view name : kNames) {
    if (entry.substr(0, name.size()) == name) return true;
  }
  return entry.starts_with("VANTREL_DRIVE_") || entry.starts_with("VANTREL_COM");
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int MillisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Writes all of `bytes` to a descriptor that may be non-blocking, waiting at
// most a few seconds for room. False when the other side is gone.
bool WriteAll(int fd, std::string_view bytes, bool socket) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (!bytes.empty()) {
    ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                       : write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, std::min(1000, MillisecondsUntil(deadline))) >= 0 &&
          SteadyClock::now() < deadline)
        continue;
    }
    return false;
  }
  return true;
}

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::string Picture(const ReferenceTerminal& terminal, std::string_view title) {
  std::string out(title);
  out += " (cursor at row " + std::to_string(terminal.CursorRow()) + ", column " +
         std::to_string(terminal.CursorCol()) + ")\n";
  for (int r = 1; r <= ReferenceTerminal::Rows; ++r) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d |", r);
    out += number + terminal.RowText(r) + "|\n";
  }
  return out;
}

}  // namespace

DoorProcess::DoorProcess(Options options) : options_(std::move(options)) {
  // Unless the test asks for a terminal that reports where its cursor is,
  // the emulator's own answers are not the caller's: a fixed one is.
  callerEnd_.reports = options_.realCursorReports ? HostReports::Emulator
                       : options_.answerAnsi      ? HostReports::FixedOrigin
                                                  : HostReports::Silent;
  if (options_.binary.empty()) {
    startError_ = "no door binary named";
    return;
  }

  // The sysop console: a pseudo-terminal of 80 x 25 whose slave the door opens
  // by name. We keep a slave descriptor of our own, so the master never reads
  // a hang-up while the door has not opened it yet or has closed it again.
  consoleFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slavePath[128] = {};
  if (consoleFd_ < 0 || grantpt(consoleFd_) != 0 || unlockpt(consoleFd_) != 0 ||
      ptsname_r(consoleFd_, slavePath, sizeof slavePath) != 0) {
    startError_ = std::string("no pseudo-terminal: ") + strerror(errno);
    return;
  }
  winsize size{};
  size.ws_row = ReferenceTerminal::Rows;
  size.ws_col = ReferenceTerminal::Cols;
  ioctl(consoleFd_, TIOCSWINSZ, &size);
  consoleSlave_ = open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  consolePath_ = slavePath;

  // The caller: one end of a socket pair on the door's standard input and
  // output, as a BBS hands over a telnet connection; or a pseudo-terminal.
  int pair[2] = {-1, -1};
  char callerSlave[128] = {};
  using Line = Options::Line;
  const Line line = options_.callerLine;
  if (options_.callerOnSocket && line == Line::Socket) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      startError_ = std::string("no socket pair: ") + strerror(errno);
      return;
    }
    callerFd_ = pair[0];
    if (!options_.callerReads) {
      const int small = 4096;
      setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
  } else if (options_.callerOnSocket) {
    callerSocket_ = false;
    callerFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (callerFd_ < 0 || grantpt(callerFd_) != 0 || unlockpt(callerFd_) != 0 ||
        ptsname_r(callerFd_, callerSlave, sizeof callerSlave) != 0) {
      startError_ = std::string("no pseudo-terminal for the caller: ") + strerror(errno);
      return;
    }
    ioctl(callerFd_, TIOCSWINSZ, &size);
    if (line == Line::SerialPort) {
      portSlave_ = open(callerSlave, O_RDWR | O_NOCTTY | O_CLOEXEC);
      // As a BBS leaves its port: cooked, and hanging up when closed.
      termios port{};
      if (portSlave_ >= 0 && tcgetattr(portSlave_, &port) == 0) {
        port.c_cflag |= HUPCL;
        tcsetattr(portSlave_, TCSANOW, &port);
      }
      options_.environment.emplace_back("VANTREL_COM1", callerSlave);
      if (options_.consoleOnCallersLine) options_.environment.emplace_back("VANTREL_CONSOLE", callerSlave);
    }
  } else {
    callerOpen_ = false;
  }

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> argvText{options_.binary};
  argvText.insert(argvText.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<std::string> envText;
  const auto overridden = [&](std::string_view entry) {
    for (const auto& named : options_.environment) {
      if (entry.starts_with(named.first + "=")) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!SteersTheDoor(*e) && !overridden(*e)) envText.emplace_back(*e);
  }
  bool consoleNamed = false;
  for (const auto& entry : options_.environment) consoleNamed |= entry.first == "VANTREL_CONSOLE";
  if (options_.callerOnSocket && !consoleNamed)
    envText.push_back(std::string("VANTREL_CONSOLE=") + slavePath);
  for (const auto& [name, value] : options_.environment) envText.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& s : argvText) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string failure = "door process: cannot start " + options_.binary + "\n";

  pid_ = fork();
  if (pid_ < 0) {
    startError_ = std::string("fork failed: ") + strerror(errno);
    if (pair[1] >= 0) close(pair[1]);
    return;
  }
  if (pid_ == 0) {
    // A session of its own: the test's terminal is out of the door's reach,
    // and whatever the door starts is in its process group and goes with it.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int fd = pair[1];
    // Opened without O_NOCTTY, the console (or the caller's pseudo-terminal)
    // becomes the controlling terminal.
    if (!options_.callerOnSocket) fd = open(slavePath, O_RDWR);
    if (options_.callerOnSocket && line == Line::Pty) fd = open(callerSlave, O_RDWR);
    if (options_.callerOnSocket && line == Line::SerialPort) fd = open("/dev/null", O_RDWR);
    int errors = options_.errorsOnCallerLine ? fd : 2;
    if (!options_.errorsOnCallerLine && !options_.errorFile.empty())
      errors = open(options_.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && errors >= 0 && chdir(options_.directory.c_str()) == 0 && dup2(fd, 0) == 0 &&
        dup2(fd, 1) == 1 && dup2(errors, 2) == 2)
      execve(argv[0], argv.data(), envp.data());
    ssize_t ignored = write(2, failure.data(), failure.size());
    (void)ignored;
    _exit(127);
  }
  if (pair[1] >= 0) close(pair[1]);
  // A descriptor that becomes readable when the door ends (Linux 5.3 on).
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (callerFd_ >= 0) SetNonBlocking(callerFd_);
  SetNonBlocking(consoleFd_);
}

DoorProcess::~DoorProcess() {
  Kill();
  for (int fd : {pidFd_, callerFd_, consoleFd_, consoleSlave_, portSlave_}) {
    if (fd >= 0) close(fd);
  }
}

::testing::AssertionResult DoorProcess::Started() const {
  if (startError_.empty() && pid_ > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << startError_;
}

void DoorProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Reap(true);
}

void DoorProcess::Reap(bool block) {
  if (pid_ <= 0 || status_) return;
  // Looked at first and reaped after: while the door is a zombie its id (and
  // so its process group's) cannot be taken by anyone else.
  siginfo_t info{};
  int r;
  while ((r = waitid(P_PID, static_cast<id_t>(pid_), &info,
                     WEXITED | WNOWAIT | (block ? 0 : WNOHANG))) < 0 &&
         errno == EINTR) {
  }
  if (r != 0 || info.si_pid != pid_) return;
  // Whatever the door started is of no use without it.
  kill(-pid_, SIGKILL);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void DoorProcess::TakeCaller() {
  char buf[4096];
  for (;;) {
    ssize_t n = callerSocket_ ? recv(callerFd_, buf, sizeof buf, 0) : read(callerFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The door hung up (or the link broke): nothing more will come.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) callerOpen_ = false;
      return;
    }
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    callerBytes_.append(chunk);
    const std::string answers = callerEnd_.Take(chunk);
    if (!answers.empty()) WriteCaller(answers);
  }
}

void DoorProcess::TakeConsole() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(consoleFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) consoleOpen_ = false;
      return;
    }
    console_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    console_.TakeReplies();
  }
}

void DoorProcess::Pump(int ms) {
  pollfd fds[3];
  int count = 0;
  const bool reading = callerOpen_ && callerFd_ >= 0 && options_.callerReads;
  if (reading) fds[count++] = {callerFd_, POLLIN, 0};
  if (consoleOpen_ && consoleFd_ >= 0) fds[count++] = {consoleFd_, POLLIN, 0};
  if (pidFd_ >= 0 && !status_) fds[count++] = {pidFd_, POLLIN, 0};
  // Without a process descriptor the end of the door is seen on the next wake.
  if (poll(fds, static_cast<nfds_t>(count), std::clamp(ms, 0, 1000)) < 0 && errno != EINTR) return;
  if (reading) TakeCaller();
  if (consoleOpen_ && consoleFd_ >= 0) TakeConsole();
  Reap(false);
}

::testing::AssertionResult DoorProcess::WaitUntil(const std::function<bool()>& done,
                                                  std::string_view what, Duration timeout) {
  if (!Started()) return Started();
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    Pump(0);
    if (done()) return ::testing::AssertionSuccess();
    if (status_) {
      // The door is gone; what it wrote last is all there is.
      Pump(0);
      if (done()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the door ended with status " << *status_
                                           << " while waiting for " << what << "\n"
                                           << Screens();
    }
    if (SteadyClock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "gave up after " << timeout.count() << " ms waiting for " << what << "\n"
             << Screens();
    }
    Pump(MillisecondsUntil(deadline));
  }
}

::testing::AssertionResult DoorProcess::WaitForCallerText(std::string_view text,
                                                          Duration timeout) {
  return WaitUntil(
      [&] { return Rows(Caller(), 1, ReferenceTerminal::Rows).find(text) != std::string::npos; },
      "\"" + std::string(text) + "\" on the caller's screen", timeout);
}

::testing::AssertionResult DoorProcess::WaitForConsoleText(std::string_view text,
                                                           Duration timeout) {
  return WaitUntil(
      [&] { return Rows(console_, 1, ReferenceTerminal::Rows).find(text) != std::string::npos; },
      "\"" + std::string(text) + "\" on the sysop console", timeout);
}

::testing::AssertionResult DoorProcess::WaitForConsoleRow(int row, std::string_view text,
                                                          Duration timeout) {
  return WaitUntil([&] { return console_.RowText(row).find(text) != std::string::npos; },
                   "\"" + std::string(text) + "\" on row " + std::to_string(row) +
                       " of the sysop console",
                   timeout);
}

bool DoorProcess::WriteCaller(std::string_view bytes) const { return WriteAll(callerFd_, bytes, callerSocket_); }

void DoorProcess::SendCaller(std::string_view bytes) {
  if (callerFd_ >= 0 && !WriteCaller(bytes))
    ADD_FAILURE() << "the caller could not send " << EscapeBytes(bytes) << "\n" << Screens();
}

void DoorProcess::SendConsoleKeys(std::string_view bytes) {
  if (consoleFd_ >= 0 && !WriteAll(consoleFd_, bytes, false))
    ADD_FAILURE() << "the sysop could not type " << EscapeBytes(bytes) << "\n" << Screens();
}

void DoorProcess::CloseCallerLine() {
  Pump(0);
  if (callerFd_ >= 0) close(callerFd_);
  callerFd_ = -1;
  callerOpen_ = false;
}

void DoorProcess::SignalDoor(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> DoorProcess::WaitForExit(Duration timeout) {
  auto ended = WaitUntil([&] { return status_.has_value(); }, "the door to end", timeout);
  if (!ended) {
    ADD_FAILURE() << ended.message();
    return std::nullopt;
  }
  Pump(0);
  return status_;
}

std::string DoorProcess::Rows(const ReferenceTerminal& terminal, int first, int last) {
  std::string out;
  for (int r = first; r <= last; ++r) {
    if (r > first) out += '\n';
    out += Trimmed(terminal.RowText(r));
  }
  return out;
}

std::string DoorProcess::Screens() const {
  std::string tail = callerBytes_.substr(callerBytes_.size() - std::min<std::size_t>(callerBytes_.size(), 400));
  return Picture(callerEnd_.Screen(), "caller's screen") + Picture(console_, "sysop console") +
         "last bytes to the caller: " + EscapeBytes(tail) + "\n";
}
