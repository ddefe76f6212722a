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

#include <chrono>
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

  std::vector<std::pair<unsigned char, unsigned char>> commands;

 private:
  void Answer(unsigned char verb, unsigned char option, std::string& replies) {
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
  ~TelnetHost() {
    if (door_ > 0) {
      kill(-door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // `pathFront`: folders searched before the driver's and the test's own.
  void Start(const std::string& dir, const std::string& pathFront = "") {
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
    env.push_back("PATH=" + (pathFront.empty() ? "" : pathFront + ":") + DriverDirectory() + ":" +
                  (oldPath ? oldPath : "/usr/bin:/bin"));
    env.push_back("VANTREL_CONSOLE=none");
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
  }

  // Takes what the door sent, waiting up to `timeoutMs`; answers the door's
  // negotiation and the terminal's reports.
  void Pump(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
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
    replies += peer_.Give(screen_.TakeReplies());
    if (!replies.empty()) SendAll(fd_, replies);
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
};

bool PressEnterShown(const ReferenceTerminal& t) {
  return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
}

TEST(Door32TelnetVisit, ZmodemDownloadOfIacBytesArrivesWhole) {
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
  host.Start(door.Path());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", [](const ReferenceTerminal& t) {
    return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
  }));
  // The door asked to echo and to do without go-ahead, and sends a bare CR as CR NUL.
  EXPECT_TRUE(host.Peer().Saw(WILL, ECHO));
  EXPECT_TRUE(host.Peer().Saw(WILL, SGA));
  EXPECT_NE(host.Wire().find(std::string("\r\0", 2)), std::string::npos);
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
  EXPECT_TRUE(host.Peer().Saw(WILL, BINARY));
  EXPECT_TRUE(host.Peer().Saw(DO, BINARY));

  ASSERT_TRUE(host.WaitFor("the upgrade message", [](const ReferenceTerminal& t) {
    return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos &&
           PressEnterShown(t);
  }));
  // Back in text mode after the transfer.
  EXPECT_TRUE(host.Peer().Saw(WONT, BINARY));
  EXPECT_TRUE(host.Peer().Saw(DONT, BINARY));
  EXPECT_FALSE(host.Peer().BinaryIn());
  host.Type("\r");
  EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");

  EXPECT_TRUE(door.Read("received/FF.BIN") == file) << "FF.BIN differs";
  EXPECT_EQ(door.Read("door32.sys"), door32) << "the host never reads it back";
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
}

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

    TelnetHost host;
    host.Start(door.Path(), door / "stub");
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

}  // namespace
