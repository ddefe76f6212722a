// Whole visits of the real door binary: a caller on a socket pair goes from the
// title screen through the menu to a Zmodem download received by lrzsz's rz,
// and comes back later to be sent straight back to the BBS.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "userlog.h"
#include "testsupport.h"
#include "vtermscreen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto StateDeadline = std::chrono::seconds(30);
constexpr auto TransferDeadline = std::chrono::seconds(60);

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

int MinuteNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// The characters of `length` cells from (row, col), anything outside ASCII as "?".
std::string Cells(const ReferenceTerminal& t, int row, int col, int length) {
  std::string out;
  for (int c = col; c < col + length && c <= ReferenceTerminal::Cols; ++c) {
    const char32_t ch = t.Cell(row, c).ch;
    out += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  return out;
}

bool ScreenHas(const ReferenceTerminal& t, const std::string& text) {
  for (int row = 1; row <= 23; ++row) {
    if (t.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits (in poll, at most a second at a time) until the process ends or the
// deadline passes; whenever `watchFd` is readable, `meanwhile` runs and says
// whether to go on watching it. The exit status, or nullopt on the deadline.
std::optional<int> WaitForProcess(pid_t pid, Clock::time_point deadline,
                                  const std::function<bool()>& meanwhile = {}, int watchFd = -1) {
  const int pidfd = PidFd(pid);
  std::optional<int> result;
  while (!result) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {watchFd, POLLIN, 0}};
    poll(fds, 2, 1000);
    if (meanwhile && watchFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) && !meanwhile()) watchFd = -1;
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

// One caller at the other end of the door's connection. Everything the door
// sends goes into an independent terminal; the terminal's cursor-position
// probe is answered, so the door sees an ANSI caller.
class Caller {
 public:
  Caller() { Everyone().push_back(this); }
  ~Caller() {
    std::erase(Everyone(), this);
    if (door_ > 0) {
      // The door and whatever it runs (the driver, sz) go together.
      kill(-door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // How the door is connected to the caller: a socket, as a telnet BBS hands
  // it over, or a pseudo-terminal that is its controlling terminal, as hosts
  // that start doors with forkpty do.
  enum class Line { Socket, Pty };

  // Starts the door in `dir` with its standard input and output on the
  // connection and `path` in front of the search path (`replacePath`: as the
  // whole search path), with `extraEnv` ("NAME=value") added.
  // `launcher`, when given, runs the door: its words, then the door's
  // binary and arguments (a program that enters another machine's
  // namespaces and runs the door there).
  void Start(const std::string& dir, const std::string& path, Line line = Line::Socket,
             bool replacePath = false, const std::vector<std::string>& extraEnv = {},
             const std::vector<std::string>& launcher = {}) {
    pty_ = line == Line::Pty;
    int doorEnd = -1;
    if (pty_) {
      int master = -1;
      ASSERT_EQ(openpty(&master, &doorEnd, nullptr, nullptr, nullptr), 0);
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(doorEnd, F_SETFD, FD_CLOEXEC);
      fd_ = master;
    } else {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      fd_ = pair[0];
      doorEnd = pair[1];
    }

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("PATH=", 0) == 0 || entry.rfind("VANTREL_", 0) == 0) continue;
      env.push_back(entry);
    }
    const char* oldPath = std::getenv("PATH");
    env.push_back("PATH=" + path + (replacePath ? "" : std::string(":") + (oldPath ? oldPath : "/usr/bin:/bin")));
    env.push_back("VANTREL_CONSOLE=none");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel", cfg = "vantrel.cfg", fd = "/FD";
    std::vector<std::string> words = launcher;
    if (!launcher.empty()) words.push_back(binary);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    if (launcher.empty()) argv.push_back(name.data());
    argv.insert(argv.end(), {cfg.data(), fd.data(), nullptr});
    const std::string program = launcher.empty() ? binary : FindOnPath(launcher[0]);
    const std::string errors = dir + "/door.err";
    const bool pty = pty_;

    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      // A session of its own: on a pseudo-terminal that becomes its controlling terminal.
      setsid();
      if (pty && ioctl(doorEnd, TIOCSCTTY, 0) != 0) _exit(126);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(doorEnd, 0) < 0 || dup2(doorEnd, 1) < 0 ||
          dup2(err, 2) < 0) {
        _exit(126);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(doorEnd);
  }

  // Takes what every caller's door has sent, waiting up to `timeoutMs` for
  // `self`'s: the others' doors must not wait for an answer (the terminal
  // probe) while one caller is watched.
  static void PumpEveryone(Caller* self, int timeoutMs) {
    std::vector<pollfd> fds;
    for (Caller* c : Everyone()) {
      if (c->fd_ >= 0 && !c->closed_) fds.push_back({c->fd_, POLLIN, 0});
    }
    if (fds.size() <= 1) return self->Pump(timeoutMs);
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    for (Caller* c : Everyone()) {
      if (c->fd_ >= 0 && !c->closed_) c->Pump(0);
    }
  }

  // Takes what the door has sent, waiting up to `timeoutMs`.
  void Pump(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[8192];
    const ssize_t n = pty_ ? read(fd_, buf, sizeof buf) : recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      // A pseudo-terminal whose door side is gone reads as an error.
      closed_ = true;
      return;
    }
    const std::string bytes(buf, static_cast<std::size_t>(n));
    received_ += bytes;
    screen_.Feed(bytes);
    screen_.TakeReplies();  // the probe is answered below, the same way every time
    // A probe may arrive split over two reads.
    probeTail_ += bytes;
    for (std::size_t at; (at = probeTail_.find("\x1b[6n")) != std::string::npos;) {
      Send("\x1b[1;1R");
      probeTail_.erase(0, at + 4);
    }
    if (probeTail_.size() > 3) probeTail_.erase(0, probeTail_.size() - 3);
  }

  // Pumps until `ready` holds for the screen.
  ::testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const ReferenceTerminal&)>& ready) {
    const auto deadline = Clock::now() + StateDeadline;
    while (!ready(screen_)) {
      if (closed_ || Clock::now() >= deadline) {
        return ::testing::AssertionFailure() << (closed_ ? "the door hung up" : "timed out")
                                             << " waiting for " << what << "\n"
                                             << Dump();
      }
      PumpEveryone(this, 1000);
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult WaitForText(int row, const std::string& text) {
    return WaitFor("\"" + text + "\" on row " + std::to_string(row),
                   [&](const ReferenceTerminal& t) { return t.RowText(row).find(text) != std::string::npos; });
  }

  void Send(std::string_view bytes) {
    const ssize_t n = pty_ ? write(fd_, bytes.data(), bytes.size())
                           : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
  }

  // What a hand-over to a receiver saw on the line.
  struct Transfer {
    std::optional<int> status;  // the receiver's exit status; nothing when it did not end
    std::string toReceiver;     // everything the door's side sent it
    std::string fromReceiver;   // everything it sent the door
  };

  // Hands the connection to `argv` (run in `dir`) until it ends. The receiver
  // is on a socket of its own, as on a caller's machine, and the test carries
  // the bytes between it and the door's line; with `lfToCrLf` every LF on the
  // way to the caller becomes CR LF, as a host's door bridge does.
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
    const int pidfd = PidFd(pid);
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
          WriteAll(receiver, bytes);
        }
      }
      // The receiver's last bytes are passed on even when it has ended since.
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(receiver, buf, sizeof buf);
        if (n > 0) {
          t.fromReceiver.append(buf, static_cast<std::size_t>(n));
          WriteAll(fd_, std::string_view(buf, static_cast<std::size_t>(n)));
        } else {
          ended = true;  // its side is closed: it has ended
        }
      }
    }
    t.status = WaitForProcess(pid, Clock::now() + std::chrono::seconds(5));
    if (!t.status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (pidfd >= 0) close(pidfd);
    close(receiver);
    return t;
  }

  // Waits for the door to end, taking its output meanwhile; its exit status.
  std::optional<int> WaitForExit() {
    std::optional<int> status = WaitForProcess(
        door_, Clock::now() + StateDeadline,
        [this] {
          Pump(0);
          return !closed_;
        },
        fd_);
    if (status) {
      door_ = -1;
      // The last bytes, then the end of the connection.
      const auto deadline = Clock::now() + StateDeadline;
      while (!closed_ && Clock::now() < deadline) Pump(1000);
    }
    return status;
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

  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }
  pid_t Door() const { return door_; }
  const ReferenceTerminal& Screen() const { return screen_; }

  std::string Dump() const {
    std::string out = "caller's screen:\n";
    for (int row = 1; row <= 24; ++row) out += "|" + screen_.RowText(row) + "|\n";
    return out;
  }

 private:
  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  static std::vector<Caller*>& Everyone() {
    static std::vector<Caller*> callers;
    return callers;
  }

  pid_t door_ = -1;
  int fd_ = -1;
  bool pty_ = false;
  bool closed_ = false;
  ReferenceTerminal screen_;
  std::string received_;
  std::string probeTail_;
};

// From the title screen to the main menu.
void ToMenu(Caller& caller) {
  ASSERT_TRUE(caller.WaitFor("the title screen", [](const ReferenceTerminal& t) {
    return t.RowText(1).find("VantrelX  v1.6") == 0 && ScreenHas(t, "Welcome to the test door") &&
           t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  }));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos &&
           t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  }));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           t.RowText(19).find("File #10:") != std::string::npos;
  }));
}

// At the menu: adds the optional files numbered `numbers` to the queue.
void QueueFiles(Caller& caller, const std::string& numbers, const std::vector<std::string>& names) {
  caller.Send("A");
  ASSERT_TRUE(caller.WaitFor("the queue editor", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("File Queue") != std::string::npos && t.RowText(18).find("Quit") != std::string::npos;
  }));
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    caller.Send("A");
    ASSERT_TRUE(caller.WaitForText(19, "Add which file?"));
    caller.Send(std::string(1, numbers[k]));
    const std::string name = names[k];
    const int row = 7 + static_cast<int>(k);
    ASSERT_TRUE(caller.WaitFor(name + " in the queue", [&](const ReferenceTerminal& t) {
      return Cells(t, row, 18, static_cast<int>(name.size())) == name &&
             t.RowText(19).find("Add which") == std::string::npos;
    }));
  }
  caller.Send("Q");
  ASSERT_TRUE(caller.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos;
  }));
}

void StartDownload(Caller& caller) {
  caller.Send("D");
  ASSERT_TRUE(caller.WaitForText(5, " Please start your ZMODEM download NOW! "));
}

bool UpgradePrompt(const ReferenceTerminal& t) {
  return Cells(t, 10, 10, 50) == " Your user profile has been upgraded to Validated!" &&
         Cells(t, 11, 10, 32) == " Press enter to return to BBS..." &&
         t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
}

// At the menu: Zmodem as the protocol.
void ChooseZmodem(Caller& caller) {
  caller.Send("C");
  ASSERT_TRUE(caller.WaitForText(19, " Choose One "));
  caller.Send("Z");
  ASSERT_TRUE(caller.WaitFor("the pop-up erased", [](const ReferenceTerminal& t) {
    return t.RowText(19).find("Choose One") == std::string::npos && Cells(t, 8, 63, 6) == "ZMODEM";
  }));
}

class VisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.Write("vantrel.cfg", EndToEndFixture("vantrel.cfg"));
    door.Write("door.sys", EndToEndFixture("door.sys"));
    door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
    door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
    door.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
    std::mt19937 random(20261222);
    std::string bytes(24 * 1024 + 123, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    // Every byte value at least once, whatever the random bytes hold.
    for (int value = 0; value < 256; ++value) bytes[static_cast<std::size_t>(value)] = static_cast<char>(value);
    door.Write("files/OPT.BIN", bytes);
    fs::create_directories(door / "received");
    // The sysop's driver, behind a wrapper that keeps copies of the script
    // that runs it and of the list it names (the door deletes both
    // afterwards). The list is the word @C:folder\TMP.LST.
    door.Write("wrap/dsz",
               "#!/bin/sh\n"
               "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
               "folder=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
               "folder=${folder%/*}\n"
               "cp \"$folder/upload.bat\" upload.seen\n"
               "cp \"$folder/tmp.lst\" tmp.seen\n"
               "exec '" + DriverDirectory() + "/dsz' \"$@\"\n");
    ASSERT_EQ(chmod((door / "wrap/dsz").c_str(), 0755), 0);
    path = door / "wrap" + ":" + DriverDirectory();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "door's standard error:\n" << door.Read("door.err") << "\nrz's:\n" << door.Read("rz.err");
    }
  }

  // Line n (from 1) of the DOOR.SYS the door left.
  std::string DoorSysLine(int n) const {
    const std::vector<std::string> lines = SplitCrLf(door.Read("door.sys"));
    return n <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n - 1)] : "<missing>";
  }

  ScratchDir door;
  std::string path;
};

TEST_F(VisitTest, NewCallerDownloadsIsUpgradedAndIsSentBackNextTime) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const int firstMinute = MinuteNow();
  Caller caller;
  caller.Start(door.Path(), path);
  if (HasFatalFailure()) return;

  // The menu; the queue editor adds optional file 1.
  ToMenu(caller);
  if (HasFatalFailure()) return;
  QueueFiles(caller, "1", {"OPT.BIN"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(caller.WaitFor("the menu with two files queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           Cells(t, 10, 63, 9) == "RULES.TXT" && Cells(t, 11, 63, 7) == "OPT.BIN";
  }));

  // Zmodem, then the download.
  ChooseZmodem(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;
  const Caller::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received");
  ASSERT_EQ(rz.status, 0) << "rz did not receive the files";

  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  const int lastMinute = MinuteNow();
  EXPECT_NE(caller.Received().find("Thank you for using "), std::string::npos);

  // The caller has the sysop's files, byte for byte.
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));
  EXPECT_TRUE(door.Read("files/OPT.BIN") == door.Read("received/OPT.BIN")) << "OPT.BIN differs";
  // The list, the script and the marker were the visit's own, in a folder of
  // its own that went with the visit.
  EXPECT_TRUE(SameBytes("files\\RULES.TXT\r\nfiles\\OPT.BIN\r\n", door.Read("tmp.seen")));
  const std::vector<std::string> script = SplitCrLf(door.Read("upload.seen"));
  ASSERT_EQ(script.size(), 9u) << door.Read("upload.seen");
  const std::string folder = script[3].substr(script[3].find("@C:") + 3, script[3].rfind('\\') - script[3].find("@C:") - 3);
  EXPECT_TRUE(folder.starts_with("transfer-")) << script[3];
  EXPECT_TRUE(SameBytes(JoinLines({"rem zmodem transfer", " if exist " + folder + "\\flag del " + folder + "\\flag", "",
                                   " DSZ port 1 sz -r @C:" + folder + "\\TMP.LST", " if errorlevel 1 goto error1",
                                   " goto end", " :error1", " copy welcome.ans " + folder + "\\flag", " :end"}),
                        door.Read("upload.seen")));
  EXPECT_FALSE(fs::exists(door / folder));
  for (const char* name : {"tmp.lst", "upload.bat", "flag"}) EXPECT_FALSE(fs::exists(door / name)) << name;
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
  // 45 minutes left, 16 more for the download (15.6 configured), less the
  // minutes the visit took.
  const int minutesTaken = (lastMinute - firstMinute + 1440) % 1440;
  const int left = std::atoi(DoorSysLine(19).c_str());
  EXPECT_LE(left, 61);
  EXPECT_GE(left, 61 - minutesTaken);
  // The BBS gets the name back as it wrote it; the log has the door's form.
  EXPECT_EQ(DoorSysLine(10), "JOHN Q PUBLIC");

  // The same caller comes back: already in the log, readmission off.
  std::vector<std::string> lines = SplitCrLf(door.Read("door.sys"));
  ASSERT_GE(lines.size(), 19u);
  lines[18] = "0030";  // written back in its plain form
  door.Write("door.sys", JoinLines(lines));
  Caller again;
  again.Start(door.Path(), path);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(again.WaitFor("the refusal", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("JOHN has already taken the download! ") != std::string::npos &&
           t.RowText(5).find(" Returning to BBS. ") != std::string::npos;
  }));
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_EQ(again.Received().find("Thank you for using "), std::string::npos) << "a silent way out";
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
  const std::string back = DoorSysLine(19);
  EXPECT_NE(back, "0030") << "DOOR.SYS was not written back";
  EXPECT_LE(std::atoi(back.c_str()), 30);
  EXPECT_GE(std::atoi(back.c_str()), 30 - 2);
}

// ---- A host that reads the reward back from DOOR.SYS ------------------------

// What Synchronet takes from a 52-line DOOR.SYS after its door (with "modify
// user data" on): the level of line 15 when below 90, the flags A-Z of line
// 23, the expiration of line 25, the downloads of lines 29 and 30 and the
// time credit of line 42. Line 19 is never read.
struct HostRecord {
  int level = 0;
  std::string flags, expiration;
  int downloads = 0, downloadKToday = 0, credits = 0;
  bool operator==(const HostRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HostRecord& r) {
  return os << "level " << r.level << ", flags " << r.flags << ", expires " << r.expiration
            << ", downloads " << r.downloads << "/" << r.downloadKToday << " K, credit " << r.credits;
}

// The host's record after it read `doorSys` back over `before`.
HostRecord ReadBackAsTheHost(const std::string& doorSys, HostRecord before) {
  std::vector<std::string> lines;
  std::istringstream in(doorSys);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  lines.resize(52);
  const int level = std::atoi(lines[14].c_str());
  if (level < 90) before.level = level;
  before.flags.clear();
  for (char c : lines[22]) {
    if (c >= 'A' && c <= 'Z' && before.flags.find(c) == std::string::npos) before.flags += c;
  }
  std::sort(before.flags.begin(), before.flags.end());
  before.expiration = lines[24];
  before.downloads = std::atoi(lines[28].c_str());
  before.downloadKToday = std::atoi(lines[29].c_str());
  before.credits = std::atoi(lines[41].c_str());
  return before;
}

struct HostRewardCase {
  const char* name;
  std::vector<std::string> settings;  // lines after the designed settings
  HostRecord expected;
  std::vector<std::string> message;   // rows 10 on from column 10
  std::string panelRow22;             // the menu's row 22 from column 43
};

void PrintTo(const HostRewardCase& c, std::ostream* os) { *os << c.name; }

const HostRecord HostBefore{20, "AB", "12-31-99", 345, 120, 0};

class HostRewardTest : public VisitTest, public ::testing::WithParamInterface<HostRewardCase> {};

TEST_P(HostRewardTest, QualifyingDownloadReachesTheHostsRecord) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const HostRewardCase& c = GetParam();
  std::string config = EndToEndFixture("vantrel.cfg");
  for (const std::string& line : c.settings) config += line + "\r\n";
  door.Write("vantrel.cfg", config);
  // As Synchronet writes it for a native door: bare LF line ends, a level
  // below 90, flag set 1 on line 23.
  std::vector<std::string> lines = SplitCrLf(EndToEndFixture("door.sys"));
  lines[14] = "20";
  lines[22] = "AB";
  std::string doorSys;
  for (const std::string& l : lines) doorSys += l + "\n";
  door.Write("door.sys", doorSys);
  ASSERT_EQ(ReadBackAsTheHost(doorSys, {}), HostBefore);

  Caller caller;
  caller.Start(door.Path(), path);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Cells(caller.Screen(), 22, 43, static_cast<int>(c.panelRow22.size()) + 2),
            c.panelRow22 + "  ")
      << caller.Dump();
  ChooseZmodem(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;
  ASSERT_EQ(caller.HandOver({"rz", "-q", "-y"}, door / "received").status, 0) << "rz did not receive the file";

  ASSERT_TRUE(caller.WaitFor("the upgrade message", [&](const ReferenceTerminal& t) {
    for (std::size_t n = 0; n < c.message.size(); ++n) {
      const int row = 10 + static_cast<int>(n);
      if (Cells(t, row, 10, static_cast<int>(c.message[n].size())) != c.message[n]) return false;
    }
    return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  }));
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));

  EXPECT_EQ(ReadBackAsTheHost(door.Read("door.sys"), HostBefore), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostRewardTest,
    ::testing::Values(
        // The installation as it always was: the host's record stays as it was.
        HostRewardCase{"without_the_new_settings",
                       {},
                       HostBefore,
                       {" Your user profile has been upgraded to Validated!",
                        " Press enter to return to BBS..."},
                       ""},
        // Level 50, flag V and the 16 reward minutes (15.6 configured) as credit.
        HostRewardCase{"level_flags_and_credit",
                       {"LEVEL=50", "flags = v", "TimeCredit=Y"},
                       {50, "ABV", "12-31-99", 345, 120, 16},
                       {" Your user profile has been upgraded to Validated!",
                        " Your security level has been raised to 50!",
                        " Flags added to your account: V", " Press enter to return to BBS..."},
                       "New Security Level: 50"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The end of a transfer on the kinds of line hosts give a door ----------

// lrzsz's end-of-session frame (ZFIN at position 0), as each side sends it.
constexpr std::string_view EndOfSession = "**\x18" "B0800000000022d";

std::size_t Count(std::string_view in, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string_view::npos; at = in.find(what, at + what.size())) ++n;
  return n;
}


struct LineCase {
  const char* name;
  Caller::Line line;
  bool lfToCrLf;  // the host's bridge turns every LF to the caller into CR LF
  const char* configLine = "";   // a line after the settings (ESCAPE=)
  const char* sbbsNode = nullptr;  // SBBSNODE for the door
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TransferEndTest : public VisitTest, public ::testing::WithParamInterface<LineCase> {};

// A real Zmodem download on each kind of line: the file arrives intact, the
// session's closing exchange is complete (the receiver gets its "OO" and never
// repeats its end-of-session frame), and the prompt after the transfer waits
// for the caller's own Enter.
TEST_P(TransferEndTest, ZmodemSessionClosesAndTheFinalPromptWaitsForEnter) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const LineCase& c = GetParam();
  if (*c.configLine != '\0') door.Write("vantrel.cfg", EndToEndFixture("vantrel.cfg") + c.configLine + "\r\n");
  std::vector<std::string> extraEnv;
  if (c.sbbsNode) extraEnv.push_back(std::string("SBBSNODE=") + c.sbbsNode);
  Caller caller;
  caller.Start(door.Path(), path, c.line, false, extraEnv);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  QueueFiles(caller, "1", {"OPT.BIN"});
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;

  const Caller::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received", c.lfToCrLf);

  ASSERT_EQ(rz.status, 0) << "rz did not receive the files";
  EXPECT_EQ(Count(rz.fromReceiver, EndOfSession), 1u) << "the receiver repeated its end of session";
  const std::size_t lastEnd = rz.toReceiver.rfind(EndOfSession);
  ASSERT_NE(lastEnd, std::string::npos);
  EXPECT_NE(rz.toReceiver.find("OO", lastEnd), std::string::npos) << "no \"OO\" after the end of session";
  EXPECT_TRUE(door.Read("files/OPT.BIN") == door.Read("received/OPT.BIN")) << "OPT.BIN differs";
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));

  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  EXPECT_TRUE(caller.StillWaitingAfter(std::chrono::milliseconds(1500))) << caller.Dump();
  EXPECT_TRUE(UpgradePrompt(caller.Screen())) << caller.Dump();
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferEndTest,
                         ::testing::Values(LineCase{"socket", Caller::Line::Socket, false},
                                           LineCase{"pty", Caller::Line::Pty, false},
                                           LineCase{"pty_lf_to_crlf", Caller::Line::Pty, true},
                                           // A host the door would pass bytes to unescaped, set
                                           // to escape: every byte value arrives all the same.
                                           LineCase{"pty_lf_to_crlf_escape_setting", Caller::Line::Pty, true,
                                                    "ESCAPE=Y", "/sbbs/node1/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No DSZ anywhere on the sysop's PATH: the door runs its own driver from
// beside its binary.
TEST_F(VisitTest, DownloadsThroughTheDoorsOwnDriverWhenPathHasNone) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const std::string sysopPath = "/usr/bin:/bin";
  for (const char* folder : {"/usr/bin", "/bin"}) {
    ASSERT_TRUE(FindInFolder(folder, "dsz").empty()) << "a DSZ in " << folder << " would spoil this test";
  }
  Caller caller;
  caller.Start(door.Path(), sysopPath, Caller::Line::Socket, true);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;

  const Caller::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received");

  ASSERT_EQ(rz.status, 0) << "rz did not receive the file";
  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));
  EXPECT_FALSE(fs::exists(door / "upload.seen")) << "the sysop's wrapper is not on this PATH";
}

// The processes below `pid` now (children, theirs, ...), each with its name;
// processes that have ended (zombies) are not counted.
std::vector<std::pair<pid_t, std::string>> LiveDescendants(pid_t pid) {
  struct Proc {
    pid_t id, parent;
    std::string name;
  };
  std::vector<Proc> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent) || state == 'Z') continue;
    all.push_back({static_cast<pid_t>(std::stol(id)), static_cast<pid_t>(parent), stat.substr(open + 1, close - open - 1)});
  }
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> next{pid};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const Proc& p : all) {
      if (p.parent == parent) {
        found.emplace_back(p.id, p.name);
        next.push_back(p.id);
      }
    }
  }
  return found;
}

bool StillRuns(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The host hangs up while the driver's sz waits for the caller's receiver: the
// driver and everything it started end with the door, also a program that has
// left the driver's process group. The sz here is a stand-in that waits
// without touching the line, as sz does between two reads.
TEST_F(VisitTest, AHangUpDuringATransferLeavesNoProcessOfItBehind) {
  const struct {
    const char* what;
    const char* sz;
  } cases[] = {
      {"sz in the driver's group", "exec sleep 60\n"},
      {"sz in a session of its own", "exec setsid -w sleep 60\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    door.Write("wrap/sz", std::string("#!/bin/sh\n") + c.sz);
    ASSERT_EQ(chmod((door / "wrap/sz").c_str(), 0755), 0);
    door.Write("door.sys", EndToEndFixture("door.sys"));
    Caller caller;
    caller.Start(door.Path(), path);
    if (HasFatalFailure()) return;
    ToMenu(caller);
    if (HasFatalFailure()) return;
    StartDownload(caller);
    if (HasFatalFailure()) return;

    std::vector<std::pair<pid_t, std::string>> transfer;
    ASSERT_TRUE(caller.WaitFor("the stand-in sz to run", [&](const ReferenceTerminal&) {
      transfer = LiveDescendants(caller.Door());
      return std::any_of(transfer.begin(), transfer.end(), [](const auto& p) { return p.second == "sleep"; });
    }));
    kill(caller.Door(), SIGHUP);
    ASSERT_TRUE(caller.WaitForExit().has_value()) << "the door did not end after the hang-up";

    std::vector<std::string> left;
    for (const auto& [pid, name] : transfer) {
      if (StillRuns(pid)) left.push_back(name + " (" + std::to_string(pid) + ")");
    }
    EXPECT_TRUE(left.empty()) << "still running after the door: " << ::testing::PrintToString(left);
    for (const auto& [pid, name] : transfer) kill(pid, SIGKILL);
  }
}

// ---- Many nodes in one door folder -------------------------------------------

// Visits at once in one door folder, each with a node folder of its own (two
// of them given the same node number, as a misconfigured BBS does). Every
// driver waits until all have started, so all transfers overlap; every other
// one fails.
TEST_F(VisitTest, ManyVisitsAtOnceKeepTheirTransfersApart) {
  constexpr int Visits = 16;
  // Eight optional files: every caller queues a pair of its own.
  std::string list;
  for (int n = 1; n <= 8; ++n) {
    list += std::to_string(n) + "NF" + std::to_string(n) + ".BIN\r\n";
    door.Write("files/F" + std::to_string(n) + ".BIN", "file " + std::to_string(n));
  }
  door.Write("VanTrel1.LST", list);
  std::vector<std::string> cfg = SplitCrLf(EndToEndFixture("vantrel.cfg"));
  cfg[0] = "%PCBDIR%DOOR.SYS";
  door.Write("vantrel.cfg", JoinLines(cfg));
  fs::create_directories(door / "started");
  door.Write("stub/dsz",
             "#!/bin/sh\n"
             "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
             "list=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
             "cp \"${list%/*}/tmp.lst\" \"${PCBDIR}got.lst\"\n"
             "touch \"" + door / "started" + "/$$\"\n"
             "n=0\n"
             "while [ \"$(ls '" + door / "started" + "' | wc -l)\" -lt " + std::to_string(Visits) +
             " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
             "[ -e \"${PCBDIR}fail\" ] && exit 1\n"
             "exit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);

  struct Visit {
    std::string node, name, expectedList;
    bool fails;
    Caller caller;
  };
  std::vector<Visit> visits(Visits);
  std::set<std::string> successful;
  for (int i = 0; i < Visits; ++i) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    v.node = door / ("node" + std::to_string(i + 1)) + "/";
    v.fails = i % 2 == 1;
    const int a = 1 + i % 4, b = 5 + i / 4;
    v.name = "CALLER NUMBER" + std::string(1, static_cast<char>('A' + i));
    v.expectedList = "files\\RULES.TXT\r\nfiles\\F" + std::to_string(a) + ".BIN\r\nfiles\\F" + std::to_string(b) +
                     ".BIN\r\n";
    std::vector<std::string> drop = SplitCrLf(EndToEndFixture("door.sys"));
    drop[3] = std::to_string(i == Visits - 1 ? Visits - 1 : i + 1);  // the last two share a node number
    drop[9] = v.name;
    fs::create_directories(v.node);
    std::ofstream(v.node + "DOOR.SYS", std::ios::binary) << JoinLines(drop);
    if (v.fails) std::ofstream(v.node + "fail") << "x";
    if (!v.fails) successful.insert(FormattedName(v.name));
    v.caller.Start(door.Path(), door / "stub", Caller::Line::Socket, false, {"PCBDIR=" + v.node});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) {
    ToMenu(v.caller);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < Visits; ++i) {
    const int a = 1 + i % 4, b = 5 + i / 4;
    QueueFiles(visits[static_cast<std::size_t>(i)].caller, std::to_string(a) + std::to_string(b),
               {"F" + std::to_string(a) + ".BIN", "F" + std::to_string(b) + ".BIN"});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) v.caller.Send("D");

  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    if (v.fails) {
      ASSERT_TRUE(v.caller.WaitFor("the failure screen", [](const ReferenceTerminal& t) {
        return Cells(t, 10, 10, 53) == " Your download has failed.  Please try again later!  " &&
               t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
      }));
      v.caller.Send("\r");
      ASSERT_TRUE(v.caller.WaitFor("the menu again", [](const ReferenceTerminal& t) {
        return t.RowText(4).find("Edit File Queue") != std::string::npos;
      }));
      v.caller.Send("F");  // log off
      ASSERT_TRUE(v.caller.WaitFor("the log-off prompt", [](const ReferenceTerminal& t) {
        return ScreenHas(t, " Press enter to log off system...");
      }));
      v.caller.Send("\r");
    } else {
      ASSERT_TRUE(v.caller.WaitFor("the upgrade message", UpgradePrompt));
      v.caller.Send("\r");
    }
  }
  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.caller.WaitForExit().has_value());
    std::ifstream got(v.node + "got.lst", std::ios::binary);
    std::ostringstream bytes;
    bytes << got.rdbuf();
    EXPECT_TRUE(SameBytes(v.expectedList, bytes.str())) << "the driver did not get this caller's list";
  }
  std::set<std::string> logged;
  for (const std::string& line : SplitCrLf(door.Read("vantrel1.log"))) {
    EXPECT_TRUE(logged.insert(line).second) << line << " logged twice";
  }
  EXPECT_EQ(logged, successful);
  // Every visit took its folder with it.
  for (const auto& entry : fs::directory_iterator(door.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("transfer-")) << entry.path();
  }
}

// ---- Nodes on several machines sharing the door folder ----------------------

// A "machine" of its own: a PID and a UTS namespace (with its /proc) under
// its own host name, held by a process that sleeps in it as its first
// process. The visits of the machine are started in it through nsenter, so
// the process numbers of two machines run alike (2, 3, ...) as they may on
// two real machines or containers.
class Machine {
 public:
  explicit Machine(const std::string& hostName) {
    std::fflush(nullptr);
    holder_ = fork();
    if (holder_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("unshare", "unshare", "--pid", "--uts", "--fork", "--mount-proc", "sh", "-c",
             "echo \"$0\" > /proc/sys/kernel/hostname && exec sleep 600", hostName.c_str(), nullptr);
      _exit(127);
    }
    // The namespace's first process is unshare's child; it is there once it
    // sleeps under the new name.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && first_ <= 0) {
      std::ifstream children("/proc/" + std::to_string(holder_) + "/task/" + std::to_string(holder_) + "/children");
      pid_t child = 0;
      if (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (comm >> name && name == "sleep") first_ = child;
      }
      if (first_ <= 0) {
        if (waitpid(holder_, nullptr, WNOHANG) == holder_) {
          holder_ = -1;
          break;
        }
        poll(nullptr, 0, 20);
      }
    }
  }
  ~Machine() {
    // The end of a namespace's first process ends every process in it.
    if (first_ > 0) kill(first_, SIGKILL);
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool Up() const { return first_ > 0; }
  // The words that run a program on this machine in the folder `dir`
  // (entering a mount namespace would take it to the root).
  std::vector<std::string> Launcher(const std::string& dir) const {
    return {"nsenter", "--target", std::to_string(first_), "--pid", "--uts", "--mount", "--wd=" + dir, "--"};
  }

 private:
  pid_t holder_ = -1;
  pid_t first_ = -1;
};

// Two machines share the door folder, with two visits each, whose process
// numbers are the same on both machines; all four download at once (every
// driver waits until all have started, and only then reads its list), and
// one visit on each machine fails. No visit takes another's transfer
// folder, every driver gets its own caller's list, the user log holds
// exactly the callers whose download succeeded, every line whole.
TEST_F(VisitTest, TwoMachinesSharingTheDoorFolderKeepTheirTransfersApart) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for namespaces of its own (unshare --pid --uts --fork --mount-proc)";
  }
  if (FindOnPath("unshare").empty() || FindOnPath("nsenter").empty()) {
    GTEST_SKIP() << "needs util-linux's unshare and nsenter";
  }
  Machine machines[2] = {Machine("nodea"), Machine("nodeb")};
  if (!machines[0].Up() || !machines[1].Up()) {
    GTEST_SKIP() << "cannot make PID and UTS namespaces here (unshare --pid --uts --fork --mount-proc failed)";
  }
  constexpr int Visits = 4;
  std::string list;
  for (int n = 1; n <= Visits; ++n) {
    list += std::to_string(n) + "NF" + std::to_string(n) + ".BIN\r\n";
    door.Write("files/F" + std::to_string(n) + ".BIN", "file " + std::to_string(n));
  }
  door.Write("VanTrel1.LST", list);
  std::vector<std::string> cfg = SplitCrLf(EndToEndFixture("vantrel.cfg"));
  cfg[0] = "%PCBDIR%DOOR.SYS";
  door.Write("vantrel.cfg", JoinLines(cfg));
  fs::create_directories(door / "started");
  // Process numbers repeat across the machines: the host name tells the
  // drivers apart.
  door.Write("stub/dsz",
             "#!/bin/sh\n"
             "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
             "list=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
             "touch \"" + door / "started" + "/$(cat /proc/sys/kernel/hostname)-$$\"\n"
             "n=0\n"
             "while [ \"$(ls '" + door / "started" + "' | wc -l)\" -lt " + std::to_string(Visits) +
             " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
             "cat /proc/sys/kernel/hostname > \"${PCBDIR}machine\"\n"
             "cp \"${list%/*}/tmp.lst\" \"${PCBDIR}got.lst\" || exit 1\n"
             "[ -e \"${PCBDIR}fail\" ] && exit 1\n"
             "exit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);

  struct Visit {
    std::string node, name, expectedList, machine;
    bool fails;
    Caller caller;
  };
  std::vector<Visit> visits(Visits);
  std::set<std::string> successful;
  for (int i = 0; i < Visits; ++i) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    v.node = door / ("node" + std::to_string(i + 1)) + "/";
    v.machine = i % 2 == 0 ? "nodea" : "nodeb";
    v.fails = i >= 2;
    v.name = "CALLER NUMBER" + std::string(1, static_cast<char>('A' + i));
    v.expectedList = "files\\RULES.TXT\r\nfiles\\F" + std::to_string(i + 1) + ".BIN\r\n";
    std::vector<std::string> drop = SplitCrLf(EndToEndFixture("door.sys"));
    drop[3] = std::to_string(i + 1);
    drop[9] = v.name;
    fs::create_directories(v.node);
    std::ofstream(v.node + "DOOR.SYS", std::ios::binary) << JoinLines(drop);
    if (v.fails) std::ofstream(v.node + "fail") << "x";
    if (!v.fails) successful.insert(FormattedName(v.name));
  }
  // Machine A's visits start first, so both machines' visits have the
  // process numbers 2 and 3.
  for (int i : {0, 2, 1, 3}) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    v.caller.Start(door.Path(), door / "stub", Caller::Line::Socket, false, {"PCBDIR=" + v.node},
                   machines[i % 2].Launcher(door.Path()));
    if (HasFatalFailure()) return;
    ToMenu(v.caller);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < Visits; ++i) {
    QueueFiles(visits[static_cast<std::size_t>(i)].caller, std::to_string(i + 1), {"F" + std::to_string(i + 1) + ".BIN"});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) v.caller.Send("D");

  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    if (v.fails) {
      ASSERT_TRUE(v.caller.WaitFor("the failure screen", [](const ReferenceTerminal& t) {
        return Cells(t, 10, 10, 53) == " Your download has failed.  Please try again later!  " &&
               t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
      }));
      v.caller.Send("\r");
      ASSERT_TRUE(v.caller.WaitFor("the menu again", [](const ReferenceTerminal& t) {
        return t.RowText(4).find("Edit File Queue") != std::string::npos;
      }));
      v.caller.Send("F");
      ASSERT_TRUE(v.caller.WaitFor("the log-off prompt", [](const ReferenceTerminal& t) {
        return ScreenHas(t, " Press enter to log off system...");
      }));
      v.caller.Send("\r");
    } else {
      ASSERT_TRUE(v.caller.WaitFor("the upgrade message", UpgradePrompt));
      v.caller.Send("\r");
    }
  }
  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.caller.WaitForExit().has_value());
    EXPECT_EQ(door.Read(v.node.substr(door.Path().size() + 1) + "machine"), v.machine + "\n")
        << "the driver ran on another machine";
    EXPECT_TRUE(SameBytes(v.expectedList, door.Read(v.node.substr(door.Path().size() + 1) + "got.lst")))
        << "the driver did not get this caller's list";
    // The write-back left nothing of its own beside the drop file.
    for (const auto& entry : fs::directory_iterator(v.node)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".DOOR.SYS.new")) << entry.path();
    }
  }
  // Two drivers of each machine, with the same process numbers on both.
  std::set<std::string> started;
  for (const auto& entry : fs::directory_iterator(door / "started")) started.insert(entry.path().filename());
  EXPECT_EQ(started.size(), static_cast<std::size_t>(Visits));
  const std::string log = door.Read("vantrel1.log");
  EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << "a torn last line";
  std::set<std::string> logged;
  for (const std::string& line : SplitCrLf(log)) {
    EXPECT_TRUE(logged.insert(line).second) << line << " logged twice";
  }
  EXPECT_EQ(logged, successful);
  for (const auto& entry : fs::directory_iterator(door.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("transfer-")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(door / "TRELIS.ERR")) << door.Read("TRELIS.ERR");
}

// ---- Another program holding the user log's lock ----------------------------

// Another process holds the user log's record lock (as a node that hangs
// while it writes would) when the caller's download has succeeded: the door
// waits for it. Let go within the bound, the caller is logged and returned to
// the BBS; held past the bound (five seconds), the door ends through the
// error report, the log and the drop file as they were.
TEST_F(VisitTest, DoorWaitsForTheUserLogsLockAndGivesUpPastTheBound) {
  door.Write("stub/dsz", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);
  const std::string drop = door.Read("door.sys");
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go after a second and a half" : "held on");
    door.Write("door.sys", drop);
    door.Write("vantrel1.log", "Someone Else\r\n");
    const std::string before = door.Read("vantrel1.log");
    Caller caller;
    caller.Start(door.Path(), door / "stub");
    if (HasFatalFailure()) return;
    ToMenu(caller);
    if (HasFatalFailure()) return;

    // The holder takes the lock once the gate has read the log, and keeps it
    // until told.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      close(release[1]);
      const int fd = open((door / "vantrel1.log").c_str(), O_WRONLY | O_APPEND);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1) << "the holder got no lock";
    close(ready[0]);

    caller.Send("D");
    const auto sent = Clock::now();
    if (letGo) {
      EXPECT_TRUE(caller.StillWaitingAfter(std::chrono::milliseconds(1500)));
      EXPECT_FALSE(UpgradePrompt(caller.Screen())) << "the door did not wait for the lock";
      close(release[1]);
      ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
      caller.Send("\r");
      EXPECT_EQ(caller.WaitForExit(), 0);
      EXPECT_EQ(door.Read("vantrel1.log"), before + "John Q public\r\n");
      EXPECT_NE(door.Read("door.sys"), drop) << "the drop file was not written back";
    } else {
      EXPECT_EQ(caller.WaitForExit(), 0);
      const auto took = Clock::now() - sent;
      EXPECT_GE(took, std::chrono::milliseconds(4800));
      EXPECT_LT(took, std::chrono::milliseconds(12000)) << "the door waited far past its bound";
      close(release[1]);
      EXPECT_FALSE(UpgradePrompt(caller.Screen()));
      EXPECT_EQ(door.Read("vantrel1.log"), before);
      // The reward reached the BBS before the log was tried (a caller the
      // log names is never left without it); the error path writes nothing
      // more. Only line 19, the minutes left, differs: more than before.
      const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t end = text.find("\r\n", at);
          out.push_back(text.substr(at, end - at));
          at = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
      };
      std::vector<std::string> written = lines(door.Read("door.sys")), old = lines(drop);
      ASSERT_EQ(written.size(), old.size());
      EXPECT_GT(std::stoi(written[18]), std::stoi(old[18])) << "the reward is written before the user log";
      written[18] = old[18];
      EXPECT_EQ(written, old);
      const std::string errors = door.Read("TRELIS.ERR");
      EXPECT_NE(errors.find("ERROR #  70 "), std::string::npos) << errors;
      EXPECT_NE(errors.find("locked by another node for more than 5 seconds"), std::string::npos) << errors;
    }
    waitpid(holder, nullptr, 0);
  }
}

}  // namespace
