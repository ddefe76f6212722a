// The one caller harness of the end-to-end tests: the test as the BBS host
// and the caller at once, with the real door binary.
//
// DoorHost starts the door on the line a host hands over (a socket on
// standard input and output or on a descriptor the drop file names, a
// loopback TCP pair, a listening socket the door connects to, a
// pseudo-terminal that is the door's controlling terminal), with the sysop
// console switched off. DoorProcess (doorprocess.h) starts it with the sysop
// console on a pseudo-terminal beside the caller, for tests of what the sysop
// sees and types. Both hand what the door sends to a CallerEnd (callerend.h),
// which speaks telnet as the caller's program or the host does, answers the
// terminal's questions and replays everything into the caller's screen.
// WalkToMenu takes either from the title screen to the main menu; DoorHost
// also runs a real receiver (lrzsz's rz) for a download.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "callerend.h"
#include "doorprocess.h"
#include "process.h"
#include "testsupport.h"
#include "vtermscreen.h"

extern char** environ;

// One host with one caller. How the door is given its line:
enum class HostLine {
  StandardSocket,   // a socket pair's end on standard input and output, as a telnet BBS hands it over
  InheritedSocket,  // a socket pair's end on a descriptor the drop file names
  LoopbackPair,     // the far end of a loopback TCP pair, as Synchronet hands it
  ListenTcp,        // a TCP port on 127.0.0.1 the door connects to (/CONNECT:<port>)
  ListenUnix,       // a UNIX socket the door connects to (/CONNECT:<path>)
  Pty,              // a pseudo-terminal, the door's controlling terminal and standard I/O
  Nothing,          // no line at all: standard input and output /dev/null
};

struct HostSetup {
  HostLine line = HostLine::InheritedSocket;
  HostSpeech speech = HostSpeech::Door;
  int doorFd = 5;                               // the descriptor DOOR32.SYS line 2 names
  std::vector<std::string> arguments{"vantrel.cfg"};
  std::vector<std::string> environment;         // "NAME=value" added
  std::string pathFront;                        // folders searched before the driver's and the test's own
};

// The host of one caller: it starts the door, carries the line and waits for
// what the caller sees. The door and whatever it started go when it goes.
class DoorHost {
  CallerEnd end_;  // first: the settings below are its own

 public:
  using Clock = std::chrono::steady_clock;
  // How long a wait for a screen or the door's end may take, and a transfer.
  static constexpr std::chrono::milliseconds StateDeadline = std::chrono::seconds(30);
  static constexpr std::chrono::milliseconds TransferDeadline = std::chrono::seconds(60);

  // `terminal`: what the caller's screen shows, code page 437 or UTF-8.
  explicit DoorHost(ReferenceTerminal::Input terminal = ReferenceTerminal::Input::Cp437) : end_(terminal) {
    Everyone().push_back(this);
  }
  DoorHost(const DoorHost&) = delete;
  DoorHost& operator=(const DoorHost&) = delete;
  ~DoorHost() {
    std::erase(Everyone(), this);
    if (door_ > 0) {
      kill(-door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    for (int fd : {fd_, listener_}) {
      if (fd >= 0) close(fd);
    }
  }

  // How the caller's terminal answers cursor-position requests: how many
  // of them (the rest go unanswered), and how late.
  int& reportsAnswered = end_.reportsAnswered;
  std::chrono::milliseconds& reportDelay = end_.reportDelay;
  // What they say.
  HostReports& reports = end_.reports;
  // The door's whole search path (unset: the setup's pathFront, the door's
  // own protocol driver, the test's own path).
  std::optional<std::string> searchPath;
  // A program that runs the door: its words, then the door's binary and
  // arguments (one that enters another machine's namespaces, say).
  std::vector<std::string> launcher;

  // Starts the door on the line `setup` describes; `first`: what the
  // caller's program sends the moment it is connected, as it is.
  void Start(const std::string& dir, const HostSetup& setup, const std::string& first = "") {
    setup_ = setup;
    // With a host that speaks telnet itself the caller's program is in
    // binary mode from the start. (Not a new peer otherwise: the caller may
    // have asked for binary in its first message already.)
    end_.speech = setup.speech;
    if (setup.speech == HostSpeech::Host) end_.Peer() = TelnetPeer(true);
    pty_ = setup.line == HostLine::Pty;
    std::vector<std::string> arguments = setup.arguments;
    int doorEnd = -1;
    switch (setup.line) {
      case HostLine::StandardSocket:
      case HostLine::InheritedSocket: {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        fd_ = pair[0];
        doorEnd = pair[1];
        break;
      }
      case HostLine::LoopbackPair: {
        const int listener = Listener(AF_INET, "");
        ASSERT_GE(listener, 0);
        sockaddr_in in{};
        socklen_t length = sizeof in;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length), 0);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&in), length), 0);
        doorEnd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(doorEnd, 0);
        break;
      }
      case HostLine::ListenTcp: {
        listener_ = Listener(AF_INET, "");
        ASSERT_GE(listener_, 0);
        sockaddr_in in{};
        socklen_t length = sizeof in;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length), 0);
        arguments.push_back("/CONNECT:" + std::to_string(ntohs(in.sin_port)));
        break;
      }
      case HostLine::ListenUnix: {
        const std::string path = dir + "/node1.sock";
        listener_ = Listener(AF_UNIX, path);
        ASSERT_GE(listener_, 0);
        arguments.push_back("/CONNECT:" + path);
        break;
      }
      case HostLine::Nothing:
        closed_ = true;
        break;
      case HostLine::Pty: {
        // (pty.h would bring termios' telnet::Echo along, which the telnet option above is.)
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        char slave[128] = {};
        ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, slave, sizeof slave) == 0);
        doorEnd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(doorEnd, 0);
        fd_ = master;
        break;
      }
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("PATH=", 0) == 0 || entry.rfind("VANTREL_", 0) == 0 || entry.rfind("SBBS", 0) == 0)
        continue;
      env.push_back(entry);
    }
    const char* oldPath = std::getenv("PATH");
    env.push_back("PATH=" + (searchPath ? *searchPath
                                        : (setup.pathFront.empty() ? "" : setup.pathFront + ":") + DriverDirectory() +
                                              ":" + (oldPath ? oldPath : "/usr/bin:/bin")));
    env.push_back("VANTREL_CONSOLE=none");
    env.insert(env.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel";
    std::vector<std::string> words = launcher;
    if (!words.empty()) words.push_back(binary);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    if (words.empty()) argv.push_back(name.data());
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string program = words.empty() ? binary : FindOnPath(words[0]);
    const std::string errors = dir + "/door.err";
    const int doorFd = setup.doorFd;
    const bool pty = pty_;
    const bool standard = setup.line == HostLine::StandardSocket;
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      setsid();
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int null = open("/dev/null", O_RDWR);
      bool placed = true;
      if (pty) {
        placed = ioctl(doorEnd, TIOCSCTTY, 0) == 0 && dup2(doorEnd, 0) == 0 && dup2(doorEnd, 1) == 1;
      } else if (standard) {
        placed = dup2(doorEnd, 0) == 0 && dup2(doorEnd, 1) == 1;
      } else {
        if (doorEnd >= 0) {
          // The copy dup2 makes stays open across exec: the door inherits it.
          // A socket that already has the number only loses its close-on-exec.
          placed = doorEnd == doorFd ? fcntl(doorEnd, F_SETFD, 0) == 0 : dup2(doorEnd, doorFd) == doorFd;
        }
        placed = placed && dup2(null, 0) == 0 && dup2(null, 1) == 1;
      }
      if (chdir(dir.c_str()) != 0 || err < 0 || null < 0 || !placed || dup2(err, 2) < 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (doorEnd >= 0) close(doorEnd);
    if (listener_ >= 0) {
      // The host waits for the door's connection, as WWIV does for 20 s.
      pollfd p{listener_, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 20000), 0) << "the door did not connect";
      fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(fd_, 0);
    }
    started_ = Clock::now();
    if (!first.empty()) {
      ASSERT_TRUE(WriteAll(first));
    }
  }

  // Time since the door was started.
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  }

  // The door's peak resident memory so far (VmHWM), in KB; 0 once it is gone.
  long PeakKb() const {
    std::ifstream status("/proc/" + std::to_string(door_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
  }

  // Sends `chunk` over and over for `duration`, as fast as the door takes
  // it; `reading`: what the door sends meanwhile is taken in (and answered),
  // else never read. `until`, when given, is looked at after each pump and
  // its first true moment noted in `seenAt`.
  void Flood(const std::string& chunk, std::chrono::milliseconds duration, bool reading,
             const std::function<bool(const ReferenceTerminal&)>& until = nullptr,
             std::optional<std::chrono::milliseconds>* seenAt = nullptr) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end && !closed_) {
      pollfd p{fd_, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (p.revents & POLLOUT) {
        const ssize_t n = pty_ ? write(fd_, chunk.data(), chunk.size())
                               : send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      }
      if (reading && (p.revents & (POLLIN | POLLHUP))) Pump(0);
      if (until && seenAt && !*seenAt && until(end_.Screen())) *seenAt = Elapsed();
    }
  }

  // Takes what the door sent, waiting up to `timeoutMs`; answers the door's
  // negotiation and the terminal's reports.
  void Pump(int timeoutMs) {
    timeoutMs = end_.WaitNoLongerThan(timeoutMs);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      TakeReports();
      return;
    }
    char buf[8192];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      closed_ = true;  // a pseudo-terminal whose door side is gone reads as an error
      return;
    }
    const std::string bytes(buf, static_cast<std::size_t>(n));
    wire_ += bytes;
    const std::string answers = end_.Take(bytes);
    if (!answers.empty()) WriteAll(answers);
  }

  // Takes what every host's door has sent, waiting up to `timeoutMs` for
  // `self`'s: the others' doors must not wait for an answer (the terminal's
  // questions) while one caller is watched.
  static void PumpEveryone(DoorHost* self, int timeoutMs) {
    std::vector<pollfd> fds;
    for (DoorHost* h : Everyone()) {
      if (h->fd_ >= 0 && !h->closed_) fds.push_back({h->fd_, POLLIN, 0});
    }
    if (fds.size() <= 1) return self->Pump(timeoutMs);
    timeoutMs = self->end_.WaitNoLongerThan(timeoutMs);
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0) {
      self->TakeReports();
      return;
    }
    for (DoorHost* h : Everyone()) {
      if (h->fd_ >= 0 && !h->closed_) h->Pump(0);
    }
  }

  // The terminal's answers that have come due meanwhile.
  void TakeReports() {
    const std::string due = end_.Reports();
    if (!due.empty()) WriteAll(due);
  }

  ::testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const ReferenceTerminal&)>& ready) {
    const auto deadline = Clock::now() + StateDeadline;
    while (!ready(end_.Screen())) {
      if (closed_ || Clock::now() >= deadline) {
        return ::testing::AssertionFailure() << (closed_ ? "the door hung up" : "timed out")
                                             << " waiting for " << what << "\n" << Dump();
      }
      PumpEveryone(this, 1000);
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult WaitForText(int row, const std::string& text) {
    return WaitFor("\"" + text + "\" on row " + std::to_string(row), [&](const ReferenceTerminal& t) {
      return t.RowText(row).find(text) != std::string::npos;
    });
  }

  // Keys as the caller types them; Enter reaches a door behind ENiGMA's
  // bridge as CR NUL.
  void Type(std::string_view keys) {
    std::string bytes(keys);
    if (setup_.speech == HostSpeech::Bridge) {
      for (std::size_t at = 0; (at = bytes.find('\r', at)) != std::string::npos; at += 2) bytes.insert(at + 1, 1, '\0');
    }
    ASSERT_TRUE(WriteAll(end_.FromCaller(bytes)));
  }

  // Runs rz in `dir` on a socket pair of its own, carrying its bytes to and
  // from the door's line the way the host and the caller's program would.
  std::optional<int> ReceiveWithRz(const std::string& dir) {
    const std::string program = FindOnPath("rz");
    if (program.empty()) return std::nullopt;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    const std::string errors = dir + "/../rz.err";
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 ||
          dup2(err, 2) < 0) {
        _exit(126);
      }
      execl(program.c_str(), "rz", "-q", "-y", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pair[1]);
    transferStart_ = wire_.size();
    const int rz = pair[0];
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = Clock::now() + TransferDeadline;
    std::optional<int> status;
    while (!status && Clock::now() < deadline) {
      pollfd fds[3] = {{fd_, POLLIN, 0}, {rz, POLLIN, 0}, {pidfd, POLLIN, 0}};
      poll(fds, 3, 1000);
      char buf[16384];
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
          const std::string bytes(buf, static_cast<std::size_t>(n));
          wire_ += bytes;
          std::string replies;
          const std::string data = end_.ToCaller(bytes, replies);
          if (!replies.empty()) WriteAll(replies);
          SendAll(rz, data);
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = recv(rz, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) WriteAll(end_.FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
      }
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    } else {
      // rz's last words.
      char buf[4096];
      for (ssize_t n; (n = recv(rz, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
        WriteAll(end_.FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
      }
    }
    transferEnd_ = wire_.size();
    if (pidfd >= 0) close(pidfd);
    close(rz);
    return status;
  }

  std::optional<int> WaitForExit(std::chrono::milliseconds within = StateDeadline) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      if (const std::optional<int> status = Ended()) {
        while (!closed_ && Clock::now() < deadline) Pump(1000);
        return status;
      }
      Pump(200);
    }
    return std::nullopt;
  }

  // As WWIV relays a pseudo-terminal: one byte per pass, after a look at
  // whether the door still runs, at about 10 KB/s as measured; the moment it
  // has ended, nothing more is read. The door's exit status.
  std::optional<int> RelayUntilExit() {
    const auto deadline = Clock::now() + StateDeadline;
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 1000);
      if (const std::optional<int> status = Ended()) return status;
      if (!(p.revents & POLLIN)) continue;
      char byte;
      if (read(fd_, &byte, 1) != 1) {
        closed_ = true;
        continue;
      }
      wire_ += byte;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      const std::string answers = end_.Take(std::string_view(&byte, 1));
      if (!answers.empty()) WriteAll(answers);
    }
    return std::nullopt;
  }

  // The caller's request for binary both ways, sent at the start.
  std::string AskForBinary() { return end_.Peer().AskForBinary(); }
  // The door's process, once it has ended: its exit status.
  std::optional<int> Ended() {
    int raw = 0;
    if (door_ > 0 && waitpid(door_, &raw, WNOHANG) == door_) {
      door_ = -1;
      ended_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return ended_;
  }
  // Takes in what the door sent until it hangs up, at most `timeout`.
  void Drain(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) Pump(200);
  }

  const TelnetPeer& Peer() const { return end_.Peer(); }
  const std::string& Wire() const { return wire_; }
  // What the door sent outside the transfer.
  std::string WireAroundTransfer() const {
    return wire_.substr(0, transferStart_) + wire_.substr(std::min(transferEnd_, wire_.size()));
  }
  std::string Dump() const {
    std::string out = "caller's screen:\n";
    for (int row = 1; row <= 24; ++row) out += "|" + end_.Screen().RowText(row) + "|\n";
    return out;
  }

  // What a hand-over to a receiver saw on the line.
  struct Transfer {
    std::optional<int> status;  // the receiver's exit status; nothing when it did not end
    std::string toReceiver;     // everything the door's side sent it
    std::string fromReceiver;   // everything it sent the door
  };

  // Hands the line as it is to `argv` (run in `dir`) until it ends. The
  // receiver is on a socket of its own, as on a caller's machine, and the
  // test carries the bytes between it and the door's line; with `lfToCrLf`
  // every LF on the way to the caller becomes CR LF, as a host's door bridge
  // does.
  Transfer HandOver(const std::vector<std::string>& argv, const std::string& dir, bool lfToCrLf = false) {
    Transfer t;
    std::string program = FindOnPath(argv[0]);
    if (program.empty()) return t;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return t;
    const std::string errors = dir + "/../rz.err";
    const pid_t pid = fork();
    if (pid < 0) return t;
    if (pid == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 ||
          dup2(err, 2) < 0) {
        _exit(126);
      }
      execv(program.c_str(), pointers.data());
      _exit(127);
    }
    close(pair[1]);
    const int receiver = pair[0];
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = Clock::now() + TransferDeadline;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
      pollfd fds[3] = {{fd_, POLLIN, 0}, {receiver, POLLIN, 0}, {pidfd, POLLIN, 0}};
      poll(fds, 3, 1000);
      char buf[16384];
      if (fds[0].revents & POLLIN) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
          std::string bytes(buf, static_cast<std::size_t>(n));
          t.toReceiver += bytes;
          if (lfToCrLf) {
            for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; at += 2) bytes.insert(at, 1, '\r');
          }
          SendRaw(receiver, bytes);
        }
      }
      // The receiver's last bytes are passed on even when it has ended since.
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(receiver, buf, sizeof buf);
        if (n > 0) {
          t.fromReceiver.append(buf, static_cast<std::size_t>(n));
          SendRaw(fd_, std::string_view(buf, static_cast<std::size_t>(n)));
        } else {
          ended = true;  // its side is closed: it has ended
        }
      }
    }
    t.status = WaitForChild(pid, Clock::now() + std::chrono::seconds(5));
    if (!t.status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (pidfd >= 0) close(pidfd);
    close(receiver);
    return t;
  }

  // True when the door still runs and holds the line after `ms` of taking
  // its output: nothing has answered the prompt it waits at.
  bool StillWaitingAfter(std::chrono::milliseconds ms) {
    const auto until = Clock::now() + ms;
    while (!closed_ && Clock::now() < until) {
      Pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    }
    return !closed_ && door_ > 0 && waitpid(door_, nullptr, WNOHANG) == 0;
  }

  bool Closed() const { return closed_; }
  // The door's process (-1 once it has ended and been reaped).
  pid_t Door() const { return door_; }
  const ReferenceTerminal& Screen() const { return end_.Screen(); }

 private:
  // Waits (in poll, at most a second at a time) until the child ends or the
  // deadline passes: its exit status, or nothing.
  static std::optional<int> WaitForChild(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> result;
    while (!result) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) break;
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, 1000);
    }
    if (pidfd >= 0) close(pidfd);
    return result;
  }

  static void SendRaw(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  static std::vector<DoorHost*>& Everyone() {
    static std::vector<DoorHost*> hosts;
    return hosts;
  }

  static int Listener(int family, const std::string& path) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* un = reinterpret_cast<sockaddr_un*>(&address);
      un->sun_family = AF_UNIX;
      std::snprintf(un->sun_path, sizeof un->sun_path, "%s", path.c_str());
      length = sizeof *un;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  bool WriteAll(std::string_view bytes) {
    if (!pty_) return SendAll(fd_, bytes);
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  HostSetup setup_;
  pid_t door_ = -1;
  int fd_ = -1, listener_ = -1;
  bool pty_ = false;
  bool closed_ = false;
  std::string wire_;
  std::size_t transferStart_ = std::string::npos, transferEnd_ = std::string::npos;
  Clock::time_point started_;
  std::optional<int> ended_;
};

// The door's prompt under a screen it waits at.
inline bool PressEnterShown(const ReferenceTerminal& t) {
  return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
}

// From the title screen through the introduction (of the door at Test BBS)
// to the main menu, the caller pressing Enter at each prompt. `title` and
// `menu`: what else the title screen and the menu must show; `menuWhat`
// names the menu in a failure.
inline ::testing::AssertionResult WalkToMenu(DoorHost& host,
                                             const std::function<bool(const ReferenceTerminal&)>& menu,
                                             const std::string& menuWhat = "the menu",
                                             const std::function<bool(const ReferenceTerminal&)>& title = nullptr) {
  auto ok = host.WaitFor("the title screen", [&](const ReferenceTerminal& t) {
    return t.RowText(1).find("VantrelX  v1.6") == 0 && (!title || title(t)) && PressEnterShown(t);
  });
  if (!ok) return ok;
  host.Type("\r");
  ok = host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  });
  if (!ok) return ok;
  host.Type("\r");
  return host.WaitFor(menuWhat, [&](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos && menu(t);
  });
}

// The same walk for a door run as a DoorProcess, with the sysop console
// beside the caller.
struct MenuWalk {
  // What row 1 of the title screen begins with (`titleAnywhere`: holds).
  std::string title = "VantrelX";
  bool titleAnywhere = false;
  // What rows 1-22 of the introduction hold.
  std::string introduction = "at Test BBS";
  // The sysop presses Enter and the console's screen is watched, as in a
  // local run; else the caller's.
  bool local = false;
  // What else must hold at the menu (rows 1-23 hold "File #10:"), and the
  // menu's name in a failure.
  std::function<bool()> menu;
  std::string menuWhat = "the menu";
};

inline ::testing::AssertionResult WalkToMenu(DoorProcess& door, const MenuWalk& walk = {}) {
  const ReferenceTerminal& screen = walk.local ? door.Console() : door.Caller();
  auto pressEnter = [&] { walk.local ? door.SendConsoleKeys("\r") : door.SendCaller("\r"); };
  auto prompt = [&] { return PressEnterShown(screen); };
  auto ok = door.WaitUntil(
      [&] {
        const std::size_t at = screen.RowText(1).find(walk.title);
        return (walk.titleAnywhere ? at != std::string::npos : at == 0) && prompt();
      },
      "the title screen");
  if (!ok) return ok;
  pressEnter();
  ok = door.WaitUntil(
      [&] { return DoorProcess::Rows(screen, 1, 22).find(walk.introduction) != std::string::npos && prompt(); },
      "the introduction");
  if (!ok) return ok;
  pressEnter();
  return door.WaitUntil(
      [&] {
        return DoorProcess::Rows(screen, 1, 23).find("File #10:") != std::string::npos && (!walk.menu || walk.menu());
      },
      walk.menuWhat);
}

