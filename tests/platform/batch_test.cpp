// Tests of the batch interpreter, the program search and the runner, with a
// stub protocol driver that records how it was started.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doorfixture.h"
#include "dospath.h"
#include "process.h"
#include "testsupport.h"

namespace {

// The stub records its arguments (each in brackets) and what its standard
// input is, writes a line to standard output and exits with the status in
// the file "rc" beside it (0 when there is none).
constexpr const char* kStub =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; readlink /proc/self/fd/0; }"
    " >> \"$dir/calls\"\n"
    "echo \"driver output\"\n"
    "[ -f \"$dir/rc\" ] && exit \"$(cat \"$dir/rc\")\"\n"
    "exit 0\n";

std::string Joined(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    savedCwd_ = buf;
    ASSERT_NE(realpath(scratch_.Path().c_str(), buf), nullptr);
    root_ = buf;

    scratch_.Write("bin/dsz", kStub);
    ASSERT_EQ(chmod(Bin("dsz").c_str(), 0755), 0);
    scratch_.Write("bin/notes.txt", "not a program");
    std::filesystem::create_directories(Bin("Tool"));
    const char* path = std::getenv("PATH");
    env_.Set("PATH", root_ + "/bin:" + (path ? path : ""));
    env_.Set("VANTREL_DRIVE_C", root_);

    scratch_.Write("work/welcome.ans", "\x1b[2JWelcome\r\n");
    std::filesystem::create_directories(Work("sub"));
    ASSERT_EQ(chdir(Work("").c_str()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, caller_), 0);
  }

  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
    close(caller_[0]);
    close(caller_[1]);
  }

  std::string Bin(const std::string& name) const { return root_ + "/bin/" + name; }
  std::string Work(const std::string& name) const { return root_ + "/work/" + name; }
  bool WorkHas(const std::string& name) const { return std::filesystem::exists(Work(name)); }
  std::string ReadFile(const std::string& path) const {
    std::string rel = path.substr(root_.size() + 1);
    return scratch_.Read(rel);
  }

  // Runs `script` as upload.bat with the door's side of the connection as
  // the program's standard input and output.
  int RunScript(const std::string& script, int driverStatus = 0) {
    scratch_.Write("bin/rc", std::to_string(driverStatus));
    scratch_.Write("work/upload.bat", script);
    ProgramIo io{caller_[1], caller_[1], -1};
    local_.clear();
    return RunBatchFile("UPLOAD.BAT", SystemRunner(), io, [&](std::string_view s) { local_ += s; });
  }

  // Everything the started programs wrote to the caller so far.
  std::string CallerReceived() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(caller_[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  std::string CallerSocket() const {
    struct stat st {};
    fstat(caller_[1], &st);
    return "socket:[" + std::to_string(st.st_ino) + "]";
  }

  std::string Calls() const { return ReadFile(Bin("calls")); }

  ScratchDir scratch_;
  ScopedEnv env_;
  std::string root_, savedCwd_, local_;
  int caller_[2] = {-1, -1};
};

// The transfer script as the door writes it, line for line.
std::string TransferScript(const char* firstLine) {
  return Joined({firstLine, " if exist flag del flag", "", " DSZ port 2 sz -r @C:TMP.LST",
                 " if errorlevel 1 goto error1", " goto end", " :error1", " copy welcome.ans flag", " :end"});
}

TEST_F(BatchTest, TransferScriptRunsAsDosWouldRunIt) {
  struct Case {
    const char* name;
    int driverStatus;
    bool staleFlag;
    bool flagAfter;
  } cases[] = {
      {"success", 0, false, false},
      {"success removes a stale marker", 0, true, false},
      {"failure copies the marker", 1, false, true},
      {"any higher level is a failure", 2, true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Work("flag"));
    std::filesystem::remove(Bin("calls"));
    if (c.staleFlag) scratch_.Write("work/flag", "stale");

    EXPECT_EQ(RunScript(TransferScript("rem zmodem transfer"), c.driverStatus), c.driverStatus) << c.name;
    EXPECT_EQ(WorkHas("flag"), c.flagAfter) << c.name;
    if (c.flagAfter) {
      EXPECT_TRUE(SameBytes(scratch_.Read("work/welcome.ans"), scratch_.Read("work/flag"))) << c.name;
    }
    // The driver got the line's words and the caller's connection.
    EXPECT_EQ(Calls(), "[port][2][sz][-r][@C:TMP.LST]\n" + CallerSocket() + "\n") << c.name;
    EXPECT_EQ(CallerReceived(), "driver output\n") << c.name;
    EXPECT_EQ(local_.find("Bad command or file name"), std::string::npos) << c.name;
  }
}

TEST_F(BatchTest, XmodemScriptsFirstLineIsACommand) {
  // Without "rem" the first line names a program that is not there; DOS says
  // so and goes on with the script.
  EXPECT_EQ(RunScript(TransferScript(" xmodem transfer"), 1), 1);
  EXPECT_NE(local_.find("Bad command or file name\r\n"), std::string::npos) << EscapeBytes(local_);
  EXPECT_TRUE(WorkHas("flag"));
}

TEST_F(BatchTest, CommandsBehaveAsInDos) {
  struct Case {
    const char* name;
    std::string script;
    int driverStatus;
    int level;
    std::string localOut;
    bool flagAfter;
  } cases[] = {
      {"NOT forms and labels without regard to case",
       Joined({"@echo off", "dsz", "if not errorlevel 1 goto OK", "echo failed", "goto end", ":ok",
               "if not exist missing.txt echo no file", "IF EXIST welcome.ans echo have welcome", ":END"}),
       0, 0, "no file\r\nhave welcome\r\n", false},
      {"a missing label ends the batch",
       Joined({"@echo off", "goto nowhere", "copy welcome.ans flag"}), 0, 0, "Label not found\r\n", false},
      {"an unknown word is a failure",
       Joined({"@echo off", "dsz", "frobnicate now", "if errorlevel 1 copy welcome.ans flag"}), 0, 1,
       "Bad command or file name\r\n        1 file(s) copied\r\n", true},
      {"a program after an unknown word sets the level anew",
       Joined({"@echo off", "frobnicate now", "dsz", "if errorlevel 1 copy welcome.ans flag"}), 0, 0,
       "Bad command or file name\r\n", false},
      {"the level is at least n", Joined({"@echo off", "dsz", "if errorlevel 4 echo four", "if errorlevel 2 echo two"}),
       3, 3, "two\r\n", false},
      {"echo state", Joined({"@echo off", "echo", "echo  two blanks", "echo.", "echo on", "@echo"}), 0, 0,
       "ECHO is off\r\n two blanks\r\n\r\n" "ECHO is on\r\n", false},
      {"commands are echoed with the prompt while echo is on", Joined({"rem hello", "@rem quiet", "echo hi"}), 0, 0,
       "\r\nC:\\work>rem hello\r\n\r\nC:\\work>echo hi\r\nhi\r\n", false},
      {"directories", Joined({"@echo off", "cd SUB", "cd", "cd\\", "cd", "cd..", "cd", "cd work"}), 0, 0,
       "C:\\work\\sub\r\nC:\\\r\nC:\\\r\n", false},
      {"missing files", Joined({"@echo off", "del nothing", "copy nothing flag", "cd nothing"}), 0, 0,
       "File not found\r\nFile not found - nothing\r\n        0 file(s) copied\r\nInvalid directory\r\n", false},
      {"copy into a directory", Joined({"@echo off", "copy WELCOME.ANS sub", "copy sub\\welcome.ans flag"}), 0, 0,
       "        1 file(s) copied\r\n        1 file(s) copied\r\n", true},
      {"everything after an end-of-file mark is ignored", Joined({"@echo off", "echo one\x1a", "echo two"}), 0, 0,
       "one\r\n", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Work("flag"));
    EXPECT_EQ(RunScript(c.script, c.driverStatus), c.level) << c.name;
    EXPECT_TRUE(SameBytes(c.localOut, local_)) << c.name;
    EXPECT_EQ(WorkHas("flag"), c.flagAfter) << c.name;
    ASSERT_EQ(chdir(Work("").c_str()), 0);
  }
}

TEST_F(BatchTest, ShellCharactersReachTheProgramAsText) {
  RunScript(Joined({"@echo off", " dsz a;b $(touch pwned) | c > out.txt & d `touch pwned2` <in.txt"}));
  EXPECT_EQ(Calls(),
            "[a;b][$(touch][pwned)][|][c][>][out.txt][&][d][`touch][pwned2`][<in.txt]\n" + CallerSocket() + "\n");
  for (const char* name : {"pwned", "pwned2", "out.txt", "c", "d"}) EXPECT_FALSE(WorkHas(name)) << name;
}

TEST_F(BatchTest, MissingBatchFile) {
  std::string out;
  EXPECT_EQ(RunBatchFile("NOSUCH.BAT", SystemRunner(), {}, [&](std::string_view s) { out += s; }), 0);
  EXPECT_EQ(out, "Bad command or file name\r\n");
}

TEST_F(BatchTest, FindOnPathIgnoresCaseAndNonPrograms) {
  struct Case {
    const char* name;
    std::string found;
  } cases[] = {
      {"dsz", Bin("dsz")},
      {"DSZ", Bin("dsz")},
      {"Dsz.Exe", Bin("dsz")},
      {"notes.txt", ""},  // not executable
      {"tool", ""},       // a directory
      {"nosuchprogram", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FindOnPath(c.name), c.found) << c.name;
}

TEST_F(BatchTest, RunnerReportsStatusSignalsAndMissingPrograms) {
  scratch_.Write("bin/selfkill", "#!/bin/sh\nkill -9 $$\n");
  ASSERT_EQ(chmod(Bin("selfkill").c_str(), 0755), 0);
  ProgramIo io{caller_[1], caller_[1], -1};
  scratch_.Write("bin/rc", "5");
  EXPECT_EQ(SystemRunner().Run({"DSZ", "x"}, io), 5);
  EXPECT_NE(SystemRunner().Run({"selfkill"}, io), 0);
  EXPECT_EQ(SystemRunner().Run({"nosuchprogram"}, io), -1);
  EXPECT_EQ(SystemRunner().Run({}, io), -1);
}

TEST_F(BatchTest, ProgramGetsABlockingConnection) {
  // The door keeps its side non-blocking; a protocol driver reading it would
  // fail at once with "resource temporarily unavailable".
  scratch_.Write("bin/flags", "#!/bin/sh\nsed -n 's/^flags:[[:space:]]*//p' /proc/self/fdinfo/0 > \"$(dirname \"$0\")/seen\"\n");
  ASSERT_EQ(chmod(Bin("flags").c_str(), 0755), 0);
  int flags = fcntl(caller_[1], F_GETFL);
  ASSERT_EQ(fcntl(caller_[1], F_SETFL, flags | O_NONBLOCK), 0);

  EXPECT_EQ(SystemRunner().Run({"FLAGS"}, ProgramIo{caller_[1], caller_[1], -1}), 0);
  long seen = std::strtol(ReadFile(Bin("seen")).c_str(), nullptr, 8);
  EXPECT_EQ(seen & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(caller_[1], F_GETFL) & O_NONBLOCK, 0);  // the door's own mode is back
}

// A terminal that is not the door's controlling terminal cannot be the
// shell's either: the shell gets a terminal of its own, as the leader of its
// own session with that terminal as its controlling one (so job control
// works), and what it writes reaches the given terminal.
TEST_F(BatchTest, SysopShellRunsOnATerminalOfItsOwnRelayedToTheGivenOne) {
  int master = -1, slave = -1;
  char name[PATH_MAX];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  scratch_.Write("bin/fakeshell",
                 "#!/bin/sh\n"
                 "set -- $(cat /proc/$$/stat)\n"
                 "[ \"$6\" = $$ ] && [ \"$8\" = $$ ] && echo own session in front\n"
                 "readlink /proc/self/fd/0 > \"$(dirname \"$0\")/shell\"\n"
                 "exit 7\n");
  ASSERT_EQ(chmod(Bin("fakeshell").c_str(), 0755), 0);
  env_.Set("SHELL", Bin("fakeshell"));

  EXPECT_EQ(RunSysopShell(name), 7);
  EXPECT_NE(ReadFile(Bin("shell")), std::string(name) + "\n");
  EXPECT_TRUE(ReadFile(Bin("shell")).starts_with("/dev/pts/"));
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string shown;
  char buffer[512];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  EXPECT_NE(shown.find("own session in front"), std::string::npos) << shown;

  close(slave);
  close(master);
}

// What every program of a script says on standard error is kept for the
// sysop, however much it is, and none of it reaches the caller's connection.
TEST_F(BatchTest, ProgramsErrorOutputIsKeptApartFromTheCaller) {
  scratch_.Write("bin/noisy",
                 "#!/bin/sh\nprintf 'dsz: no files to send\\n\\nBytes 10\\rBytes 100 \\n' >&2\n"
                 "i=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 1\n");
  ASSERT_EQ(chmod(Bin("noisy").c_str(), 0755), 0);
  scratch_.Write("work/upload.bat", Joined({"noisy", "noisy"}));
  ErrorOutput errors;
  ProgramIo io{caller_[1], caller_[1], errors.Fd()};
  EXPECT_EQ(RunBatchFile("UPLOAD.BAT", SystemRunner(), io, [&](std::string_view s) { local_ += s; }), 1);

  const std::vector<std::string> lines = errors.TakeLines(4);
  EXPECT_EQ(lines, (std::vector<std::string>{"dsz: no files to send", "Bytes 100", "line 0", "line 1",
                                              "(more error output left out)"}));
  EXPECT_EQ(CallerReceived(), "");
  // Taken lines are gone; the next program starts afresh.
  EXPECT_TRUE(errors.TakeLines().empty());
}

}  // namespace
