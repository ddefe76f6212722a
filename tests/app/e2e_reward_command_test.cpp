// The real door binary with REWARDCOMMAND naming a program that records how it
// was run, for a caller whose name holds everything a shell would act on: run
// once after a qualifying download, never on a refused visit or a failed
// download, ended when it takes too long or the host hangs up, a failure noted
// for the sysop and never shown to the caller.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "callerharness.h"
#include "doorprocess.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::string_view PressEnterPrompt = "Press (ENTER) to Continue";
const std::string Hostile = "Joe; touch X $(id) \"q\"";

long MsSince(Steady::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

std::vector<std::string> Lines(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find(end, at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The end-to-end installation: the hostile caller in a bare-LF DOOR.SYS, a
// protocol driver that succeeds or fails at once, and the reward program,
// which notes each run, its arguments, environment and standard input, then
// does what `tail` says.
class RewardCommandVisit : public ::testing::Test {
 protected:
  void Install(const std::string& tail, bool downloadSucceeds = true) {
    std::string config = EndToEndFixture("vantrel.cfg");
    config += "LEVEL=200\r\nFLAGS=V\r\nREWARDCOMMAND=\"" + dir.Path() +
              "/bin/award\" {user} {alias} --user={number} {level} {flags} {minutes} {node} +{profile}\r\n";
    dir.Write("vantrel.cfg", config);
    dir.Write("welcome.ans", EndToEndFixture("welcome.ans"));
    dir.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
    dir.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
    std::vector<std::string> doorSys = Lines(EndToEndFixture("door.sys"));
    std::string bareLf;
    for (std::string& line : doorSys) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bareLf += line + "\n";
    }
    bareLf.replace(bareLf.find("JOHN Q PUBLIC"), 13, Hostile);
    dir.Write("door.sys", bareLf);
    // The transfer itself is not the point here: the driver says at once how it went.
    Program("bin/dsz", downloadSucceeds ? "exit 0\n" : "exit 1\n");
    Program("bin/award",
            "cd '" + dir.Path() + "'\n"
            "echo run >> award.runs\n"
            "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > award.args\n"
            "env > award.env\n"
            "cat > award.stdin\n"
            "echo $$ > award.pid\n" + tail);
  }
  void Program(const std::string& name, const std::string& body) {
    dir.Write(name, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
  }
  DoorProcess::Options Options() const {
    DoorProcess::Options options;
    options.binary = VANTREL_BINARY;
    options.directory = dir.Path();
    options.arguments = {"vantrel.cfg", "/FD"};
    options.callerLine = DoorProcess::Options::Line::Pty;
    options.errorFile = dir / "door.err";
    const char* path = std::getenv("PATH");
    options.environment = {{"PATH", dir / "bin" + ":" + (path ? path : "/usr/bin:/bin")},
                           {"REWARD_E2E", "from the host"}};
    return options;
  }

  ::testing::AssertionResult ToMenu(DoorProcess& door) { return WalkToMenu(door); }
  // From the menu: the download and the upgrade screen with its prompt.
  ::testing::AssertionResult DownloadToUpgrade(DoorProcess& door) {
    door.SendCaller("D");
    return door.WaitUntil(
        [&] {
          return DoorProcess::Rows(door.Caller(), 1, 22).find("upgraded to Validated!") != std::string::npos &&
                 door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos;
        },
        "the upgrade", std::chrono::seconds(30));
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "door's standard error:\n" << dir.Read("door.err");
  }

  ScratchDir dir;
};

TEST_F(RewardCommandVisit, RunsOnceWithEachValueForAHostileNameAndNotOnTheNextVisit) {
  Install("echo awarded\n");
  {
    DoorProcess door(Options());
    ASSERT_TRUE(door.Started());
    ASSERT_TRUE(ToMenu(door));
    ASSERT_TRUE(DownloadToUpgrade(door));
    EXPECT_EQ(dir.Read("award.runs"), "run\n");
    door.SendCaller("\r");
    const std::optional<int> status = door.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(door.CallerBytes().find("awarded"), std::string::npos) << "the program's output reached the caller";
    EXPECT_EQ(door.CallerBytes().find("award"), std::string::npos);
  }
  EXPECT_EQ(dir.Read("award.runs"), "run\n");
  EXPECT_EQ(dir.Read("award.args"), "[" + Hostile + "]\n[Johnny Q]\n[--user=17]\n[200]\n[V]\n[16]\n[3]\n[+Validated]\n");
  EXPECT_FALSE(fs::exists(dir / "X")) << "the name was run as a command";
  EXPECT_EQ(dir.Read("award.stdin"), "");
  const std::string env = "\n" + dir.Read("award.env");
  EXPECT_NE(env.find("\nREWARD_E2E=from the host\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nPATH=" + dir / "bin" + ":"), std::string::npos) << env;
  // What it said is the sysop's, in the error log and on standard error.
  const std::string log = dir.Read("TRELIS.ERR");
  EXPECT_NE(log.find("  reward command " + dir.Path() + "/bin/award \"" + Hostile +
                     "\" \"Johnny Q\" --user=17 200 V 16 3 +Validated ran\r\n  awarded\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(dir.Read("door.err").find("vantrel: awarded"), std::string::npos);

  // The door started again for the same caller: the user log refuses the visit.
  DoorProcess again(Options());
  ASSERT_TRUE(again.Started());
  ASSERT_TRUE(again.WaitForCallerText("has already taken the download!"));
  ASSERT_TRUE(again.WaitForExit().has_value());
  EXPECT_EQ(dir.Read("award.runs"), "run\n");
}

TEST_F(RewardCommandVisit, NotRunForAFailedDownload) {
  Install("exit 0\n", false);
  DoorProcess door(Options());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ToMenu(door));
  door.SendCaller("D");
  ASSERT_TRUE(door.WaitForCallerText("Your download has failed."));
  door.SignalDoor(SIGHUP);
  ASSERT_TRUE(door.WaitForExit().has_value());
  EXPECT_FALSE(fs::exists(dir / "award.runs"));
  EXPECT_FALSE(fs::exists(dir / "vantrel1.log"));
}

// A program that does not end is ended at the end of its ten seconds, and the
// visit goes on to its normal end; one that fails leaves a note.
TEST_F(RewardCommandVisit, ASlowProgramIsEndedAndAFailingOneIsNoted) {
  struct Case {
    const char* name;
    const char* tail;
    std::string noted;
    long atLeastMs, belowMs;
  };
  for (const Case& c : {Case{"sleeps 60 s", "exec sleep 60\n", " was ended: it did not end within 10 seconds\r\n", 9000, 12000},
                        Case{"fails", "echo 'no such user: 17' >&2\nexit 4\n",
                             " failed with exit status 4\r\n  no such user: 17\r\n", 0, 5000}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.Path());
    fs::create_directories(dir.Path());
    Install(c.tail);
    DoorProcess door(Options());
    ASSERT_TRUE(door.Started());
    ASSERT_TRUE(ToMenu(door));
    const auto start = Steady::now();
    ASSERT_TRUE(DownloadToUpgrade(door));
    const long ms = MsSince(start);
    std::cout << "[ measured ] " << c.name << ": the upgrade prompt " << ms << " ms after D\n";
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, c.belowMs);
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(std::stol(dir.Read("award.pid")))));
    door.SendCaller("\r");
    const std::optional<int> status = door.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(dir.Read("TRELIS.ERR").find(c.noted), std::string::npos) << dir.Read("TRELIS.ERR");
    EXPECT_EQ(door.CallerBytes().find("no such user"), std::string::npos);
    EXPECT_EQ(dir.Read("award.runs"), "run\n");
    EXPECT_EQ(Lines(dir.Read("door.sys"))[14], "200\r") << "the visit wrote the reward back";
  }
}

// The host hangs up while the program runs: the program is ended within the
// hang-up's short bound and the door is gone well within a second.
TEST_F(RewardCommandVisit, AHangUpWhileItRunsEndsItWithinTheHangUpsBound) {
  Install("touch award.started\nexec sleep 60\n");
  DoorProcess door(Options());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ToMenu(door));
  door.SendCaller("D");
  ASSERT_TRUE(door.WaitUntil([&] { return fs::exists(dir / "award.started") && fs::exists(dir / "award.pid"); },
                             "the reward program to start"));
  const pid_t award = static_cast<pid_t>(std::stol(dir.Read("award.pid")));
  const auto start = Steady::now();
  door.SignalDoor(SIGHUP);
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(5));
  const long ms = MsSince(start);
  std::cout << "[ measured ] hang-up while the reward program runs: door gone " << ms << " ms after SIGHUP\n";
  ASSERT_TRUE(status.has_value());
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(ProcessGone(award));
  EXPECT_EQ(dir.Read("award.runs"), "run\n");
  EXPECT_NE(dir.Read("TRELIS.ERR").find(" was ended: the caller hung up before it ended\r\n"), std::string::npos);
  EXPECT_EQ(Lines(dir.Read("door.sys"))[14], "200\r") << "the reward was written back";
}

}  // namespace
