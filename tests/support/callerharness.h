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

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callerend.h"
#include "doorprocess.h"
#include "vtermscreen.h"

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
  void Start(const std::string& dir, const HostSetup& setup, const std::string& first = "");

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
             std::optional<std::chrono::milliseconds>* seenAt = nullptr);

  // Takes what the door sent, waiting up to `timeoutMs`; answers the door's
  // negotiation and the terminal's reports.
  void Pump(int timeoutMs);

  // Takes what every host's door has sent, waiting up to `timeoutMs` for
  // `self`'s: the others' doors must not wait for an answer (the terminal's
  // questions) while one caller is watched.
  static void PumpEveryone(DoorHost* self, int timeoutMs);

  // The terminal's answers that have come due meanwhile.
  void TakeReports() {
    const std::string due = end_.Reports();
    if (!due.empty()) WriteAll(due);
  }

  ::testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const ReferenceTerminal&)>& ready);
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
  std::optional<int> ReceiveWithRz(const std::string& dir);

  std::optional<int> WaitForExit(std::chrono::milliseconds within = StateDeadline);

  // As WWIV relays a pseudo-terminal: one byte per pass, after a look at
  // whether the door still runs, at about 10 KB/s as measured; the moment it
  // has ended, nothing more is read. The door's exit status.
  std::optional<int> RelayUntilExit();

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
  // Everything the door sent on the line, as sent (but for what a HandOver
  // carried to its receiver).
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
  Transfer HandOver(const std::vector<std::string>& argv, const std::string& dir, bool lfToCrLf = false);

  // True when the door still runs and holds the line after `ms` of taking
  // its output: nothing has answered the prompt it waits at.
  bool StillWaitingAfter(std::chrono::milliseconds ms);

  bool Closed() const { return closed_; }
  // The door's process (-1 once it has ended and been reaped).
  pid_t Door() const { return door_; }
  const ReferenceTerminal& Screen() const { return end_.Screen(); }

 private:
  // Waits (in poll, at most a second at a time) until the child ends or the
  // deadline passes: its exit status, or nothing.
  static std::optional<int> WaitForChild(pid_t pid, Clock::time_point deadline);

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

  static int Listener(int family, const std::string& path);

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
::testing::AssertionResult WalkToMenu(DoorHost& host, const std::function<bool(const ReferenceTerminal&)>& menu,
                                      const std::string& menuWhat = "the menu",
                                      const std::function<bool(const ReferenceTerminal&)>& title = nullptr);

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

::testing::AssertionResult WalkToMenu(DoorProcess& door, const MenuWalk& walk = {});

