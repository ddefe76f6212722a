// DOOR32.SYS visits as today's hosts make them, each host played as it was
// measured: the caller's own telnet socket handed over by descriptor (WWIV,
// Max NG), Synchronet's raw loopback relay pair, ENiGMA's pseudo-terminal
// with /FD, and the host's listening socket the door connects to (a TCP port
// or a UNIX socket). The test is the host and the caller's program at once,
// and receives a Zmodem download with lrzsz's rz of a file holding every
// byte value. Also: a DOOR32.SYS without a line is refused at once, a host
// that stops reading the moment the door ends still gets the farewell, binary
// mode is kept after a transfer for a caller who asked for it at connect, and
// callers who flood the line, answer late or never answer the terminal's
// questions.
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "userlog.h"
#include "testsupport.h"
#include "vtermscreen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds StateDeadline = std::chrono::seconds(30);
constexpr auto TransferDeadline = std::chrono::seconds(60);
// The descriptor the caller's socket has in the door, as DOOR32.SYS line 2 names it.
constexpr int DoorSocketFd = 5;

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char BINARY = 0, ECHO = 1, SGA = 3;

std::string Command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

// The host's side of telnet, written as a caller's telnet program behaves:
// it agrees to the door's echo, no go-ahead and binary mode, and in text
// mode drops the NUL the door puts after a bare CR.
class TelnetPeer {
 public:
  // `binary`: binary mode both ways from the start, as a caller's program
  // agrees it with a host that speaks telnet itself.
  explicit TelnetPeer(bool binary = false) : binaryIn_(binary), binaryOut_(binary) {}

  // The caller's data in `wire`; answers for the door go to `replies`.
  std::string Take(std::string_view wire, std::string& replies) {
    std::string data;
    for (const char ch : wire) {
      const auto b = static_cast<unsigned char>(ch);
      switch (state_) {
        case 0:
          if (b == IAC) {
            state_ = 1;
          } else if (!(b == 0 && afterCr_ && !binaryIn_)) {
            data += ch;
          }
          afterCr_ = b == '\r';
          break;
        case 1:
          state_ = 0;
          if (b == IAC) {
            data += ch;
            afterCr_ = false;
          } else if (b >= WILL && b <= DONT) {
            verb_ = b;
            state_ = 2;
          } else if (b == SB) {
            state_ = 3;
          }
          break;
        case 2:
          state_ = 0;
          commands.push_back({verb_, b});
          Answer(verb_, b, replies);
          break;
        case 3:
          if (b == IAC) state_ = 4;
          break;
        default:
          state_ = b == SE ? 0 : 3;
          break;
      }
    }
    return data;
  }

  // Keys as a telnet program sends them: 255 doubled, Enter as CR NUL
  // (CR alone in binary mode).
  std::string Give(std::string_view data) const {
    std::string out;
    for (const char ch : data) {
      out += ch;
      if (static_cast<unsigned char>(ch) == IAC) out += ch;
      if (ch == '\r' && !binaryOut_) out += '\0';
    }
    return out;
  }

  bool Saw(unsigned char verb, unsigned char option) const {
    for (const auto& c : commands) {
      if (c.first == verb && c.second == option) return true;
    }
    return false;
  }
  bool BinaryIn() const { return binaryIn_; }

  // What a caller such as SyncTERM sends at the start: binary both ways.
  std::string AskForBinary() {
    askedIn_ = askedOut_ = true;
    return Command(WILL, BINARY) + Command(DO, BINARY);
  }

  std::vector<std::pair<unsigned char, unsigned char>> commands;

 private:
  void Answer(unsigned char verb, unsigned char option, std::string& replies) {
    // The door's answers to the caller's own requests need no answer.
    if (option == BINARY && ((verb == WILL && askedIn_) || (verb == WONT && askedIn_))) {
      binaryIn_ = verb == WILL;
      askedIn_ = false;
      return;
    }
    if (option == BINARY && ((verb == DO && askedOut_) || (verb == DONT && askedOut_))) {
      binaryOut_ = verb == DO;
      askedOut_ = false;
      return;
    }
    if (verb == WILL && (option == ECHO || option == SGA || option == BINARY)) {
      if (option == BINARY) binaryIn_ = true;
      replies += Command(DO, option);
    } else if (verb == WONT && option == BINARY && binaryIn_) {
      binaryIn_ = false;
      replies += Command(DONT, option);
    } else if (verb == DO && option == BINARY && !binaryOut_) {
      binaryOut_ = true;
      replies += Command(WILL, option);
    } else if (verb == DONT && option == BINARY && binaryOut_) {
      binaryOut_ = false;
      replies += Command(WONT, option);
    } else if (verb == DO) {
      replies += Command(WONT, option);
    }
  }

  int state_ = 0;
  unsigned char verb_ = 0;
  bool afterCr_ = false;
  bool binaryIn_ = false, binaryOut_ = false;
  bool askedIn_ = false, askedOut_ = false;
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Doubles every IAC, as a host that speaks telnet to the caller does with
// the door's bytes.
std::string DoubleIac(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    out += ch;
    if (static_cast<unsigned char>(ch) == IAC) out += ch;
  }
  return out;
}

// What such a host makes of the caller's bytes for the door: IAC IAC is one
// 255, and the second byte of CR NUL or CR LF is dropped (Synchronet).
class HostTelnetInput {
 public:
  std::string Take(std::string_view wire) {
    std::string out;
    for (const char ch : wire) {
      const auto b = static_cast<unsigned char>(ch);
      if (iac_) {
        iac_ = false;
        if (b == IAC) out += ch;
        continue;
      }
      if (b == IAC) {
        iac_ = true;
        continue;
      }
      if (afterCr_ && (b == 0 || b == '\n')) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = b == '\r';
      out += ch;
    }
    return out;
  }

 private:
  bool iac_ = false, afterCr_ = false;
};

// Telnet commands (IAC and a verb) in bytes that were sent raw.
int TelnetCommandsIn(std::string_view bytes) {
  int count = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) == IAC && static_cast<unsigned char>(bytes[at + 1]) >= SB) ++count;
  }
  return count;
}

// One host with one caller. How the door is given its line:
enum class HostLine {
  InheritedSocket,  // a socket pair's end on a descriptor the drop file names
  LoopbackPair,     // the far end of a loopback TCP pair, as Synchronet hands it
  ListenTcp,        // a TCP port on 127.0.0.1 the door connects to (/CONNECT:<port>)
  ListenUnix,       // a UNIX socket the door connects to (/CONNECT:<path>)
  Pty,              // a pseudo-terminal, the door's controlling terminal and standard I/O
  Nothing,          // no line at all: standard input and output /dev/null
};
// Who speaks telnet to the caller's program:
enum class HostSpeech {
  Door,    // the door (a caller's own socket): the test answers as a telnet client
  Host,    // the host itself: it doubles 255 on the way out, undoes it on the way in
  Bridge,  // nobody: ENiGMA's door bridge, which turns every LF into CR LF
};

struct HostSetup {
  HostLine line = HostLine::InheritedSocket;
  HostSpeech speech = HostSpeech::Door;
  int doorFd = DoorSocketFd;                    // the descriptor DOOR32.SYS line 2 names
  std::vector<std::string> arguments{"vantrel.cfg"};
  std::vector<std::string> environment;         // "NAME=value" added
  std::string pathFront;                        // folders searched before the driver's and the test's own
};

class DoorHost {
 public:
  // `terminal`: what the caller's screen shows, code page 437 or UTF-8.
  explicit DoorHost(ReferenceTerminal::Input terminal = ReferenceTerminal::Input::Cp437) : screen_(terminal) {}
  ~DoorHost() {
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
  int reportsAnswered = 1 << 30;
  std::chrono::milliseconds reportDelay{0};

  // Starts the door on the line `setup` describes; `first`: what the
  // caller's program sends the moment it is connected, as it is.
  void Start(const std::string& dir, const HostSetup& setup, const std::string& first = "") {
    setup_ = setup;
    // With a host that speaks telnet itself the caller's program is in
    // binary mode from the start. (Not a new peer otherwise: the caller may
    // have asked for binary in its first message already.)
    if (setup.speech == HostSpeech::Host) peer_ = TelnetPeer(true);
    pty_ = setup.line == HostLine::Pty;
    std::vector<std::string> arguments = setup.arguments;
    int doorEnd = -1;
    switch (setup.line) {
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
        // (pty.h would bring termios' ECHO along, which the telnet option above is.)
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
    env.push_back("PATH=" + (setup.pathFront.empty() ? "" : setup.pathFront + ":") + DriverDirectory() +
                  ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
    env.push_back("VANTREL_CONSOLE=none");
    env.insert(env.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel";
    std::vector<char*> argv{name.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errors = dir + "/door.err";
    const int doorFd = setup.doorFd;
    const bool pty = pty_;
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      setsid();
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int null = open("/dev/null", O_RDWR);
      bool placed = true;
      if (pty) {
        placed = ioctl(doorEnd, TIOCSCTTY, 0) == 0 && dup2(doorEnd, 0) == 0 && dup2(doorEnd, 1) == 1;
      } else {
        if (doorEnd >= 0) {
          // The copy dup2 makes stays open across exec: the door inherits it.
          // A socket that already has the number only loses its close-on-exec.
          placed = doorEnd == doorFd ? fcntl(doorEnd, F_SETFD, 0) == 0 : dup2(doorEnd, doorFd) == doorFd;
        }
        placed = placed && dup2(null, 0) == 0 && dup2(null, 1) == 1;
      }
      if (chdir(dir.c_str()) != 0 || err < 0 || null < 0 || !placed || dup2(err, 2) < 0) _exit(126);
      execve(binary.c_str(), argv.data(), envp.data());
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
      if (until && seenAt && !*seenAt && until(screen_)) *seenAt = Elapsed();
    }
  }

  // Takes what the door sent, waiting up to `timeoutMs`; answers the door's
  // negotiation and the terminal's reports.
  void Pump(int timeoutMs) {
    if (!late_.empty()) {
      const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(late_.front().first - Clock::now());
      timeoutMs = static_cast<int>(std::clamp<long>(due.count(), 0, timeoutMs));
    }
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
    std::string replies;
    screen_.Feed(ToCaller(bytes, replies));
    if (!replies.empty()) WriteAll(replies);
    TakeReports();
  }

  // The terminal's answers to the door's questions: sent at once, later, or
  // not at all, as the test asks.
  void TakeReports() {
    const std::string reports = screen_.TakeReplies();
    for (std::size_t at = reports.find("\x1b["); at != std::string::npos; at = reports.find("\x1b[", at + 1)) {
      const std::size_t end = reports.find('R', at);
      if (end == std::string::npos) break;
      if (reportsAnswered-- > 0) late_.push_back({Clock::now() + reportDelay, reports.substr(at, end + 1 - at)});
    }
    while (!late_.empty() && late_.front().first <= Clock::now()) {
      WriteAll(FromCaller(late_.front().second));
      late_.erase(late_.begin());
    }
  }

  ::testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const ReferenceTerminal&)>& ready) {
    const auto deadline = Clock::now() + StateDeadline;
    while (!ready(screen_)) {
      if (closed_ || Clock::now() >= deadline) {
        return ::testing::AssertionFailure() << (closed_ ? "the door hung up" : "timed out")
                                             << " waiting for " << what << "\n" << Dump();
      }
      Pump(1000);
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
    ASSERT_TRUE(WriteAll(FromCaller(bytes)));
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
          const std::string data = ToCaller(bytes, replies);
          if (!replies.empty()) WriteAll(replies);
          SendAll(rz, data);
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = recv(rz, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) WriteAll(FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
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
        WriteAll(FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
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
      std::string replies;
      screen_.Feed(ToCaller(std::string_view(&byte, 1), replies));
      if (!replies.empty()) WriteAll(replies);
      TakeReports();
    }
    return std::nullopt;
  }

  // The caller's request for binary both ways, sent at the start.
  std::string AskForBinary() { return peer_.AskForBinary(); }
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

  const TelnetPeer& Peer() const { return peer_; }
  const std::string& Wire() const { return wire_; }
  // What the door sent outside the transfer.
  std::string WireAroundTransfer() const {
    return wire_.substr(0, transferStart_) + wire_.substr(std::min(transferEnd_, wire_.size()));
  }
  std::string Dump() const {
    std::string out = "caller's screen:\n";
    for (int row = 1; row <= 24; ++row) out += "|" + screen_.RowText(row) + "|\n";
    return out;
  }

 private:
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

  // The door's bytes as the caller's program gets them; answers for the door
  // go to `replies`.
  std::string ToCaller(std::string_view bytes, std::string& replies) {
    switch (setup_.speech) {
      case HostSpeech::Door: return peer_.Take(bytes, replies);
      case HostSpeech::Host: {
        std::string ignored;  // the caller's program talks telnet with the host, not the door
        return peer_.Take(DoubleIac(bytes), ignored);
      }
      case HostSpeech::Bridge: break;
    }
    std::string out;
    for (const char ch : bytes) {
      if (ch == '\n') out += '\r';
      out += ch;
    }
    return out;
  }

  // The caller's bytes as the door gets them.
  std::string FromCaller(std::string_view data) {
    switch (setup_.speech) {
      case HostSpeech::Door: return peer_.Give(data);
      case HostSpeech::Host: return hostInput_.Take(peer_.Give(data));
      case HostSpeech::Bridge: break;
    }
    return std::string(data);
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
  TelnetPeer peer_;
  HostTelnetInput hostInput_;
  ReferenceTerminal screen_;
  std::string wire_;
  std::size_t transferStart_ = std::string::npos, transferEnd_ = std::string::npos;
  Clock::time_point started_;
  std::optional<int> ended_;
  std::vector<std::pair<Clock::time_point, std::string>> late_;  // reports not yet sent
};

bool PressEnterShown(const ReferenceTerminal& t) {
  return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
}

// The door's installation for a DOOR32.SYS host, FF.BIN the required file;
// `returnToBbs`: the menu's G leaves for the BBS.
void WriteInstallation(const ScratchDir& door, bool returnToBbs = false) {
  door.Write("vantrel.cfg", std::string("DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\nValidated\r\n"
                                        "15\r\nFF.BIN\r\nN\r\nDSZ\r\n") +
                                (returnToBbs ? "Y" : "N") + "\r\nN\r\nfiles\\\r\nN\r\n");
  door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
  fs::create_directories(door / "received");
}

// Every byte value, runs of 255, and the line ends that text modes eat or
// change: CR LF, CR NUL, a lone LF, a lone CR.
std::string EveryByteFile() {
  std::string file;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) file += static_cast<char>(b);
    file += std::string(97, '\xff');
    file += std::string("\r\n\r\0\n\r\xff\r", 8);
  }
  return file;
}

// From the title screen to the menu with the required file queued.
void WalkToMenu(DoorHost& host) {
  ASSERT_TRUE(host.WaitFor("the title screen", [](const ReferenceTerminal& t) {
    return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the menu with the file queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           t.RowText(10).find("FF.BIN") != std::string::npos;
  }));
}

bool UpgradeShown(const ReferenceTerminal& t) {
  return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
}

// The door's telnet commands in the order sent, as text.
std::string Trace(const TelnetPeer& peer) {
  std::string out;
  for (const auto& [verb, option] : peer.commands) {
    static const char* const verbs[] = {"WILL", "WONT", "DO", "DONT"};
    out += std::string(out.empty() ? "" : " ") + verbs[verb - WILL] + " " +
           (option == BINARY ? "BINARY" : option == ECHO ? "ECHO" : option == SGA ? "SGA" : std::to_string(option));
  }
  return out;
}

// The door's installation for a DOOR32.SYS telnet visit: FF.BIN required,
// `minutes` left, the caller's emulation as the BBS names it (7: none the door
// knows; 1: ANSI).
std::string InstallDoor(ScratchDir& door, int minutes = 45, int emulation = 7) {
  WriteInstallation(door);
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n" + std::to_string(emulation) +
      "\r\nJohn Q Public\r\nJohnny\r\n20\r\n" + std::to_string(minutes) + "\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  door.Write("files/FF.BIN", std::string(100, 'x'));
  return door32;
}

bool TitleShown(const ReferenceTerminal& t) {
  return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
}

// The caller asked for binary both ways at connect (as SyncTERM does), or not.
class Door32TelnetVisit : public ::testing::TestWithParam<bool> {};

TEST_P(Door32TelnetVisit, ZmodemDownloadOfIacBytesArrivesWhole) {
  const bool binaryAtConnect = GetParam();
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  ScratchDir door;
  WriteInstallation(door);
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n7\r\nJohn Q Public\r\n"
      "Johnny\r\n20\r\n45\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  // IAC after IAC, and a CR before a NUL and an LF, which text mode would eat.
  std::string file(40000, '\xff');
  for (std::size_t at = 1000; at + 4 < file.size(); at += 5000) file.replace(at, 4, std::string("\r\0\r\n", 4));
  door.Write("files/FF.BIN", file);

  DoorHost host;
  host.Start(door.Path(), HostSetup{}, binaryAtConnect ? host.AskForBinary() : "");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  // The door asked to echo and to do without go-ahead, and in text mode
  // sends a bare CR as CR NUL.
  EXPECT_TRUE(host.Peer().Saw(WILL, ECHO));
  EXPECT_TRUE(host.Peer().Saw(WILL, SGA));
  EXPECT_EQ(host.Wire().find(std::string("\r\0", 2)) != std::string::npos, !binaryAtConnect);
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the menu with the file queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           t.RowText(10).find("FF.BIN") != std::string::npos;
  }));
  host.Type("D");
  ASSERT_TRUE(host.WaitForText(5, " Please start your ZMODEM download NOW! "));
  const std::optional<int> rz = host.ReceiveWithRz(door / "received");
  ASSERT_EQ(rz, 0) << "rz did not receive the file\n" << door.Read("rz.err");

  ASSERT_TRUE(host.WaitFor("the upgrade message", UpgradeShown));
  // Binary for the transfer, then the modes of before it: text mode again,
  // or binary kept for a caller who asked for it (the door only agreed).
  EXPECT_EQ(Trace(host.Peer()), binaryAtConnect ? "WILL ECHO WILL SGA DO BINARY WILL BINARY"
                                                 : "WILL ECHO WILL SGA WILL BINARY DO BINARY WONT BINARY DONT BINARY");
  EXPECT_EQ(host.Peer().BinaryIn(), binaryAtConnect);
  host.Type("\r");
  EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");

  EXPECT_TRUE(door.Read("received/FF.BIN") == file) << "FF.BIN differs";
  EXPECT_EQ(door.Read("door32.sys"), door32) << "the host never reads it back";
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
}

INSTANTIATE_TEST_SUITE_P(Callers, Door32TelnetVisit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BinaryAtConnect" : "TextAtConnect"; });

// Names and contents of the files in `dir`, TRELIS.ERR aside.
std::map<std::string, std::string> FilesBut(const ScratchDir& dir, const std::string& exception) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    const std::string name = fs::relative(e.path(), dir.Path()).string();
    if (name != exception) files[name] = e.is_regular_file() ? dir.Read(name) : "<folder>";
  }
  return files;
}

// A DOOR32.SYS that gives no line for a visit that was asked for (ENiGMA's
// 2 and -1 without /FD; /FD with nothing on standard input and output, as
// Synchronet's socket mode leaves it): refused within a second, the reason on
// standard error and in the error log, and no other file touched.
TEST(Door32NoLine, RefusedAtOnceWithTheReasonAndNoFileChanged) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string why;
  } cases[] = {
      {"without /FD", {"vantrel.cfg"}, "DOOR32.SYS line 2 is -1 and no /FD: no caller's line"},
      {"with /FD", {"vantrel.cfg", "/FD"},
       "DOOR32.SYS line 2 is -1 and /FD finds no connection on standard input and output: no caller's line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir door;
    WriteInstallation(door);
    door.Write("files/FF.BIN", "data");
    door.Write("door32.sys", "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n");
    door.Write("vantrel1.log", "Someone else\r\n");
    door.Write("door.err", "");
    const auto before = FilesBut(door, "door.err");
    const auto start = Clock::now();
    DoorHost host;
    host.Start(door.Path(), HostSetup{HostLine::Nothing, HostSpeech::Door, -1, c.arguments, {}, ""});
    if (HasFatalFailure()) return;
    EXPECT_EQ(host.WaitForExit(std::chrono::seconds(5)), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(door.Read("door.err").find(c.why), std::string::npos) << door.Read("door.err");
    EXPECT_NE(door.Read("TRELIS.ERR").find("\r\n  " + c.why + "\r\n"), std::string::npos)
        << door.Read("TRELIS.ERR");
    auto after = FilesBut(door, "door.err");
    after.erase("TRELIS.ERR");
    EXPECT_EQ(after, before);
  }
}

// A host that relays the pseudo-terminal only while the door runs (WWIV: one
// byte per pass, after a look at whether the door has ended) still gets the
// farewell: the door holds the line until it has gone.
TEST(Door32Farewell, AHostThatStopsReadingAtTheExitStillGetsIt) {
  ScratchDir door;
  WriteInstallation(door, true);
  door.Write("files/FF.BIN", "data");
  door.Write("door32.sys", "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n");
  DoorHost host;
  host.Start(door.Path(), HostSetup{HostLine::Pty, HostSpeech::Bridge, -1, {"vantrel.cfg", "/FD"}, {}, ""});
  if (HasFatalFailure()) return;
  WalkToMenu(host);
  if (HasFatalFailure()) return;
  host.Type("G");
  ASSERT_TRUE(host.WaitFor("the way back", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  EXPECT_EQ(host.RelayUntilExit(), 0);
  EXPECT_NE(host.Dump().find("Please wait while Test BBS reloads."), std::string::npos) << host.Dump();
}

// Each host as it was measured: its DOOR32.SYS bytes (LF line ends), the line
// it hands over, who speaks telnet to the caller, and the door's command line.
struct HostCase {
  const char* name;
  HostSetup setup;
  std::string door32;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class Door32HostVisit : public ::testing::TestWithParam<HostCase> {};

TEST_P(Door32HostVisit, EveryByteValueArrivesAndTheCallerIsRewarded) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const HostCase& c = GetParam();
  ScratchDir door;
  WriteInstallation(door);
  door.Write("door32.sys", c.door32);
  const std::string file = EveryByteFile();
  door.Write("files/FF.BIN", file);
  HostSetup setup = c.setup;
  for (std::string& e : setup.environment) {
    if (e.starts_with("SBBSNODE=")) e += door.Path() + "/";
  }

  DoorHost host;
  host.Start(door.Path(), setup);
  if (HasFatalFailure()) return;
  WalkToMenu(host);
  if (HasFatalFailure()) return;
  host.Type("D");
  // On a raw line the driver's first bytes may land on the message already.
  ASSERT_TRUE(host.WaitForText(5, "ZMODEM download NOW! "));
  const std::optional<int> rz = host.ReceiveWithRz(door / "received");
  ASSERT_EQ(rz, 0) << "rz did not receive the file\n" << door.Read("rz.err") << door.Read("door.err");
  ASSERT_TRUE(host.WaitFor("the upgrade message", UpgradeShown));
  host.Type("\r");
  EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");

  EXPECT_TRUE(door.Read("received/FF.BIN") == file) << "FF.BIN differs";
  EXPECT_EQ(door.Read("vantrel1.log"), FormattedName("Test Caller") + "\r\n") << "the reward";
  EXPECT_EQ(door.Read("door32.sys"), c.door32) << "the host never reads it back";
  if (c.setup.speech != HostSpeech::Door) {
    // The host speaks telnet to the caller: from the door, not one command,
    // and no byte 255 outside the transfer.
    const std::string around = host.WireAroundTransfer();
    EXPECT_EQ(TelnetCommandsIn(around), 0) << "no telnet command outside the transfer";
    EXPECT_EQ(around.find('\xff'), std::string::npos) << EscapeBytes(around.substr(0, 200));
  } else {
    EXPECT_TRUE(host.Peer().Saw(WILL, ECHO));
  }
}

const std::string WwivDoor32 = "0\n4\n38400\nWWIV 5.9.0\n2\nTest Caller\nTEST CALLER\n20\n1080\n1\n1\n";

INSTANTIATE_TEST_SUITE_P(
    Hosts, Door32HostVisit,
    ::testing::Values(
        // WWIV 5, Exec Mode "DOOR32 (Socket)": the caller's own telnet socket
        // on descriptor 4, line 1 0 on Linux, line 9 in seconds.
        HostCase{"WwivDoor32Socket", HostSetup{HostLine::InheritedSocket, HostSpeech::Door, 4, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32},
        // Max NG's xtern_door32: the caller's socket, telnet the door's.
        HostCase{"MaxNgDoor32", HostSetup{HostLine::InheritedSocket, HostSpeech::Door, 5, {"vantrel.cfg"}, {}, ""},
                 "2\n5\n38400\nMax NG 1.0\n2\nTest Caller\nTest Caller\n20\n45\n1\n1\n"},
        // Synchronet, I/O Method "Socket", Untranslated: its loopback relay
        // pair on descriptor 12, SBBSNODE set, 255 doubled by Synchronet.
        HostCase{"SynchronetSocket", HostSetup{HostLine::LoopbackPair, HostSpeech::Host, 12, {"vantrel.cfg"}, {"SBBSNODE="}, ""},
                 "2\n12\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nTest Caller\nTest Caller\n50\n56\n1\n1\n"},
        // ENiGMA½, io: stdio: a pseudo-terminal, DOOR32.SYS 2 and -1, /FD.
        HostCase{"EnigmaStdio", HostSetup{HostLine::Pty, HostSpeech::Bridge, -1, {"vantrel.cfg", "/FD"}, {}, ""},
                 "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n"},
        // WWIV's "Listen Socket Port" (%Z) and "Listen UNIX Socket": the door
        // connects; WWIV relays through its own telnet layer.
        HostCase{"WwivListenPort", HostSetup{HostLine::ListenTcp, HostSpeech::Host, -1, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32},
        HostCase{"WwivListenUnixSocket", HostSetup{HostLine::ListenUnix, HostSpeech::Host, -1, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// The telnet socket carries every byte (the door doubles IAC itself), so sz
// goes without escaping control characters unless the sysop's setting asks
// for it. A stand-in for lrzsz's sz records what the driver gave it.
TEST(Door32TelnetVisit, ZmodemEscapesOnlyWhenTheSettingSays) {
  struct Case {
    const char* name;
    const char* extraLine;
    const char* options;
  };
  for (const Case& c : {Case{"no setting", "", "-q -r"}, Case{"ESCAPE=Y", "ESCAPE=Y\r\n", "-q -e -r"}}) {
    SCOPED_TRACE(c.name);
    ScratchDir door;
    door.Write("vantrel.cfg", std::string("DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\n"
                                          "Validated\r\n15\r\nRULES.TXT\r\nN\r\nDSZ\r\nN\r\nN\r\nfiles\\\r\nN\r\n") +
                                  c.extraLine);
    door.Write("door32.sys", "2\r\n" + std::to_string(DoorSocketFd) +
                                 "\r\n115200\r\nTest BBS 1.0\r\n7\r\nJohn Q Public\r\nJohnny\r\n20\r\n45\r\n1\r\n1\r\n");
    door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
    door.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
    door.Write("stub/sz", "#!/bin/sh\nprintf '%s\\n' \"$*\" > sz.seen\n");
    ASSERT_EQ(chmod((door / "stub/sz").c_str(), 0755), 0);

    DoorHost host;
    HostSetup setup;
    setup.pathFront = door / "stub";
    host.Start(door.Path(), setup);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.WaitFor("the title screen", [](const ReferenceTerminal& t) {
      return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
    }));
    host.Type("\r");
    ASSERT_TRUE(host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
      return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
    }));
    host.Type("\r");
    ASSERT_TRUE(host.WaitFor("the menu", [](const ReferenceTerminal& t) {
      return t.RowText(4).find("Edit File Queue") != std::string::npos;
    }));
    host.Type("D");
    ASSERT_TRUE(host.WaitFor("the upgrade message", [](const ReferenceTerminal& t) {
      return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
    })) << door.Read("door.err");
    EXPECT_EQ(door.Read("sz.seen"), std::string(c.options) + " " + (door / "files/RULES.TXT") + "\n");
    host.Type("\r");
    EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");
  }
}

// What the sanitizer's allocator keeps of freed memory would count as the
// door's own; without it the peak is the door's.
const char* const PlainAllocator =
    "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0:detect_leaks=0";

// A telnet visit on the caller's own socket whose door runs with the plain
// allocator.
HostSetup PlainAllocatorSetup() {
  HostSetup setup;
  setup.environment = {PlainAllocator};
  return setup;
}

bool TitleAnywhere(const ReferenceTerminal& t) {
  for (int row = 1; row <= 24; ++row) {
    if (t.RowText(row).find("VantrelX  v1.6") != std::string::npos) return true;
  }
  return false;
}

// A caller who floods the line while either terminal probe waits: the probe
// ends by its own deadline (the flood lasts 20 seconds), and the door keeps
// no more memory than on a quiet visit. With no answer to the cursor request
// the title comes by the probe's bound (the character-set question is not
// asked); with the probe answered and the question not, 2 seconds later.
TEST(Door32Flood, EitherProbeEndsOnTimeAndKeepsLittle) {
  ScratchDir door;
  InstallDoor(door);
  long quietKb = 0;
  {
    DoorHost quiet;
    quiet.Start(door.Path(), PlainAllocatorSetup());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(quiet.WaitFor("the title screen", TitleShown));
    quiet.Drain(std::chrono::seconds(1));
    quietKb = quiet.PeakKb();
  }
  const std::string tabs(4096, '\t');  // no key anywhere in the door
  struct Case {
    const char* name;
    int reportsAnswered;
    std::chrono::milliseconds titleBy;
  };
  for (const Case& c : {Case{"flood at the terminal probe", 0, std::chrono::milliseconds(6500)},
                        Case{"flood at the character-set question", 1, std::chrono::milliseconds(8000)}}) {
    SCOPED_TRACE(c.name);
    DoorHost host;
    host.reportsAnswered = c.reportsAnswered;
    host.Start(door.Path(), PlainAllocatorSetup());
    if (HasFatalFailure()) return;
    std::optional<std::chrono::milliseconds> titleAt;
    host.Flood(tabs, std::chrono::seconds(20), true, TitleAnywhere, &titleAt);
    ASSERT_TRUE(titleAt.has_value()) << host.Dump();
    EXPECT_LE(titleAt->count(), c.titleBy.count()) << host.Dump();
    const long floodKb = host.PeakKb();
    std::cout << c.name << ": title after " << titleAt->count() << " ms; peak " << floodKb
              << " KB, quiet visit " << quietKb << " KB\n";
    EXPECT_LE(floodKb, quietKb + 1024);
  }
}

// A caller who sends nothing but telnet requests and never reads: the door
// answers each once, its memory stays flat, and the visit ends by the
// caller's time limit while the flood goes on.
TEST(Door32Flood, RequestFloodFromACallerWhoNeverReads) {
  // Two minutes left: the time runs out at the next full minute, which is
  // let be far enough for a flood of 20 seconds or more.
  while (true) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec <= 38) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ScratchDir door;
  InstallDoor(door, 2);
  DoorHost host;
  host.Start(door.Path(), PlainAllocatorSetup());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  host.Drain(std::chrono::seconds(1));
  const long before = host.PeakKb();
  std::string requests;
  for (int option = 0; option < 256; ++option) requests += Command(DO, static_cast<unsigned char>(option));
  for (int i = 0; i < 100; ++i) requests += Command(DO, ECHO) + Command(DONT, ECHO);
  long peak = before;
  const auto floodStart = Clock::now();
  while (!host.Ended() && Clock::now() - floodStart < std::chrono::seconds(75)) {
    host.Flood(requests, std::chrono::seconds(1), false);
    if (const long kb = host.PeakKb(); kb > 0) peak = kb;
  }
  const auto flooded = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - floodStart);
  host.Drain(std::chrono::seconds(5));
  for (int i = 0; i < 50 && !host.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(host.Ended().has_value()) << "the door still runs after " << flooded.count() << " s of flood";
  EXPECT_EQ(*host.Ended(), 0);
  std::cout << "flood of " << flooded.count() << " s: peak " << peak << " KB, before it " << before << " KB\n";
  EXPECT_LE(peak, before + 1024);
  EXPECT_NE(host.Wire().find("Sorry, but your time has expired!"), std::string::npos) << host.Dump();
  // One answer per option: far fewer commands than the flood sent.
  EXPECT_LT(host.Peer().commands.size(), 2u * 256u + 10u);
}

// A terminal that never answers the cursor request, for a caller the BBS
// says is ANSI: the title comes when the terminal probe's waits are over;
// the character-set question, which such a terminal would not answer either,
// is not asked.
TEST(Door32SilentTerminal, TitleComesByTheProbesBound) {
  ScratchDir door;
  InstallDoor(door, 45, 1);
  DoorHost host;
  host.reportsAnswered = 0;
  host.Start(door.Path(), HostSetup{});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  const auto titleAt = host.Elapsed();
  std::cout << "title after " << titleAt.count() << " ms\n";
  // 1 + 2 + 2 steps of 18 timer ticks, and some time for the start on a
  // busy machine; asking the question as well would add 2 seconds.
  EXPECT_LE(titleAt.count(), 4945 + 1500);
  EXPECT_EQ(host.Wire().find("\xc2\xa0"), std::string::npos) << "no character-set question";
}

// A UTF-8 caller on a slow line (every cursor report comes 3 seconds late)
// still gets UTF-8, and an Enter typed while the character-set question
// waits answers the title screen's prompt.
TEST(Door32SlowLine, Utf8CallerAnsweringAfterThreeSecondsGetsUtf8) {
  ScratchDir door;
  InstallDoor(door);
  DoorHost host(ReferenceTerminal::Input::Utf8);
  host.reportDelay = std::chrono::milliseconds(3000);
  host.Start(door.Path(), HostSetup{});
  if (HasFatalFailure()) return;
  // (Its CR goes as CR NUL in telnet text mode.)
  const std::string question = "\xc2\xa0\x1b[6n";
  ASSERT_TRUE(host.WaitFor("the character-set question",
                           [&](const ReferenceTerminal&) { return host.Wire().find(question) != std::string::npos; }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the introduction, without a second Enter", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos;
  }));
  const std::string after = host.Wire().substr(host.Wire().find(question) + question.size());
  EXPECT_NE(after.find("\xe2\x95"), std::string::npos) << "the menu's frame in UTF-8";
}

}  // namespace
