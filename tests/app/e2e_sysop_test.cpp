// The sysop's hot keys on a real console: the door binary with its sysop
// console on a pseudo-terminal and the caller on a socket pair; the sysop
// gives time with the arrow keys and returns the caller to the BBS with F8.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "vtermscreen.h"

// Forks the door binary with a pseudo-terminal as its console and one end of a socket pair as its
// standard input and output, then plays both sysop and caller from a single thread. DoorRun::Start
// comes before any other call; WaitFor and WaitForExit then loop on Pump, which empties both
// lines, feeds the caller's bytes to a terminal model and answers cursor probes. The test judges
// the visit by the exit status, the caller's output and the minutes left in door.sys.
extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
constexpr auto Deadline = std::chrono::seconds(30);

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/e2e/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int MinuteNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// The door with a caller on one side and the sysop's terminal on the other.
class DoorRun {
 public:
  // door_ is back at -1 once WaitForExit has reaped the child, so a process id that may since
  // belong to another process is not killed here.
  ~DoorRun() {
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (caller_ >= 0) close(caller_);
    if (sysop_ >= 0) close(sysop_);
  }

  void Start(const std::string& dir) {
    sysop_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(sysop_, 0);
    ASSERT_EQ(grantpt(sysop_), 0);
    ASSERT_EQ(unlockpt(sysop_), 0);
    const std::string console = ptsname(sysop_);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(sysop_, TIOCSWINSZ, &ws);

    int pair[2];
    // Both ends close on exec, but the dup2 copies on 0 and 1 do not carry that flag, so the door
    // keeps just those two.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    caller_ = pair[0];
    const int doorEnd = pair[1];

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // Inherited VANTREL_ settings are dropped so that the tester's own environment cannot change
      // the run or clash with the console set below.
      if (std::string(*e).rfind("VANTREL_", 0) != 0) env.push_back(*e);
    }
    env.push_back("VANTREL_CONSOLE=" + console);
    std::vector<char*> envp;
    // Pointers are taken once env is complete; a later push_back could move the strings and leave
    // them dangling.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = VANTREL_BINARY, name = "vantrel", cfg = "vantrel.cfg", fd = "/FD";
    char* argv[] = {name.data(), cfg.data(), fd.data(), nullptr};
    const std::string errors = dir + "/door.err";

    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      // Exit status 126 means the set-up failed and 127 that execve did; _exit keeps the child
      // from running the test program's exit handlers.
      if (chdir(dir.c_str()) != 0 || err < 0 || dup2(doorEnd, 0) < 0 || dup2(doorEnd, 1) < 0 ||
          dup2(err, 2) < 0) {
        _exit(126);
      }
      execve(binary.c_str(), argv, envp.data());
      _exit(127);
    }
    // While the parent held this end open, the caller's side would never see the door hang up.
    close(doorEnd);
  }

  // Takes what the door sent on both sides, waiting up to a second. The
  // sysop's terminal is drained too, or the door would block drawing on it.
  void Pump() {
    pollfd fds[2] = {{caller_, POLLIN, 0}, {sysop_, POLLIN, 0}};
    if (poll(fds, 2, 1000) <= 0) return;
    char buf[8192];
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = recv(caller_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        callerClosed_ = true;
      } else {
        const std::string bytes(buf, static_cast<std::size_t>(n));
        received_ += bytes;
        screen_.Feed(bytes);
        // The model's own replies are discarded, because the loop below answers each probe with a
        // fixed position, row 1 column 1.
        screen_.TakeReplies();
        probeTail_ += bytes;
        for (std::size_t at; (at = probeTail_.find("\x1b[6n")) != std::string::npos;) {
          SendCaller("\x1b[1;1R");
          probeTail_.erase(0, at + 4);
        }
        // A probe is four bytes, so keeping three is enough to complete one split over two reads:
        // "\x1b[6" now, "n" next time.
        if (probeTail_.size() > 3) probeTail_.erase(0, probeTail_.size() - 3);
      }
    }
    if (fds[1].revents & POLLIN) {
      if (read(sysop_, buf, sizeof buf) <= 0) sysopClosed_ = true;
    }
  }

  ::testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const ReferenceTerminal&)>& ready) {
    const auto deadline = Steady::now() + Deadline;
    while (!ready(screen_)) {
      if (callerClosed_ || Steady::now() >= deadline) {
        std::string dump;
        for (int row = 1; row <= 23; ++row) dump += "|" + screen_.RowText(row) + "|\n";
        return ::testing::AssertionFailure() << "waiting for " << what << "\n" << dump;
      }
      Pump();
    }
    return ::testing::AssertionSuccess();
  }

  void SendCaller(std::string_view bytes) {
    // MSG_NOSIGNAL turns a send to a closed line into a failed assertion instead of a SIGPIPE that
    // ends the test program.
    ASSERT_EQ(send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void SendSysop(std::string_view bytes) {
    ASSERT_EQ(write(sysop_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::optional<int> WaitForExit() {
    const auto deadline = Steady::now() + Deadline;
    while (Steady::now() < deadline) {
      int status = 0;
      if (waitpid(door_, &status, WNOHANG) == door_) {
        door_ = -1;
        // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      Pump();
    }
    return std::nullopt;
  }

  const std::string& Received() const { return received_; }

 private:
  pid_t door_ = -1;
  int caller_ = -1, sysop_ = -1;
  bool callerClosed_ = false, sysopClosed_ = false;
  ReferenceTerminal screen_;
  std::string received_, probeTail_;
};

// Blank lines are kept so that indexes match line numbers; a final CR LF adds no empty entry.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(SysopConsoleTest, ArrowsGiveTimeAndF8ReturnsTheCaller) {
  ScratchDir door;
  door.Write("vantrel.cfg", Fixture("vantrel.cfg"));
  door.Write("door.sys", Fixture("door.sys"));
  door.Write("welcome.ans", Fixture("welcome.ans"));
  door.Write("VanTrel1.LST", Fixture("VanTrel1.LST"));
  door.Write("files/RULES.TXT", Fixture("RULES.TXT"));
  ASSERT_EQ(SplitCrLf(door.Read("door.sys")).at(18), "45");

  const int firstMinute = MinuteNow();
  DoorRun run;
  run.Start(door.Path());
  // A failed ASSERT inside Start leaves only Start, so the test has to stop itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run.WaitFor("the title screen's pause", [](const ReferenceTerminal& t) {
    return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  })) << door.Read("door.err");

  // Up three times, then F8, as an xterm sends them.
  run.SendSysop("\x1b[A\x1b[A\x1b[A\x1b[19~");
  EXPECT_EQ(run.WaitForExit(), 0) << door.Read("door.err");
  // Adding 1440 carries the difference over midnight: 23:59 to 00:01 is (1 - 1439 + 1440) % 1440 =
  // 2.
  const int minutesTaken = (MinuteNow() - firstMinute + 1440) % 1440;
  EXPECT_NE(run.Received().find("Thank you for using "), std::string::npos);

  const std::vector<std::string> lines = SplitCrLf(door.Read("door.sys"));
  ASSERT_GE(lines.size(), 19u);
  const int left = std::atoi(lines[18].c_str());
  EXPECT_LE(left, 45 + 15);
  // The clock may have ticked during the visit: with one minute boundary crossed, 59 or 60 passes.
  EXPECT_GE(left, 45 + 15 - minutesTaken);
}

}  // namespace
