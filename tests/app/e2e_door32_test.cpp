// A DOOR32.SYS visit as today's hosts make it: the test is the telnet host,
// hands the door its end of the caller's socket as an inherited descriptor,
// speaks telnet on it, and receives a Zmodem download with lrzsz's rz through
// a telnet-aware go-between (IAC undoubled on the way to rz, doubled on the
// way back), of a file full of 0xFF bytes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "testsupport.h"
#include "vtermscreen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto StateDeadline = std::chrono::seconds(30);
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

// The telnet host with one caller: the door runs with the caller's socket on
// descriptor 5 and nothing on its standard input and output.
class TelnetHost {
 public:
  explicit TelnetHost(ReferenceTerminal::Input terminal = ReferenceTerminal::Input::Cp437)
      : screen_(terminal) {}
  ~TelnetHost() {
    if (door_ > 0) {
      kill(-door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // How the caller's terminal answers cursor-position requests: how many
  // of them (the rest go unanswered), and how late.
  int reportsAnswered = 1 << 30;
  std::chrono::milliseconds reportDelay{0};
  // Extra environment entries for the door.
  std::vector<std::string> extraEnvironment;

  void Start(const std::string& dir, const std::string& first = "") {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fd_ = pair[0];
    const int doorEnd = pair[1];
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("PATH=", 0) == 0 || entry.rfind("VANTREL_", 0) == 0) continue;
      env.push_back(entry);
    }
    const char* oldPath = std::getenv("PATH");
    env.push_back("PATH=" + DriverDirectory() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
    env.push_back("VANTREL_CONSOLE=none");
    for (const std::string& e : extraEnvironment) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel", cfg = "vantrel.cfg";
    char* argv[] = {name.data(), cfg.data(), nullptr};
    const std::string errors = dir + "/door.err";
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      setpgid(0, 0);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int null = open("/dev/null", O_RDWR);
      // The copy dup2 makes stays open across exec: the door inherits it. A
      // socket that already has the number only loses its close-on-exec.
      const bool inherited = doorEnd == DoorSocketFd ? fcntl(doorEnd, F_SETFD, 0) == 0
                                                     : dup2(doorEnd, DoorSocketFd) == DoorSocketFd;
      if (chdir(dir.c_str()) != 0 || err < 0 || null < 0 || !inherited || dup2(null, 0) < 0 ||
          dup2(null, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      execve(binary.c_str(), argv, envp.data());
      _exit(127);
    }
    setpgid(door_, door_);
    close(doorEnd);
    started_ = Clock::now();
    if (!first.empty()) {
      ASSERT_TRUE(SendAll(fd_, first));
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
        const ssize_t n = send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    const std::string bytes(buf, static_cast<std::size_t>(n));
    wire_ += bytes;
    std::string replies;
    screen_.Feed(peer_.Take(bytes, replies));
    if (!replies.empty()) SendAll(fd_, replies);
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
      SendAll(fd_, peer_.Give(late_.front().second));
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

  void Type(std::string_view keys) { ASSERT_TRUE(SendAll(fd_, peer_.Give(keys))); }

  // Runs rz in `dir` on a socket pair of its own, carrying its bytes to and
  // from the door's socket with the telnet framing taken off and put back.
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
    const int rz = pair[0];
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = Clock::now() + TransferDeadline;
    std::optional<int> status;
    while (!status && Clock::now() < deadline) {
      pollfd fds[3] = {{fd_, POLLIN, 0}, {rz, POLLIN, 0}, {pidfd, POLLIN, 0}};
      poll(fds, 3, 1000);
      char buf[16384];
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          const std::string bytes(buf, static_cast<std::size_t>(n));
          wire_ += bytes;
          std::string replies;
          const std::string data = peer_.Take(bytes, replies);
          if (!replies.empty()) SendAll(fd_, replies);
          SendAll(rz, data);
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = recv(rz, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) SendAll(fd_, peer_.Give(std::string_view(buf, static_cast<std::size_t>(n))));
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
        SendAll(fd_, peer_.Give(std::string_view(buf, static_cast<std::size_t>(n))));
      }
    }
    if (pidfd >= 0) close(pidfd);
    close(rz);
    return status;
  }

  std::optional<int> WaitForExit() {
    const auto deadline = Clock::now() + StateDeadline;
    while (Clock::now() < deadline) {
      int raw = 0;
      if (waitpid(door_, &raw, WNOHANG) == door_) {
        door_ = -1;
        while (!closed_ && Clock::now() < deadline) Pump(1000);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      Pump(200);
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
  std::string Dump() const {
    std::string out = "caller's screen:\n";
    for (int row = 1; row <= 24; ++row) out += "|" + screen_.RowText(row) + "|\n";
    return out;
  }

 private:
  pid_t door_ = -1;
  int fd_ = -1;
  bool closed_ = false;
  TelnetPeer peer_;
  ReferenceTerminal screen_;
  std::string wire_;
  Clock::time_point started_;
  std::optional<int> ended_;
  std::vector<std::pair<Clock::time_point, std::string>> late_;  // reports not yet sent
};

bool PressEnterShown(const ReferenceTerminal& t) {
  return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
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
  door.Write("vantrel.cfg", "DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\nValidated\r\n"
                            "15\r\nFF.BIN\r\nN\r\nDSZ\r\nN\r\nN\r\nfiles\\\r\nN\r\n");
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n" + std::to_string(emulation) +
      "\r\nJohn Q Public\r\nJohnny\r\n20\r\n" + std::to_string(minutes) + "\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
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
  door.Write("vantrel.cfg", "DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\nValidated\r\n"
                            "15\r\nFF.BIN\r\nN\r\nDSZ\r\nN\r\nN\r\nfiles\\\r\nN\r\n");
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n7\r\nJohn Q Public\r\n"
      "Johnny\r\n20\r\n45\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
  // IAC after IAC, and a CR before a NUL and an LF, which text mode would eat.
  std::string file(40000, '\xff');
  for (std::size_t at = 1000; at + 4 < file.size(); at += 5000) file.replace(at, 4, std::string("\r\0\r\n", 4));
  door.Write("files/FF.BIN", file);
  fs::create_directories(door / "received");

  TelnetHost host;
  host.Start(door.Path(), binaryAtConnect ? host.AskForBinary() : "");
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

  ASSERT_TRUE(host.WaitFor("the upgrade message", [](const ReferenceTerminal& t) {
    return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos &&
           PressEnterShown(t);
  }));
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

// What the sanitizer's allocator keeps of freed memory would count as the
// door's own; without it the peak is the door's.
const char* const PlainAllocator =
    "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0:detect_leaks=0";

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
    TelnetHost quiet;
    quiet.extraEnvironment = {PlainAllocator};
    quiet.Start(door.Path());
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
    TelnetHost host;
    host.extraEnvironment = {PlainAllocator};
    host.reportsAnswered = c.reportsAnswered;
    host.Start(door.Path());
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
  TelnetHost host;
  host.extraEnvironment = {PlainAllocator};
  host.Start(door.Path());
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
  TelnetHost host;
  host.reportsAnswered = 0;
  host.Start(door.Path());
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
  TelnetHost host(ReferenceTerminal::Input::Utf8);
  host.reportDelay = std::chrono::milliseconds(3000);
  host.Start(door.Path());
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

INSTANTIATE_TEST_SUITE_P(Callers, Door32TelnetVisit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BinaryAtConnect" : "TextAtConnect"; });

}  // namespace
