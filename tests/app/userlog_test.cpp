// The user log: the gate at the start of a visit, the caller's name in its
// stored form, and appends from several nodes at once.
#include "userlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "program.h"
#include "recordlock.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "exitdoor.h"

namespace {

// Runs the name formatter, the gate and the append against log files the tests write themselves.
// The gate goes through RunToEnd, so that leaving the door comes back as a status, while the
// append is called directly. Results are read from the global door state, the local screen, the
// bytes sent to the caller and the log itself. `writes` outlives a single test, so SetUp empties
// it before the recording writer is installed.
std::vector<DropFileKind> writes;
void RecordingWriter(DropFileKind kind) { writes.push_back(kind); }

// ---- Name formatting --------------------------------------------------------

struct NameCase {
  const char* given;
  const char* formatted;
};

// The given name with its blanks shown as '_' and other bytes outside ASCII
// as <hex>, so that names differing only in blanks stay apart.
void PrintTo(const NameCase& c, std::ostream* os) {
  std::string shown;
  // Read as unsigned char: a plain char may be signed, and byte 0x90 would then be printed as
  // FFFFFF90 instead of 90.
  for (unsigned char ch : std::string_view(c.given)) {
    if (ch == ' ') {
      shown += '_';
    } else if (ch < 0x20 || ch >= 0x7F) {
      // "<90>" takes four characters and the terminator, so eight leave room to spare.
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", ch);
      shown += hex;
    } else {
      shown += static_cast<char>(ch);
    }
  }
  *os << (shown.empty() ? "empty" : shown);
}

class FormattedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormattedNameTest, CapitalisesFirstAndSecondPart) {
  EXPECT_EQ(FormattedName(GetParam().given), GetParam().formatted);
}

// The split is at the first blank only, and everything after it is one part: in "MARY ANN JONES"
// the second part is "ANN JONES", which becomes "Ann jones". In "\x90MILE" the hex escape ends at
// M because M is no hex digit; a letter from A to F there would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, FormattedNameTest,
    ::testing::Values(NameCase{"JOHN SMITH", "John Smith"}, NameCase{"john smith", "John Smith"},
                      NameCase{"MARY ANN JONES", "Mary Ann jones"},
                      // The second part starts with the second blank.
                      NameCase{"JOHN  SMITH", "John  smith"},
                      NameCase{"JOHN SMITH ", "John Smith "}, NameCase{"JOHN ", "John "},
                      // One word: one part.
                      NameCase{"SysOp", "Sysop"}, NameCase{"x", "X"},
                      // Leading blanks are dropped before the split.
                      NameCase{" JOHN SMITH", "John Smith"}, NameCase{"   mary", "Mary"},
                      NameCase{"", ""}, NameCase{"   ", ""},
                      // Only ASCII letters change case; other bytes stay.
                      NameCase{"\x90MILE ZOLA", "\x90mile Zola"},
                      NameCase{"O'BRIEN 3RD", "O'brien 3rd"}));

// ---- The gate and the append -----------------------------------------------

class UserLogTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AnsiColourCaller();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.UserName = "JOHN SMITH";
    CallerInfo.FirstName = "JOHN";
    DoorState.ProgramName = "Vantrel";
    OpenLink();
    writes.clear();
    // With the recorder in place, each drop file written at an exit shows up as one entry in
    // `writes`.
    SetDropWriterForTest(RecordingWriter);
  }

  // Runs the gate; the exit status when it sent the caller back.
  static std::optional<int> Gate() {
    // A negative status means CheckUserLog returned and the caller may go on. Zero is a real exit
    // status, so "let in" needs a value of its own, nullopt.
    const int status = RunToEnd(CheckUserLog);
    return status < 0 ? std::nullopt : std::optional<int>(status);
  }

  // Looks for exactly this spelling; the tests rely on that to tell VANTREL1.LOG from
  // vantrel1.log.
  bool Exists(const char* name) const { return access((dir / name).c_str(), F_OK) == 0; }

};

struct GateCase {
  const char* name;
  std::optional<std::string> log;  // nullopt: no log file
  const char* caller;
  int readmit;
  bool refused;
  // Expected ReturningCaller: 1 whenever the name is found, for a refused caller as well as a
  // readmitted one.
  int returning;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class GateTest : public UserLogTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, LetsInOrSendsBack) {
  const GateCase& c = GetParam();
  // nullopt writes nothing, while an empty string still creates a file of zero bytes. The two
  // cases start differently but must both end without a log.
  if (c.log) dir.Write("VANTREL1.LOG", *c.log);
  CallerInfo.UserName = c.caller;
  DoorConfig.ReadmitLoggedCallers = static_cast<std::int16_t>(c.readmit);

  const std::optional<int> exit = Gate();

  EXPECT_EQ(exit.has_value(), c.refused);
  if (exit) {
    EXPECT_EQ(*exit, 0);
  }
  EXPECT_EQ(Program.ReturningCaller, c.returning);
  // A refusal is an exit and writes the drop file once; a caller who is let in has not left yet,
  // so nothing may be written.
  EXPECT_EQ(writes.size(), c.refused ? 1u : 0u);
  // The probe never leaves an empty log behind, nor creates one.
  EXPECT_EQ(Exists("VANTREL1.LOG"), c.log && !c.log->empty());
}

// The long cases place the name far into the file. With 262140 x's and a two-byte line end the
// name starts at offset 262142, so "Jo" lies before the 256 KiB boundary at 262144 and "hn" after
// it; a reader that forgets the start of a line between blocks would miss it.
INSTANTIATE_TEST_SUITE_P(
    Logs, GateTest,
    ::testing::Values(
        GateCase{"no log", std::nullopt, "JOHN SMITH", 0, false, 0},
        GateCase{"empty log", "", "JOHN SMITH", 0, false, 0},
        GateCase{"not in the log", "Jane Doe\r\nJohn Smithers\r\n", "JOHN SMITH", 0, false, 0},
        GateCase{"outer blanks and case ignored", "Jane Doe\r\n   john smith  \r\n", "JOHN SMITH",
                 0, true, 1},
        GateCase{"caller's own outer blanks ignored", "John Smith\r\n", "  JOHN SMITH ", 0, true, 1},
        GateCase{"inner blanks must match", "John  Smith\r\n", "John Smith", 0, false, 0},
        GateCase{"last line without line end", "a\r\nb\r\nJohn Smith", "JOHN SMITH", 0, true, 1},
        GateCase{"end-of-file mark ends the log", "Jane Doe\r\n\x1aJohn Smith\r\n", "JOHN SMITH", 0,
                 false, 0},
        GateCase{"line before the mark counts", "Jane Doe\r\njohn SMITH \x1a", "JOHN SMITH", 0, true, 1},
        GateCase{"CR without line feed is part of the line", "John Smith\r", "JOHN SMITH", 0, false, 0},
        GateCase{"deep in a long log", std::string(270000, ' ') + "\r\n" + std::string(3000, 'x') +
                     "\r\nJane Doe\r\n  John Smith\r\n", "JOHN SMITH", 0, true, 1},
        GateCase{"the name inside a longer line", "Big John Smith\r\njohn smith jr\r\n", "JOHN SMITH", 0,
                 false, 0},
        GateCase{"a second CR is part of the line", "John Smith\r\r\n", "JOHN SMITH", 0, false, 0},
        GateCase{"a line across the reader's block", std::string(262140, 'x') + "\r\nJohn Smith\r\n",
                 "JOHN SMITH", 0, true, 1},
        GateCase{"readmitted", "John Smith\r\n", "JOHN SMITH", 1, false, 1},
        GateCase{"readmitted, not found", "Jane Doe\r\n", "JOHN SMITH", 1, false, 0}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        // Test names may hold only letters, digits and underscores, so "no log" becomes no_log.
        // The names must still differ after this. The cast keeps isalnum defined for negative
        // chars.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(UserLogTest, RefusalShowsTwoYellowLinesAndLeavesSilently) {
  dir.Write("vantrel1.log", "John Smith\r\n");
  // Something has to be on row 1 beforehand, or the blank row checked below would prove no
  // clearing.
  LocalScreen().PutText(1, 1, "old screen", 0x07);

  ASSERT_EQ(Gate(), std::optional<int>(0));

  const std::string first = "JOHN has already taken the download! ";
  const std::string second = " Returning to BBS. ";
  // Centring counts the outer blanks too: 37 characters start at column (80 - 37) / 2 = 21, and
  // the 19 of the second line at column 30. Columns count from 1 and substr from 0, hence the - 1
  // below.
  const int firstCol = (80 - static_cast<int>(first.size())) / 2;
  const int secondCol = (80 - static_cast<int>(second.size())) / 2;
  EXPECT_EQ(LocalScreen().RowText(1), std::string(80, ' ')) << "screen cleared";
  EXPECT_EQ(LocalScreen().RowText(4).substr(firstCol - 1, first.size()), first);
  EXPECT_EQ(LocalScreen().RowText(4).substr(0, firstCol - 1), std::string(firstCol - 1, ' '));
  EXPECT_EQ(LocalScreen().RowText(5).substr(secondCol - 1, second.size()), second);
  EXPECT_EQ(LocalScreen().Read(4, firstCol).Attr, 0x0E);
  // The second line begins with a blank, so its first visible letter is one column further on.
  EXPECT_EQ(LocalScreen().Read(5, secondCol + 1).Attr, 0x0E);
  // The caller sees the same, and no farewell: the exit is silent.
  EXPECT_NE(link.sent.find("\x1b[4;" + std::to_string(firstCol) + "f"), std::string::npos);
  EXPECT_NE(link.sent.find(first), std::string::npos);
  EXPECT_EQ(link.sent.find("Thank you"), std::string::npos);
  EXPECT_EQ(writes, std::vector<DropFileKind>{DropFileKind::DoorSys});
  EXPECT_FALSE(link.IsOpen());
}

// The refusal stays on the screen long enough to be read before the BBS
// paints over it; a key from either side ends the wait early. A caller known
// by one word is called by it.
TEST_F(UserLogTest, RefusalIsHeldUntilAKeyOrAFewSeconds) {
  struct Case {
    const char* name;
    std::string callerKeys;
    int sysopKey;
    std::string user, first, shown;
    // The time held must be at least atLeastMs and strictly less than belowMs.
    std::int64_t atLeastMs, belowMs;
  } cases[] = {
      {"nobody types", "", 0, "JOHN SMITH", "JOHN", "JOHN has", 5000, 6000},
      {"the caller presses a key", "x", 0, "JOHN SMITH", "JOHN", "JOHN has", 0, 1000},
      {"the sysop presses a key", "", 'q', "JOHN SMITH", "JOHN", "JOHN has", 0, 1000},
      {"a one-word name", "", 0, "MERLIN", "", "MERLIN has", 5000, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended in an exit that closed the link, so each case sets the door up afresh.
    SetUp();
    dir.Write("vantrel1.log", c.user + "\r\n");
    CallerInfo.UserName = c.user;
    CallerInfo.FirstName = c.first;
    link.incoming = c.callerKeys;
    // A sysopKey of 0 stands for no key at all and is not pushed.
    if (c.sysopKey) console.PushKey(c.sysopKey);
    const std::int64_t before = clock.SteadyMs();
    ASSERT_EQ(Gate(), std::optional<int>(0));
    const std::int64_t held = clock.SteadyMs() - before;
    EXPECT_GE(held, c.atLeastMs);
    EXPECT_LT(held, c.belowMs);
    EXPECT_NE(LocalScreen().RowText(4).find(c.shown + " already taken the download! "),
              std::string::npos);
    EXPECT_NE(LocalScreen().RowText(5).find(" Returning to BBS. "), std::string::npos);
  }
}

// Only the outer blanks go. The first append also starts the log, under its lower-case name.
TEST_F(UserLogTest, AppendAddsTheTrimmedNameAsOneLine) {
  CallerInfo.UserName = "  John Smith ";
  AppendUserLog();
  EXPECT_EQ(dir.Read("vantrel1.log"), "John Smith\r\n");
  // A returning caller who downloads again is logged again.
  AppendUserLog();
  EXPECT_EQ(dir.Read("vantrel1.log"), "John Smith\r\nJohn Smith\r\n");
}

TEST_F(UserLogTest, AppendFindsTheLogWhateverTheCaseOfItsName) {
  dir.Write("VANTREL1.LOG", "Jane Doe\r\n");
  AppendUserLog();
  // The name is logged in the case it was given, not passed through FormattedName; the gate
  // ignores case when it compares.
  EXPECT_EQ(dir.Read("VANTREL1.LOG"), "Jane Doe\r\nJOHN SMITH\r\n");
  EXPECT_FALSE(Exists("vantrel1.log"));
}

TEST_F(UserLogTest, AppendToAnUnwritableLogIsARunTimeError) {
  dir.Write("vantrel1.log", "Jane Doe\r\n");
  ASSERT_EQ(chmod((dir / "vantrel1.log").c_str(), 0444), 0);
  // Other users must be able to enter the directory, so that the failure comes from the log's own
  // mode and not from the path to it.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // As an ordinary user, for whom the mode applies even when tests run as root.
  const int error = RunUnprivileged([] { AppendUserLog(); });
  // -1 says the privileges could not be dropped. As root the append would ignore the mode, so the
  // test could show nothing.
  if (error == -1) GTEST_SKIP() << "cannot give up root privileges here";
  EXPECT_EQ(error, 70);
  EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
}

// Several nodes finishing at once: every line arrives whole, none is lost.
TEST_F(UserLogTest, NodesAppendingAtOnceNeverMixTheirLines) {
  constexpr int Nodes = 8;
  constexpr int LinesEach = 200;
  // Long names, so that a line split by the kernel would show.
  auto name = [](int node, int n) {
    // Each name is unique by node and number, and its filler letter belongs to the node, 'a' to
    // 'h', so a piece of another node's line would stand out. A line is a little over 1500 bytes.
    return "Caller" + std::to_string(node) + "x" + std::to_string(n) + " " +
           std::string(1500, static_cast<char>('a' + node));
  };
  std::vector<pid_t> children;
  for (int node = 0; node < Nodes; ++node) {
    // Each child gets its own copy of CallerInfo, so the nodes share nothing but the log file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      // An exception must not leave the child's branch, or the child would carry on as a second
      // copy of the test run. It reaches the parent as exit status 1.
      try {
        for (int n = 0; n < LinesEach; ++n) {
          CallerInfo.UserName = name(node, n);
          AppendUserLog();
        }
      } catch (...) {
        status = 1;
      }
      // _exit skips the fixture's teardown and the exit handlers, which belong to the parent
      // alone.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child has to be finished before the log is read, or lines still to come would count as
    // lost.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string log = dir.Read("vantrel1.log");
  std::map<std::string, int> seen;
  std::size_t start = 0;
  int lines = 0;
  while (start < log.size()) {
    const std::size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    // A damaged line becomes a key of its own and leaves the count of the proper name short.
    ++seen[log.substr(start, end - start)];
    ++lines;
    start = end + 2;
  }
  // 8 nodes with 200 lines each give 1600. With every expected name seen exactly once, this total
  // leaves no room for stray lines.
  EXPECT_EQ(lines, Nodes * LinesEach);
  for (int node = 0; node < Nodes; ++node) {
    for (int n = 0; n < LinesEach; ++n) {
      // A name that never arrived is created here by operator[] with count 0, and so fails the
      // comparison.
      EXPECT_EQ(seen[name(node, n)], 1) << node << " " << n;
    }
  }
}

// ---- Other nodes holding the log's lock ----------------------------------

// Another process (a node on this machine or another, or a sysop's tool)
// holding the log's record lock, as any program takes one: a classic lock of
// its process. It holds the lock from the constructor on and lets go, after
// writing `rest` when there is some, when told or at its end.
class LockHolder {
 public:
  LockHolder(const std::string& path, short type, std::string rest = {}) {
    EXPECT_EQ(pipe(ready_), 0);
    EXPECT_EQ(pipe(release_), 0);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(release_[1]);
      const int fd = open(path.c_str(), type == F_WRLCK ? O_WRONLY | O_APPEND : O_RDONLY);
      struct flock whole {};
      whole.l_type = type;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0) _exit(1);
      if (write(ready_[1], "r", 1) != 1) _exit(1);
      char c;
      while (read(release_[0], &c, 1) < 0 && errno == EINTR) {
      }
      if (!rest.empty() && write(fd, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) _exit(1);
      _exit(0);
    }
    close(ready_[1]);
    close(release_[0]);
    char c = 0;
    EXPECT_EQ(read(ready_[0], &c, 1), 1) << "the holder did not get its lock";
  }
  ~LockHolder() {
    Release();
    waitpid(pid_, nullptr, 0);
    close(ready_[0]);
  }
  void Release() {
    if (release_[1] >= 0) close(release_[1]);
    release_[1] = -1;
  }
  // Lets go after `ms`, from another thread, while the test waits in the door.
  std::thread ReleaseAfter(int ms) {
    return std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Release();
    });
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
};

class UserLogLockTest : public UserLogTest {
 protected:
  void TearDown() override {
    SetRecordLockWait(std::chrono::milliseconds(0));
    UserLogTest::TearDown();
  }
  static long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
};

// The append waits for a holder that lets go within the bound and then
// writes its line; one that holds on past the bound ends the append with
// error 70 (Permission denied), the log as it was.
TEST_F(UserLogLockTest, AppendWaitsForTheLockWithinTheBound) {
  struct Case {
    const char* name;
    int holdMs;
    int boundMs;
    bool appended;
  };
  const Case cases[] = {
      {"let go within the bound", 300, 3000, true},
      {"held past the bound", 1200, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("vantrel1.log", "Jane Doe\r\n");
    SetRecordLockWait(std::chrono::milliseconds(c.boundMs));
    LockHolder holder(dir / "vantrel1.log", F_WRLCK);
    std::thread release = holder.ReleaseAfter(c.holdMs);
    const auto start = std::chrono::steady_clock::now();
    int error = 0;
    std::string detail;
    try {
      AppendUserLog();
    } catch (const RunError& e) {
      error = e.Number;
      detail = e.Detail;
    }
    const long long waited = MsSince(start);
    release.join();
    if (c.appended) {
      EXPECT_EQ(error, 0) << detail;
      EXPECT_GE(waited, c.holdMs - 50);
      EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\nJOHN SMITH\r\n");
    } else {
      EXPECT_EQ(error, 70);
      EXPECT_NE(detail.find("locked by another node for more than 0.4 seconds"), std::string::npos) << detail;
      EXPECT_GE(waited, c.boundMs - 50);
      EXPECT_LT(waited, c.holdMs);
      EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
    }
  }
}

// The gate reads whole lines only: a node that is writing its line holds the
// log's lock, and the gate waits for it. Read half-written, "John Smith" of
// John Smithson's line would refuse John Smith.
TEST_F(UserLogLockTest, GateNeverReadsALineAnotherNodeIsWriting) {
  dir.Write("vantrel1.log", "Jane Doe\r\nJohn Smith");
  SetRecordLockWait(std::chrono::milliseconds(3000));
  LockHolder holder(dir / "vantrel1.log", F_WRLCK, "son\r\n");
  std::thread release = holder.ReleaseAfter(300);
  const auto start = std::chrono::steady_clock::now();

  EXPECT_EQ(Gate(), std::nullopt) << "John Smith was refused on a half-written line";

  release.join();
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ(Program.ReturningCaller, 0);
  EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\nJohn Smithson\r\n");
}

// A gate that cannot read the log within the bound fails as for any log it
// cannot read; a reader elsewhere never holds it up.
TEST_F(UserLogLockTest, GatePastTheBoundIsARunTimeErrorAndReadersShareTheLog) {
  dir.Write("vantrel1.log", "Jane Doe\r\nJohn Smith\r\n");
  SetRecordLockWait(std::chrono::milliseconds(300));
  {
    LockHolder reader(dir / "vantrel1.log", F_RDLCK);
    const auto start = std::chrono::steady_clock::now();
    DoorConfig.ReadmitLoggedCallers = 1;
    EXPECT_EQ(Gate(), std::nullopt);
    EXPECT_LT(MsSince(start), 250) << "a reader held the gate up";
    EXPECT_EQ(Program.ReturningCaller, 1);
  }
  LockHolder writer(dir / "vantrel1.log", F_WRLCK);
  int error = 0;
  try {
    Gate();
  } catch (const RunError& e) {
    error = e.Number;
  }
  EXPECT_EQ(error, 70);
}

}  // namespace
