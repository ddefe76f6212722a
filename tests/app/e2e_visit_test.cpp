// Whole visits of the real door binary: a caller on a socket pair goes from the
// title screen through the menu to a Zmodem download received by lrzsz's rz,
// and comes back later to be sent straight back to the BBS.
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
#include <iostream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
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

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/e2e/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string DriverDirectory() { return fs::path(VANTREL_BINARY).parent_path() / "driver"; }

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
  ~Caller() {
    if (door_ > 0) {
      // The door and whatever it runs (the driver, sz) go together.
      kill(-door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Starts the door in `dir` with its standard input and output on the
  // connection and `path` in front of the search path.
  void Start(const std::string& dir, const std::string& path) {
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
    env.push_back("PATH=" + path + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
    env.push_back("VANTREL_CONSOLE=none");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel", cfg = "vantrel.cfg", fd = "/FD";
    char* argv[] = {name.data(), cfg.data(), fd.data(), nullptr};
    const std::string errors = dir + "/door.err";

    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      setpgid(0, 0);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(doorEnd, 0) < 0 || dup2(doorEnd, 1) < 0 ||
          dup2(err, 2) < 0) {
        _exit(126);
      }
      execve(binary.c_str(), argv, envp.data());
      _exit(127);
    }
    setpgid(door_, door_);  // both sides, whichever runs first
    close(doorEnd);
  }

  // Takes what the door has sent, waiting up to `timeoutMs`.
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
      Pump(1000);
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult WaitForText(int row, const std::string& text) {
    return WaitFor("\"" + text + "\" on row " + std::to_string(row),
                   [&](const ReferenceTerminal& t) { return t.RowText(row).find(text) != std::string::npos; });
  }

  void Send(std::string_view bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Hands the connection to `argv` (run in `dir`) until it ends; its status.
  std::optional<int> HandOver(const std::vector<std::string>& argv, const std::string& dir) {
    std::string program = FindOnPath(argv[0]);
    if (program.empty()) return std::nullopt;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const std::string errors = dir + "/../rz.err";
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(fd_, 0) < 0 || dup2(fd_, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      execv(program.c_str(), pointers.data());
      _exit(127);
    }
    std::optional<int> status = WaitForProcess(pid, Clock::now() + TransferDeadline);
    if (!status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return status;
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

  const std::string& Received() const { return received_; }
  const ReferenceTerminal& Screen() const { return screen_; }

  std::string Dump() const {
    std::string out = "caller's screen:\n";
    for (int row = 1; row <= 24; ++row) out += "|" + screen_.RowText(row) + "|\n";
    return out;
  }

 private:
  pid_t door_ = -1;
  int fd_ = -1;
  bool closed_ = false;
  ReferenceTerminal screen_;
  std::string received_;
  std::string probeTail_;
};

class VisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.Write("vantrel.cfg", Fixture("vantrel.cfg"));
    door.Write("door.sys", Fixture("door.sys"));
    door.Write("welcome.ans", Fixture("welcome.ans"));
    door.Write("VanTrel1.LST", Fixture("VanTrel1.LST"));
    door.Write("files/RULES.TXT", Fixture("RULES.TXT"));
    std::mt19937 random(20261222);
    std::string bytes(24 * 1024 + 123, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    door.Write("files/OPT.BIN", bytes);
    fs::create_directories(door / "received");
    // The sysop's driver, behind a wrapper that keeps a copy of the script
    // that runs it (the door deletes the script afterwards).
    door.Write("wrap/dsz", "#!/bin/sh\ncp upload.bat upload.seen\nexec '" + DriverDirectory() +
                               "/dsz' \"$@\"\n");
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

  // Title screen, then the introduction.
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

  // The menu; the queue editor adds optional file 1.
  ASSERT_TRUE(caller.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           t.RowText(19).find("File #10:") != std::string::npos;
  }));
  caller.Send("A");
  ASSERT_TRUE(caller.WaitFor("the queue editor", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("File Queue") != std::string::npos &&
           t.RowText(18).find("Quit") != std::string::npos;
  }));
  caller.Send("A");
  ASSERT_TRUE(caller.WaitForText(19, "Add which file?"));
  caller.Send("1");
  ASSERT_TRUE(caller.WaitFor("OPT.BIN as queue number 1", [](const ReferenceTerminal& t) {
    return Cells(t, 7, 18, 7) == "OPT.BIN" && t.RowText(19).find("Add which") == std::string::npos;
  }));
  caller.Send("Q");
  ASSERT_TRUE(caller.WaitFor("the menu with two files queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           Cells(t, 10, 63, 9) == "RULES.TXT" && Cells(t, 11, 63, 7) == "OPT.BIN";
  }));

  // Zmodem, then the download.
  caller.Send("C");
  ASSERT_TRUE(caller.WaitForText(19, " Choose One "));
  caller.Send("Z");
  ASSERT_TRUE(caller.WaitFor("the pop-up erased", [](const ReferenceTerminal& t) {
    return t.RowText(19).find("Choose One") == std::string::npos && Cells(t, 8, 63, 6) == "ZMODEM";
  }));
  caller.Send("D");
  ASSERT_TRUE(caller.WaitForText(5, " Please start your ZMODEM download NOW! "));
  const std::optional<int> rz = caller.HandOver({"rz", "-q", "-y"}, door / "received");
  ASSERT_EQ(rz, 0) << "rz did not receive the files";

  ASSERT_TRUE(caller.WaitFor("the upgrade message", [](const ReferenceTerminal& t) {
    return Cells(t, 10, 10, 50) == " Your user profile has been upgraded to Validated!" &&
           Cells(t, 11, 10, 32) == " Press enter to return to BBS..." &&
           t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  }));
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  const int lastMinute = MinuteNow();
  EXPECT_NE(caller.Received().find("Thank you for using "), std::string::npos);

  // The caller has the sysop's files, byte for byte.
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));
  EXPECT_TRUE(door.Read("files/OPT.BIN") == door.Read("received/OPT.BIN")) << "OPT.BIN differs";
  // The transfer list stays; the script is gone once it ran.
  EXPECT_TRUE(SameBytes("files\\RULES.TXT\r\nfiles\\OPT.BIN\r\n", door.Read("tmp.lst")));
  EXPECT_TRUE(SameBytes(JoinLines({"rem zmodem transfer", " if exist flag del flag", "",
                                   " DSZ port 1 sz -r @C:TMP.LST", " if errorlevel 1 goto error1",
                                   " goto end", " :error1", " copy welcome.ans flag", " :end"}),
                        door.Read("upload.seen")));
  EXPECT_FALSE(fs::exists(door / "upload.bat"));
  EXPECT_FALSE(fs::exists(door / "flag"));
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

}  // namespace
