// The error report: error names, the exact log line, the local-only failure
// screen, the wait and the error log TRELIS.ERR.
#include "errors.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "display.h"
#include "doorfixture.h"
#include "runerror.h"
#include "screenmodel.h"
#include "testsupport.h"

namespace {

// The DOS path, the host path behind it and the system's message. It is 70 characters long, so it
// fits on one 80-column row and can be compared whole.
constexpr const char* Detail = "C:\\PCB\\PCBOARD.DAT (/srv/c/PCB/PCBOARD.DAT): No such file or directory";

struct NameCase {
  int number;
  const char* name;
  // Without this operator gtest would describe a failing case by the raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << "error " << c.number;
  }
};

class ErrorNameTest : public ::testing::TestWithParam<NameCase> {};

// EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
TEST_P(ErrorNameTest, NamesTheNumber) {
  EXPECT_STREQ(ErrorName(GetParam().number), GetParam().name);
}

// The numbers from 8 down to -53 have no name of their own. 56 and 77 lie right beside listed
// numbers, and -53 shows that the sign is not dropped before the lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorNameTest,
    ::testing::Values(NameCase{1, "NEXT without FOR"}, NameCase{7, "Out of Memory"},
                      NameCase{30, "WEND without WHILE"}, NameCase{53, "File not found"},
                      NameCase{57, "Device I/O Error"}, NameCase{61, "Disk Full"},
                      NameCase{62, "Input Past End"}, NameCase{75, "Path/File access error"},
                      NameCase{76, "Path not found"}, NameCase{8, "Undefined error"},
                      NameCase{12, "Undefined error"}, NameCase{56, "Undefined error"},
                      NameCase{77, "Undefined error"}, NameCase{0, "Undefined error"},
                      NameCase{-53, "Undefined error"}));

// FatalError takes no screen or clock as an argument, so the fixture sets the shared objects it
// works on to known values before each test.
class ErrorReportTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Month, day, hour, minute and second have one digit each, so the expected 03-07-2026 AT
    // 09:05:04 also proves the zero padding.
    clock.Set({2026, 3, 7, 9, 5, 4});
    LocalScreen() = ScreenModel();  // the whole screen is the window
    // A remote caller with the local display on: output that went to the wrong side would show up
    // in link.sent.
    CallerInfo.LocalMode = 0;
    CallerInfo.LocalDisplay = -1;
    CallerInfo.AnsiEnabled = -1;
    OpenLink();
  }

  // Runs FatalError; its exit status.
  static int Fail(int number, int line) {
    // RunToEnd gives the exit status of the code it runs, and a negative number when that code
    // came back instead of ending.
    const int status = RunToEnd([&] { FatalError(number, line); });
    if (status < 0) ADD_FAILURE() << "FatalError returned";
    return status;
  }

  // Does not report a return as Fail does; a test that cares compares the status with 0.
  static int Fail53WithDetail() { return RunToEnd([] { FatalError(53, 50, Detail); }); }

  static std::string Row(int row) {
    std::string text = LocalScreen().RowText(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the result is empty.
    return text.erase(text.find_last_not_of(' ') + 1);
  }
};

struct LogCase {
  int number, line;
  const char* expected;
  friend std::ostream& operator<<(std::ostream& os, const LogCase& c) {
    return os << "error " << c.number << " line " << c.line;
  }
};

// ErrorReportTest already derives from testing::Test. TestWithParam would bring in a second Test
// base, so only the parameter interface is added.
class ErrorLogLineTest : public ErrorReportTest, public ::testing::WithParamInterface<LogCase> {};

// Each number has a sign position and a trailing blank: two blanks after "#",
// two before "in Line" and two before "ON"; a minus takes the sign position.
TEST_P(ErrorLogLineTest, SpellsTheLineExactly) {
  EXPECT_EQ(ErrorLogLine(GetParam().number, GetParam().line), GetParam().expected);
}

// For 53 and 120 the pieces are "# ", " 53 ", " in Line", " 120 " and " ON". With -7 the number
// piece is "-7 ", which closes the gap after "Line". 32767 is the largest signed 16-bit number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLogLineTest,
    ::testing::Values(
        LogCase{53, 120, "Trellisor: ERROR #  53  in Line 120  ON 03-07-2026 AT 09:05:04"},
        LogCase{64, -7, "Trellisor: ERROR #  64  in Line-7  ON 03-07-2026 AT 09:05:04"},
        LogCase{7, 0, "Trellisor: ERROR #  7  in Line 0  ON 03-07-2026 AT 09:05:04"},
        LogCase{-5, 32767, "Trellisor: ERROR # -5  in Line 32767  ON 03-07-2026 AT 09:05:04"}));

TEST_F(ErrorReportTest, ShowsTheErrorOnTheLocalScreenOnly) {
  const int bellsBefore = LocalScreen().BellCount();
  EXPECT_EQ(Fail(61, 2), 0);

  // The caller gets no byte of the report, and the DTR line is not touched either.
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(link.dtrLog, "");
  EXPECT_EQ(LocalScreen().BellCount(), bellsBefore + 1);
  // The banner: the first bar of the E in blinking white on red.
  EXPECT_EQ(LocalScreen().Read(8, 20), (Cell{'#', 207}));
  // The message starts in column 20: "Disk Full" fills columns 20 to 28, two blanks follow, and
  // "Aborting" starts in column 31. The attribute checks below read those columns.
  EXPECT_EQ(Row(20), std::string(19, ' ') + "Disk Full  Aborting.......");
  // 140 is 0x8C: the blink bit 0x80 plus colour 12 on black. The banner's 207 is 0xCF: blink,
  // background 4 and foreground 15.
  EXPECT_EQ(LocalScreen().Read(20, 20).Attr, 140);  // light red, blinking
  EXPECT_EQ(LocalScreen().Read(20, 28).Attr, 140);
  EXPECT_EQ(LocalScreen().Read(20, 31).Attr, 15);  // "Aborting" in white
  EXPECT_EQ(LocalScreen().CursorRow(), 21);
  EXPECT_EQ(LocalScreen().CursorCol(), 1);
  // Filling the screen model is not enough; it must also have been presented to the console before
  // the process ends.
  EXPECT_GT(console.presents, 0);
}

TEST_F(ErrorReportTest, AnUnlistedNumberShowsUndefinedError) {
  Fail(77, 1);
  EXPECT_EQ(Row(20), std::string(19, ' ') + "Undefined error  Aborting.......");
}

TEST_F(ErrorReportTest, WaitsTwoSecondsInTheSystemNotInALoop) {
  // The steady time comes from the fixture's clock, which the wait moves on, so the length can be
  // checked exactly.
  const std::int64_t before = clock.SteadyMs();
  Fail(53, 1);
  EXPECT_GE(clock.SteadyMs() - before, 2000);
  // Leaves room for a last step that overshoots by up to 100 ms.
  EXPECT_LE(clock.SteadyMs() - before, 2100);
  // Each wait step blocks for a while; a spinning wait would make thousands.
  EXPECT_LE(clock.WaitCalls(), 10);
}

TEST_F(ErrorReportTest, ALocalKeyCutsTheWaitShort) {
  // The key is already waiting when the wait begins.
  console.PushKey(13);
  const std::int64_t before = clock.SteadyMs();
  Fail(53, 1);
  EXPECT_LT(clock.SteadyMs() - before, 2000);
  // The key that ends the wait is also taken from the queue, so it is not left for a later reader.
  EXPECT_TRUE(console.keys.empty());
}

TEST_F(ErrorReportTest, LogsTheTimeOfTheFailureWithCrLf) {
  Fail(53, 120);
  // The stamp is the moment set in SetUp, not one two seconds later, although the report also
  // waits.
  EXPECT_TRUE(SameBytes("Trellisor: ERROR #  53  in Line 120  ON 03-07-2026 AT 09:05:04\r\n",
                        dir.Read("TRELIS.ERR")));
}

TEST_F(ErrorReportTest, TwoFailingRunsLeaveTwoLinesOldestFirst) {
  Fail(53, 120);
  // A later moment for the second run, so the order of the two lines in the file can be told from
  // their stamps.
  clock.Set({2026, 3, 8, 23, 59, 58});
  Fail(70, -3);
  EXPECT_TRUE(SameBytes(
      "Trellisor: ERROR #  53  in Line 120  ON 03-07-2026 AT 09:05:04\r\n"
      "Trellisor: ERROR #  70  in Line-3  ON 03-08-2026 AT 23:59:58\r\n",
      dir.Read("TRELIS.ERR")));
}

TEST_F(ErrorReportTest, AppendsToTheLogWhateverCaseItsNameHas) {
  dir.Write("trelis.err", "older line\r\n");
  Fail(53, 1);
  EXPECT_EQ(dir.Read("trelis.err"),
            "older line\r\nTrellisor: ERROR #  53  in Line 1  ON 03-07-2026 AT 09:05:04\r\n");
  // Catches a second log created in capitals beside the existing lower-case one, which a
  // case-sensitive file system would allow.
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "");
}

TEST_F(ErrorReportTest, AnUnwritableLogStillEndsTheProcessWithStatusZero) {
  // A directory under the log's name cannot be opened for writing, not even by root, whom file
  // permissions would not stop.
  ASSERT_EQ(mkdir((dir / "TRELIS.ERR").c_str(), 0755), 0);
  EXPECT_EQ(Fail(53, 1), 0);
}

TEST_F(ErrorReportTest, EndsWithTheForcedStatusWhenOneWasSet) {
  ForceExitStatus(62);
  EXPECT_EQ(Fail(53, 1), 62);
  // The forced status is not part of the fixture, so it is put back here; later tests expect 0.
  ResetExitStatus();
}

// The door's standard error, taken into a file for as long as the object lives.
class StandardErrorFile {
 public:
  // The order matters: text still buffered goes to the old target first, then descriptor 2 is
  // saved, and only then replaced. O_TRUNC makes each object start with an empty file. Descriptor
  // 2 keeps the file open after fd is closed, and dup2 does not carry over the close-on-exec flag.
  explicit StandardErrorFile(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  // Putting the saved descriptor back on 2 also closes the file that was there. The file stays on
  // disk and can still be read.
  ~StandardErrorFile() {
    dup2(saved_, 2);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StandardErrorFile(const StandardErrorFile&) = delete;
  StandardErrorFile& operator=(const StandardErrorFile&) = delete;

 private:
  std::string path_;
  int saved_ = -1;
};

TEST_F(ErrorReportTest, TheDetailGoesUnderTheMessageAndOnAnIndentedSecondLogLine) {
  StandardErrorFile errors(dir / "stderr.txt");
  EXPECT_EQ(Fail53WithDetail(), 0);

  // The designed screen and line stay as they are.
  EXPECT_EQ(Row(20), std::string(19, ' ') + "File not found  Aborting.......");
  EXPECT_EQ(Row(22), Detail);
  EXPECT_EQ(link.sent, "");
  EXPECT_TRUE(SameBytes("Trellisor: ERROR #  53  in Line 50  ON 03-07-2026 AT 09:05:04\r\n"
                        "  " + std::string(Detail) + "\r\n",
                        dir.Read("TRELIS.ERR")));
  // Standard error gets one line that ends in LF alone and carries no time, and its numbers have
  // no sign position, unlike the log line above.
  EXPECT_EQ(dir.Read("stderr.txt"),
            "vantrel: File not found (error 53, line 50): " + std::string(Detail) + "\n");
}

// Standard error is the sysop's unless it is the caller's connection (a host
// that hands the door one terminal for everything): the caller never sees it.
TEST_F(ErrorReportTest, StandardErrorIsUsedOnlyWhenItIsNotTheCallersConnection) {
  // The member written tells whether the detail is expected in the file behind standard error.
  struct Case {
    const char* name;
    bool callerStream, linkConnection, written;
  } cases[] = {
      {"a log of the host's", false, false, true},
      {"the caller's standard input", true, false, false},
      {"the caller's connection on the open link", false, true, false},
  };
  for (const Case& c : cases) {
    // Runs again for each case so that the screen and the caller's settings start afresh.
    SetUp();
    StandardErrorFile errors(dir / "stderr.txt");
    // A second open of the file behind standard error. Its descriptor number differs, but device
    // and inode are the same, so the match can be found only by comparing the files, not the
    // numbers. The file must already exist, which the line above sees to.
    const int same = open((dir / "stderr.txt").c_str(), O_RDONLY | O_CLOEXEC);
    if (c.callerStream) SetCallerStreams(same, -1);
    if (c.linkConnection) link.connectionOut = same;
    Fail53WithDetail();
    // Both settings are withdrawn before the descriptor is closed, so that no closed number stays
    // behind for the next case.
    SetCallerStreams(-1, -1);
    link.connectionOut = -1;
    close(same);
    EXPECT_EQ(dir.Read("stderr.txt").find(Detail) != std::string::npos, c.written) << c.name;
    // The log takes the detail in each case, also when standard error must stay silent.
    EXPECT_NE(dir.Read("TRELIS.ERR").find(Detail), std::string::npos) << c.name;
  }
}

TEST_F(ErrorReportTest, ANoteForTheSysopIsLoggedWithItsMomentAndSentToStandardError) {
  StandardErrorFile errors(dir / "stderr.txt");
  dir.Write("TRELIS.ERR", "older\r\n");
  // The carriage return inside the second line would break the layout of the log; it is expected
  // as "?" in both places.
  NoteForSysop({"upload.bat: dsz: no files to send", "a line with a\rcontrol"});
  // One stamped heading covers both lines, which follow indented by two blanks. On standard error
  // each line has the program's name in front instead.
  EXPECT_TRUE(SameBytes("older\r\nTrellisor: NOTE ON 03-07-2026 AT 09:05:04\r\n"
                        "  upload.bat: dsz: no files to send\r\n  a line with a?control\r\n",
                        dir.Read("TRELIS.ERR")));
  EXPECT_EQ(dir.Read("stderr.txt"),
            "vantrel: upload.bat: dsz: no files to send\nvantrel: a line with a?control\n");
}

// With the door folder on a full disk the error log cannot take the line;
// standard error still tells the sysop what failed, and that the log failed.
TEST_F(ErrorReportTest, OnAFullDiskTheDetailStillReachesStandardError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small full file system of its own";
  const std::string full = dir / "full";
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  const std::string errorsPath = dir / "stderr.txt";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A mount of this child's own, gone with it.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(77);
    }
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0 || chdir(full.c_str()) != 0) _exit(76);
    const int filler = open("filler", O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    if (errno != ENOSPC) _exit(78);
    close(filler);
    StandardErrorFile errors(errorsPath);
    Fail53WithDetail();
    _exit(dir.Read("full/TRELIS.ERR").empty() ? 0 : 79);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "needs a mount namespace of its own (unshare CLONE_NEWNS), which this machine "
                    "refuses even to root (a container without CAP_SYS_ADMIN)";
  }
  if (WEXITSTATUS(status) == 76) GTEST_SKIP() << "needs to mount a small tmpfs, which this machine refuses";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string said = dir.Read("stderr.txt");
  EXPECT_NE(said.find("vantrel: File not found (error 53, line 50): " + std::string(Detail)), std::string::npos)
      << said;
  EXPECT_NE(said.find("vantrel: cannot write the error log TRELIS.ERR: "), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
}

// On the door's own terminal the console owns the screen (the alternate
// screen, repainted from the model): a line written there now would be lost.
// It is written once the console has given the terminal back.
TEST_F(ErrorReportTest, OnTheConsolesOwnTerminalStandardErrorWaitsForTheConsoleToGo) {
  // The slave end plays the door's terminal, and whatever is written to it can be read from the
  // master end.
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // A console that names the slave as its device, so that standard error and the console are on
  // the same terminal.
  struct TerminalConsole : FakeConsole {
    std::string path;
    std::string DevicePath() const override { return path; }
  } terminal;
  terminal.path = name;
  SetConsole(&terminal);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(slave, 2);
  // Waits up to 200 ms for output to arrive, so a line written too early is noticed even if it
  // takes a moment.
  auto pending = [&] {
    pollfd p{master, POLLIN, 0};
    return poll(&p, 1, 200) == 1;
  };

  WriteStandardErrorLine("vantrel: a note");
  const bool early = pending();
  FlushStandardErrorLines();
  const bool late = pending();
  char buf[64] = {};
  // With nothing to read, read would block and hang the test.
  const ssize_t n = late ? read(master, buf, sizeof buf - 1) : 0;

  // Standard error and the console are restored before the checks, so failure messages do not go
  // to the pseudo-terminal and the console pointer does not outlive the local object.
  dup2(saved, 2);
  close(saved);
  SetConsole(&console);
  close(slave);
  close(master);
  EXPECT_FALSE(early);
  EXPECT_TRUE(late);
  // The terminal itself turns the LF into CR LF on output.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "vantrel: a note\r\n");
}

}  // namespace
