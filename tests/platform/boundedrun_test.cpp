// The runner for the sysop's own programs: the arguments exactly as given,
// nothing of the caller's line or terminal, and the end of its time (or a
// hang-up) ending the program and everything it started.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "hangup.h"
#include "process.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

long MsSince(Steady::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

class BoundedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHangUpSignals();
    ResetHangUpForTest();
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    ResetHangUpForTest();
    std::fclose(out);
  }

  // A script in the scratch folder.
  std::string Script(const std::string& name, const std::string& body) {
    dir.Write(name, "#!/bin/sh\n" + body);
    chmod((dir / name).c_str(), 0755);
    return dir / name;
  }
  BoundedRun Run(const std::vector<std::string>& argv, const TimeBound& bound = {}) {
    return SystemBoundedRunner().Run(argv, fileno(out), bound);
  }
  std::string Output() {
    std::fflush(out);
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(out), buf, sizeof buf, at);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }
  pid_t PidIn(const std::string& name) {
    const std::string text = dir.Read(name);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  ScratchDir dir;
  std::FILE* out = nullptr;
};

TEST_F(BoundedRunTest, ArgumentsArriveAsGivenWithNothingOfTheCallers) {
  const std::string record = dir / "record";
  const std::string program = Script(
      "tool",
      "cd \"$(dirname \"$0\")\"\n"
      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args\n"
      "cat > stdin\n"
      "printf '%s' \"$REWARD_TEST\" > env\n"
      "if (: < /dev/tty) 2>/dev/null; then echo tty; else echo none; fi > terminal\n"
      "ls /proc/$$/fd > fds\n"
      "echo said; echo complained >&2\n"
      "exit 3\n");
  setenv("REWARD_TEST", "from the door", 1);
  // A descriptor of the door's that is not marked close-on-exec (the
  // caller's socket of a DOOR32.SYS host is one).
  const int doorsOwn = dup2(fileno(out), 57);
  ASSERT_EQ(doorsOwn, 57);
  const BoundedRun run = Run({program, "Joe; touch X $(id) \"q\"", "", "*", "--user=17"});
  unsetenv("REWARD_TEST");
  EXPECT_TRUE(run.Started) << run.Problem;
  EXPECT_EQ(run.Status, 3);
  EXPECT_FALSE(run.OutOfTime);
  EXPECT_EQ(dir.Read("args"), "[Joe; touch X $(id) \"q\"]\n[]\n[*]\n[--user=17]\n");
  EXPECT_FALSE(fs::exists(dir / "X"));
  EXPECT_FALSE(fs::exists("X"));
  EXPECT_EQ(dir.Read("stdin"), "");
  EXPECT_EQ(dir.Read("env"), "from the door");
  EXPECT_EQ(dir.Read("terminal"), "none\n");
  close(doorsOwn);
  EXPECT_EQ(("\n" + dir.Read("fds")).find("\n57\n"), std::string::npos) << dir.Read("fds");
  EXPECT_EQ(Output(), "said\ncomplained\n");
}

TEST_F(BoundedRunTest, AProgramThatIsNotThereIsNotStarted) {
  BoundedRun run = Run({"no-such-reward-program"});
  EXPECT_FALSE(run.Started);
  EXPECT_EQ(run.Problem, "no-such-reward-program is not on PATH");
  dir.Write("plain", "not a program\n");
  run = Run({dir / "plain"});
  EXPECT_FALSE(run.Started);
  EXPECT_EQ(run.Problem, dir / "plain" + " is not a program that can be run");
  run = Run({});
  EXPECT_FALSE(run.Started);
}

// Out of time: the program and what it started are ended, one that ignores
// the request to end is killed.
TEST_F(BoundedRunTest, TheEndOfItsTimeEndsItAndWhatItStarted) {
  struct Case {
    const char* name;
    const char* body;
    int status;
  };
  for (const Case& c : {Case{"sleeps", "sleep 60 & echo $! > child\nsleep 60\n", 128 + SIGTERM},
                        Case{"ignores SIGTERM", "trap '' TERM\nsleep 60 & echo $! > child\nwait\n", 128 + SIGKILL}}) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "child");
    const std::string program = Script("slow", std::string("cd \"$(dirname \"$0\")\"\n") + c.body);
    TimeBound bound;
    bound.LimitMs = 500;
    bound.KillGraceMs = 300;
    const auto start = Steady::now();
    const BoundedRun run = Run({program}, bound);
    const long ms = MsSince(start);
    std::cout << "[ measured ] " << c.name << ": ended after " << ms << " ms (limit 500 + 300)\n";
    EXPECT_TRUE(run.Started);
    EXPECT_TRUE(run.OutOfTime);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 2000);
    const pid_t child = PidIn("child");
    ASSERT_GT(child, 0);
    for (int i = 0; i < 50 && !ProcessGone(child); ++i) usleep(20000);
    EXPECT_TRUE(ProcessGone(child)) << "what it started still runs";
  }
}

// A hang-up does not keep a program from running, but leaves it only the
// hang-up's short time, whether it came before the start or meanwhile.
TEST_F(BoundedRunTest, AHangUpLeavesItTheHangUpsTime) {
  TimeBound bound;
  bound.HangUpMs = 300;
  SignalHangUpForTest();
  BoundedRun run = Run({Script("quick", "echo done\n")}, bound);
  EXPECT_TRUE(run.Started);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(Output(), "done\n");

  for (const char* body : {"sleep 60\n", "kill -HUP $PPID\nsleep 60\n"}) {
    SCOPED_TRACE(body);
    ResetHangUpForTest();
    if (std::string(body) == "sleep 60\n") SignalHangUpForTest();
    const auto start = Steady::now();
    run = Run({Script("slow", body)}, bound);
    const long ms = MsSince(start);
    std::cout << "[ measured ] hang-up: ended after " << ms << " ms (hang-up time 300 + 200)\n";
    EXPECT_TRUE(run.OutOfTime);
    EXPECT_TRUE(HangUpSignalled());
    EXPECT_LT(ms, 1500);
  }
}

}  // namespace
