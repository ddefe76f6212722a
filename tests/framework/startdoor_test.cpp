// Door start-up: command-line parsing, local runs, drop-file selection, the
// serial open with its FOSSIL check, the start-up messages and the terminal probe.
#include <sys/socket.h>
#include <sys/un.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callerrecord.h"
#include "droplines.h"
#include "clock.h"
#include "commandline.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "errors.h"
#include "doorstate.h"
#include "getsys.h"
#include "keycodes.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "startup.h"
#include "exitdoor.h"
#include "callerwatch.h"
#include "input.h"
#include "dospath.h"
#include "dosversion.h"

namespace {

// Keeps what the local screen showed each time it was presented, so that a
// message that a later exit clears away can still be checked.
class RecordingConsole : public FakeConsole {
 public:
  // The base class presents first, then the whole screen is kept as one string with a newline
  // after each row. Rows are counted from 1, as ScreenModel counts them.
  void Present(const ScreenModel& screen) override {
    FakeConsole::Present(screen);
    std::string rows;
    for (int r = 1; r <= ScreenModel::Rows; ++r) rows += screen.RowText(r) + "\n";
    shown.push_back(rows);
  }
  // Searches the kept screens from the oldest on. The newline between rows means that a text split
  // over two rows is not found, so callers pass text that fits in one row.
  bool EverShowed(std::string_view text) const {
    for (const std::string& s : shown) {
      if (s.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // One entry per Present, oldest first. It keeps growing, so a test that starts the door several
  // times and checks that a text did not appear must clear it before each start.
  std::vector<std::string> shown;
};

// A terminal that answers the RIP query and the cursor-position request,
// the latter `answerDelayMs` late; with `flood`, a caller who sends "x" for
// ever, one byte each millisecond.
class AnsweringLink : public LateAnswerLink {
 public:
  AnsweringLink() : LateAnswerLink('x') {}
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    if (bytes == "\x1b[!") incoming += ripAnswer;
    if (bytes == "\x1b[6n") {
      ++positionRequests;
      if (positionRequests < answerFromRequest) return;
      if (answerDelayMs == 0) {
        incoming += positionAnswer;
      } else if (!AnswerWaiting()) {
        ArriveLater(positionAnswer, answerDelayMs);
      }
    }
  }
  std::string ripAnswer, positionAnswer;
  int answerFromRequest = 1;
  int positionRequests = 0;
  std::int64_t answerDelayMs = 0;
};

// The last line is ended with CR LF too. An empty element becomes a blank line, which keeps the
// later lines at their numbers; an empty list gives an empty file.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string Dorinfo(const std::string& port) {
  return Lines({"Test BBS", "Sam", "Sysop", port, "19200 BAUD,N,8,1", "0", "JANE", "DOE",
                "Springfield", "1", "10", "60"});
}

std::string DoorSys(const std::string& port, const std::string& name) {
  std::vector<std::string> lines(52);
  lines[0] = port;
  lines[1] = "19200";
  lines[3] = "3";
  lines[5] = "Y";
  lines[9] = name;
  lines[18] = "45";
  return Lines(lines);
}

std::string Config(const std::string& dropFile, std::vector<std::string> more = {}) {
  std::vector<std::string> lines = {dropFile, "Test BBS", "Sam", "Sysop"};
  lines.insert(lines.end(), more.begin(), more.end());
  return Lines(lines);
}

class StartDoorTest : public DoorTestWith<AnsweringLink, RecordingConsole> {
 protected:
  // Also called by hand inside one test's loop, to bring the start-up state back to the beginning
  // for a further case.
  void SetUp() override {
    DoorTestWith::SetUp();
    ReadyForStartUp();
  }

  // Runs StartDoor on `tail`; the exit status when it ended the process, else -1.
  int Start(const std::string& tail) {
    // StartDoor is run without arguments, so the command line has to be in place before the call.
    SetCommandLineTail(tail);
    return RunToEnd(StartDoor);
  }

  // A fresh caller's line whose terminal gives these answers to the RIP query
  // and to the cursor-position requests from the `answerFrom`th on.
  void OpenAnsweringLink(const std::string& rip, const std::string& position, int answerFrom) {
    // The record of sent bytes and the request count are cleared first, so that a case in a loop
    // is judged by its own traffic alone.
    link.sent.clear();
    link.positionRequests = 0;
    link.ripAnswer = rip;
    link.positionAnswer = position;
    link.answerFromRequest = answerFrom;
    int dummy = 0;
    // Opens the line directly, without StartDoor, so that DetectTerminal can be tested by itself.
    link.Open(2, dummy, 0, 0, 0, 3, 1);
  }

  // Names of the files in the scratch directory.
  std::vector<std::string> Files() const {
    // Looks at the top level only: a file in a subfolder shows up as the folder's name, for
    // example "srv".
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      names.push_back(e.path().filename().string());
    }
    // The order in which a directory is listed is unspecified, so the names are sorted before
    // tests compare them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // True when the error log names run-time error `number` (the moment aside).
  bool Logged(int number, int location = 0) const {
    // Builds the expected entry, cuts it off at " ON ", where the date and time begin, and asks
    // whether the log starts with the rest. Only the first entry counts, so a test that provokes
    // several errors must delete the log between them.
    std::string line = ErrorLogLine(number, location);
    line.erase(line.find(" ON "));
    return dir.Read("TRELIS.ERR").rfind(line, 0) == 0;
  }

  // Leading blanks stay, because tests check the column where a message starts. On an all-blank
  // row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is erased and the
  // result is "".
  std::string RowText(int row) const {
    std::string text = LocalScreen().RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

};

// ---- Command line --------------------------------------------------------

struct CommandCase {
  const char* tail;
  const char* irqEnv;  // nullptr: IRQ unset
  // The values expected in DoorState after start-up; 0 in `irq` means that no interrupt line was
  // chosen.
  int useFossil;
  int irq;
  const char* path = "DOOR.CFG";  // the configuration path, as given
};

// GoogleTest calls this to describe a case in its output. Leading blanks are written as a count,
// since they would be hard to see there.
void PrintTo(const CommandCase& c, std::ostream* os) {
  const std::string_view tail = c.tail;
  // The tail must hold at least one non-blank character. For an all-blank tail this would be npos,
  // and the substr below would throw.
  const std::size_t lead = tail.find_first_not_of(' ');
  if (lead > 0) *os << lead << " blanks then ";
  *os << tail.substr(lead);
  if (c.irqEnv) *os << " with IRQ=" << c.irqEnv;
}

// Joins the start-up fixture to the parameter, so one test body runs for each command line in the
// list below.
class CommandLineTest : public StartDoorTest,
                        public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, SwitchesAndPath) {
  const CommandCase& c = GetParam();
  // Set before Start, because %IRQ% is looked up while the command line is parsed.
  if (c.irqEnv) env.Set("IRQ", c.irqEnv);
  // COM0 makes the visit local, so no port is needed for the parse.
  dir.Write("door.cfg", Config("DOOR.SYS"));
  // Written in lower case although the configuration says DOOR.SYS, so the case also depends on
  // file names being matched without regard to case.
  dir.Write("door.sys", DoorSys("COM0:", "JANE DOE"));
  EXPECT_EQ(Start(c.tail), -1);
  // The stored command line is the path alone, with blanks and switches gone and the letters as
  // typed: "door.cfg /4" leaves "door.cfg".
  EXPECT_EQ(DoorState.CommandLine, c.path);
  EXPECT_EQ(DoorState.UseFossil, c.useFossil);
  EXPECT_EQ(DoorState.IrqNumber, c.irq);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::DoorSys);
}

// The rules these cases pin down: switches are read in either case; "/%IRQ%" takes the variable's
// value, so IRQ=7 gives 7 and an unset IRQ gives 0; without the slash the word is ignored; and of
// two interrupt switches the first wins, so "/4 /5" gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandCase{"DOOR.CFG /FD", nullptr, 1, 0},
                      CommandCase{"door.cfg /4", nullptr, 0, 4, "door.cfg"},
                      CommandCase{"DOOR.CFG /10", nullptr, 0, 10},
                      CommandCase{"   DOOR.CFG /5", nullptr, 0, 5},
                      CommandCase{"DOOR.CFG /%IRQ%", "7", 0, 7},
                      CommandCase{"DOOR.CFG /%IRQ%", nullptr, 0, 0},
                      CommandCase{"DOOR.CFG %IRQ%", "7", 0, 0},
                      CommandCase{"DOOR.CFG *", nullptr, 0, 0},
                      // Each switch is a word of its own: /3 is the interrupt line
                      // whatever stands before it.
                      CommandCase{"DOOR.CFG /FD /3", nullptr, 1, 3},
                      CommandCase{"DOOR.CFG /fd /%irq%", "7", 1, 7},
                      CommandCase{"DOOR.CFG /4 /5", nullptr, 0, 4}));

TEST_F(StartDoorTest, SwitchFirstIsTakenAsTheConfigurationPath) {
  // A usable DOOR.CFG is present on purpose. The error then shows that the second word was not
  // taken as the path instead.
  dir.Write("DOOR.CFG", Config("DOOR.SYS"));
  EXPECT_EQ(Start("/4 DOOR.CFG"), 0);
  EXPECT_TRUE(Logged(53)) << "no configuration file named /4";
  EXPECT_EQ(DoorState.CommandLine, "/4");
  // Switches come after the path: the path is no interrupt line.
  EXPECT_EQ(DoorState.IrqNumber, 0);
}

// Only whole words after the configuration path are switches: a path that
// holds LOCAL or /FD (a configuration under /usr/local/...) selects nothing,
// and the path is the first word as given, blanks and all.
TEST_F(StartDoorTest, SwitchesAreWholeWordsAfterThePath) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* cfg;  // where the configuration is, inside the scratch directory
    int driver;       // what the link is opened with
  };
  const Case cases[] = {
      {"under a folder named local", {"local/door.cfg", "/FD"}, "local/door.cfg", 1},
      {"DOS path with LOCAL", {"C:\\LOCALBBS\\DOOR.CFG", "/fd"}, "LOCALBBS/DOOR.CFG", 1},
      {"under a folder named fd", {"bbs/fd/door.cfg"}, "bbs/fd/door.cfg", 0},
      {"a blank in the path", {"my door/door.cfg", "/FD"}, "my door/door.cfg", 1},
      {"words that only hold switches", {"door.cfg", "/FDX", "LOCALLY", "X/FD", "-LOCAL"},
       "door.cfg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass needs a fresh start-up state, because the previous one left a parsed command line,
    // an open link and its count behind.
    SetUp();
    dir.Write(c.cfg, Config("C:\\DOOR.SYS"));
    dir.Write("DOOR.SYS", DoorSys("COM2:", "JANE DOE"));
    // Given as separate words, not as one tail, so that the blank in "my door/door.cfg" stays
    // inside the first word.
    SetCommandLineWords(c.words);
    EXPECT_EQ(RunToEnd(StartDoor), -1);
    EXPECT_EQ(DoorState.CommandLine, c.words.front());
    // This is the check that fails if LOCAL is searched for inside the path or inside a longer
    // word such as LOCALLY.
    EXPECT_FALSE(LocalCommandLine());
    EXPECT_EQ(CallerInfo.LocalMode, 0);
    EXPECT_EQ(CallerInfo.UserName, "JANE DOE");
    EXPECT_EQ(link.opens, 1);
    EXPECT_EQ(link.lastDriver, c.driver);
    EXPECT_EQ(DoorState.UseFossil, c.driver);
    EXPECT_EQ(DoorState.IrqNumber, 0);
    // A successful start leaves the configuration open for the door's settings, so the loop closes
    // it before the next case writes its own.
    CloseConfigFile();
  }
}

// A Linux BBS names its files by host paths. With drive C mapped, a path that
// starts with "/" is still the host's own, on the command line and in line 1.
TEST_F(StartDoorTest, HostPathsStayHostPathsWithADriveMapped) {
  // Without a mapped drive the test would pass without proving anything, so the mapping is made a
  // precondition.
  ASSERT_NE(std::getenv("VANTREL_DRIVE_C"), nullptr);
  dir.Write("srv/bbs/node1/door.sys", DoorSys("COM2:", "JANE DOE"));
  dir.Write("srv/door/vantrel.cfg", Config(dir / "srv/bbs/node1/DOOR.SYS"));
  // A decoy at the root of the mapped drive. If the drop file were taken from there, the caller
  // would be SOMEONE ELSE.
  dir.Write("DOOR.SYS", DoorSys("COM2:", "SOMEONE ELSE"));
  SetCommandLineWords({dir / "srv/door/vantrel.cfg", "/FD"});
  EXPECT_EQ(RunToEnd(StartDoor), -1);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::DoorSys);
  EXPECT_EQ(CallerInfo.UserName, "JANE DOE");
  // No TRELIS.ERR stands beside the two entries, so the start logged no error there.
  EXPECT_TRUE(Files() == (std::vector<std::string>{"DOOR.SYS", "srv"}));
}

// ---- Local runs ----------------------------------------------------------

TEST_F(StartDoorTest, LocalSwitchTakesTheLocalDefaults) {
  // LOCAL works as the first word, after a path, after another switch and in either case. No
  // configuration is written, so the second and third tails name a file that is missing, and a
  // local run must carry on without it.
  for (const char* tail : {"LOCAL", "door.cfg local", "DOOR.CFG /FD Local"}) {
    SCOPED_TRACE(tail);
    // The record is global. Without this reset, the defaults set by one pass would hide a default
    // that a later pass failed to set.
    CallerInfo = CallerRecord{};
    link.opens = 0;
    EXPECT_EQ(Start(tail), -1);
    const CallerRecord& c = CallerInfo;
    EXPECT_EQ(c.UserName, "SysOp");
    EXPECT_EQ(c.FirstName, "SysOp");
    EXPECT_EQ(c.TimeLimit, 999);
    EXPECT_EQ(c.TimesOn, 1);
    EXPECT_EQ(c.BbsName, "Local");
    EXPECT_EQ(c.ComPort, 1);
    EXPECT_EQ(c.Node, 1);
    EXPECT_EQ(c.LocalMode, 1);
    EXPECT_EQ(c.LocalDisplay, -1);
    EXPECT_EQ(c.LogonTime, "10:00");
    // The same moment as LogonTime in minutes after midnight: 10 * 60 + 0 = 600.
    EXPECT_EQ(c.LogonMinute, 600);
    EXPECT_EQ(c.LastDateOn, "122226");
    EXPECT_EQ(c.ConnectSpeed, "LOCAL");
    EXPECT_EQ(c.PortSpeed, "LOCAL");
    EXPECT_EQ(c.AnsiEnabled, -1);
    EXPECT_EQ(c.ColorEnabled, -1);
    EXPECT_EQ(c.Kind, DropFileKind::None);
    EXPECT_EQ(link.opens, 0);
    // A null pointer is how the door learns that there are no settings to read.
    EXPECT_EQ(ConfigFile(), nullptr);
    EXPECT_TRUE(LocalCommandLine());
  }
}

TEST_F(StartDoorTest, LocalRunReadsTheHeaderOfANamedConfigurationButNoDropFile) {
  // The drop file named here is not created. Start-up should take its path from the header and
  // leave the file itself alone.
  dir.Write("door.cfg", Config("C:\\BBS\\DOOR.SYS", {"first setting"}));
  EXPECT_EQ(Start("DOOR.CFG LOCAL"), -1);
  EXPECT_EQ(CallerInfo.BbsName, "Test BBS");
  EXPECT_EQ(CallerInfo.SysopName, "Sam Sysop");
  EXPECT_EQ(CallerInfo.DropFilePath, "C:\\BBS\\DOOR.SYS");
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::None);
  EXPECT_EQ(CallerInfo.UserName, "SysOp");
  ASSERT_NE(ConfigFile(), nullptr);
  EXPECT_EQ(ConfigFile()->ReadField(), "first setting");
}

TEST_F(StartDoorTest, LocalRunWithAGtuserConfigurationStartsTheSettingsAfterLineSix) {
  dir.Write("DOOR.CFG", Config("GTUSER.BBS", {"3", "4", "first setting"}));
  EXPECT_EQ(Start("DOOR.CFG LOCAL"), -1);
  EXPECT_EQ(CallerInfo.ComPort, 1);
  EXPECT_EQ(CallerInfo.Node, 1);
  ASSERT_NE(ConfigFile(), nullptr);
  EXPECT_EQ(ConfigFile()->ReadField(), "first setting");
}

// ---- Failures before the drop file ----------------------------------------

TEST_F(StartDoorTest, OldDosShowsItsMessageAndLeaves) {
  SetDosVersionForTest(2, 11);
  EXPECT_EQ(Start("DOOR.CFG"), 0);
  // Checked against the recorded screens, since the message need not still be on the screen once
  // the door has left.
  EXPECT_TRUE(console.EverShowed("This program requires the use of DOS 3.x and above!!"));
  EXPECT_GE(LocalScreen().BellCount(), 2);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::None);
}

TEST_F(StartDoorTest, EmptyConfigurationPathShowsTheBannerAndWritesNothing) {
  // Bells and time are measured as differences, so whatever the fixture did earlier does not
  // count.
  int bells = LocalScreen().BellCount();
  std::int64_t before = clock.SteadyMs();
  EXPECT_EQ(Start("   "), 0);
  EXPECT_EQ(LocalScreen().BellCount(), bells + 1);
  // Nineteen blanks put the first letter in column 20.
  EXPECT_EQ(RowText(20), std::string(19, ' ') + "No Configuration file has been specified!");
  bool banner = false;
  for (int row = 8; row <= 15; ++row) {
    for (int col = 20; col <= 80; ++col) {
      Cell cell = LocalScreen().Read(row, col);
      // The attribute 0xCF is 0x80 for blink, 0x40 for a red background and 0x0F for bright white.
      // One such cell in the area is enough; the shape of the letters is not checked.
      if (cell.Char == '#' && cell.Attr == 0xCF) banner = true;
    }
  }
  EXPECT_TRUE(banner) << "no blinking white-on-red # letters from row 8";
  // The message has to stay up for about three seconds of test-clock time before the door leaves.
  EXPECT_GE(clock.SteadyMs() - before, 2900);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(StartDoorTest, UnknownDropFileShowsTheConfigurationErrorAndWritesNothing) {
  dir.Write("DOOR.CFG", Config("C:\\BBS\\EXITINFO.BBS"));
  int bells = LocalScreen().BellCount();
  EXPECT_EQ(Start("DOOR.CFG /FD"), 0);
  EXPECT_EQ(LocalScreen().BellCount(), bells + 1);
  EXPECT_EQ(RowText(1), "");
  EXPECT_EQ(RowText(2),
            "Configuration error!  You must specify the path to one of the following:");
  EXPECT_EQ(RowText(3), "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  EXPECT_EQ(RowText(4), "DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, GTUSER.BBS or TRIBBS.SYS");
  // The configuration file is still alone in the directory, so this way out writes no TRELIS.ERR,
  // unlike the run-time errors in the next test.
  EXPECT_EQ(Files(), std::vector<std::string>{"DOOR.CFG"});
  EXPECT_EQ(link.opens, 0);
}

TEST_F(StartDoorTest, ConfigurationProblemsEndInTheErrorReport) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    int error;
  };
  // The missing-file case must come first, because the later cases write DOOR.CFG and it stays
  // there. Error 53 is the file that cannot be found. Error 62 comes when the four header lines
  // run out, after three lines or at once in an empty file.
  for (const Case& c : {Case{"missing file", nullptr, 53},
                        Case{"three lines", "DOOR.SYS\r\nBBS\r\nSam\r\n", 62},
                        Case{"empty file", "", 62}}) {
    SCOPED_TRACE(c.name);
    if (c.config) dir.Write("DOOR.CFG", c.config);
    // Logged looks at the start of the log, so an entry left by the previous case would be
    // compared in place of the new one.
    std::remove((dir / "TRELIS.ERR").c_str());
    EXPECT_EQ(Start("DOOR.CFG"), 0);
    EXPECT_TRUE(Logged(c.error));
    CloseConfigFile();
  }
}

// ---- Drop files ------------------------------------------------------------

TEST_F(StartDoorTest, UnsetVariableLeavesAPathInTheCurrentDirectory) {
  // PCBDIR is the variable that may be missing: it is replaced by nothing, and "%PCBDIR%DOOR.SYS"
  // becomes "DOOR.SYS". Another unset variable stops the start, as a later test shows.
  dir.Write("DOOR.CFG", Config("%PCBDIR%DOOR.SYS"));
  dir.Write("DOOR.SYS", DoorSys("COM0:", "JANE DOE"));
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(CallerInfo.DropFilePath, "DOOR.SYS");
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::DoorSys);
  EXPECT_EQ(CallerInfo.UserName, "JANE DOE");
}

// A host that keeps a folder per node names it in a variable of its own
// (SBBSNODE), and the drop file lies there.
TEST_F(StartDoorTest, AnyVariableInLine1IsReplacedByItsValue) {
  // The host's folder is a path from the filesystem root.
  env.Unset("VANTREL_DRIVE_C");
  struct Case {
    const char* line1;
    const char* name;   // the variable set
    const char* value;  // below the scratch directory
    const char* path;   // the drop-file path start-up settles on, below the scratch directory
  };
  for (const Case& c : {
           Case{"%SBBSNODE%door.sys", "SBBSNODE", "/node1/", "/node1/DOOR.SYS"},
           Case{"%SBBSNODE%/door.sys", "SBBSNODE", "/node1", "/node1/DOOR.SYS"},
           // The line is upper-cased first; a variable spelt otherwise is still found.
           Case{"%Node_Dir%DOOR.SYS", "Node_Dir", "/node1/", "/node1/DOOR.SYS"},
           // A "%" that opens no name, and a value's own "%", stay as they are.
           Case{"%SBBSNODE%door.sys", "SBBSNODE", "/100%PCBDIR%/", "/100%PCBDIR%/DOOR.SYS"},
       }) {
    SCOPED_TRACE(c.line1);
    CallerInfo = CallerRecord{};
    ScopedEnv set(c.name, (dir.Path() + c.value).c_str());
    dir.Write("DOOR.CFG", Config(c.line1));
    dir.Write(std::string(c.value).substr(1) + "DOOR.SYS", DoorSys("COM0:", "JANE DOE"));
    EXPECT_EQ(Start("DOOR.CFG"), -1);
    EXPECT_EQ(CallerInfo.DropFilePath, dir.Path() + c.path);
    EXPECT_EQ(CallerInfo.UserName, "JANE DOE");
    CloseConfigFile();
  }
}

TEST_F(StartDoorTest, AnUnsetVariableIsAConfigurationErrorThatNamesIt) {
  env.Unset("SBBSNODE");
  // Both variables are unset, but the message must name SBBSNODE, since an unset PCBDIR is
  // allowed.
  dir.Write("DOOR.CFG", Config("%PCBDIR%%SBBSNODE%DOOR.SYS"));
  dir.Write("DOOR.SYS", DoorSys("COM0:", "JANE DOE"));
  const int bells = LocalScreen().BellCount();
  const std::int64_t before = clock.SteadyMs();
  // Standard error, where a host logs what its door says, into a file.
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  // Anything already buffered is written out before descriptor 2 changes, so it does not land in
  // the captured text.
  std::fflush(stderr);
  const int saved = dup(2);
  // The descriptor itself is redirected, so output is caught whether it goes through stderr or
  // straight to descriptor 2.
  dup2(fileno(errors), 2);
  const int status = Start("DOOR.CFG /FD");
  // Put back before the first check, so that later output to standard error goes where it normally
  // does.
  dup2(saved, 2);
  close(saved);
  std::string logged(200, '\0');
  // The duplicated descriptor shares its file position with `errors`, which therefore stands after
  // the written text. Reading has to go back to the start.
  std::rewind(errors);
  // Shortened to the number of bytes read, so the comparison below covers the exact text and would
  // notice a second line within the 200 bytes.
  logged.resize(std::fread(logged.data(), 1, logged.size(), errors));
  std::fclose(errors);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(LocalScreen().BellCount(), bells + 1);
  EXPECT_EQ(RowText(2), "Configuration error!  Line 1: environment variable SBBSNODE is not set.");
  EXPECT_EQ(logged, "vantrel: configuration error: Line 1: environment variable SBBSNODE is not set.\n");
  EXPECT_GE(clock.SteadyMs() - before, 2900);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::None) << "no drop file is read";
  EXPECT_EQ(link.opens, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DOOR.CFG", "DOOR.SYS"}));
}

TEST_F(StartDoorTest, DorinfoIsFoundAnywhereInTheLastTwelveCharacters) {
  // In "C:\BBS\DORINFO.DEF" the last twelve characters are "\DORINFO.DEF", so the name does not
  // begin them. In "XDORINFOA.DEF" they are "DORINFOA.DEF", and the X falls outside.
  for (const char* name : {"DORINFO1.DEF", "DORINFO.DEF", "dorinfo3.def", "XDORINFOA.DEF"}) {
    SCOPED_TRACE(name);
    CallerInfo = CallerRecord{};
    // An error message recorded in one pass would otherwise fail the passes after it.
    console.shown.clear();
    dir.Write("DOOR.CFG", Config(std::string("C:\\BBS\\") + name));
    dir.Write(std::string("BBS/") + name, Dorinfo("COM0"));
    // The exit status is left unchecked: the test is about which names are accepted, not about
    // what the reader makes of the contents.
    Start("DOOR.CFG");
    EXPECT_FALSE(console.EverShowed("Configuration error!"));
    CloseConfigFile();
  }
}

TEST_F(StartDoorTest, UserinfoReadsTheDoorSysBesideItFirst) {
  dir.Write("DOOR.CFG", Config("C:\\BBS\\USERINFO.DAT"));
  // The two files disagree on the name and on being local, so the checks show which one has the
  // last word: USERINFO.DAT, read second, replaces those, while the port and node from DOOR.SYS
  // remain.
  dir.Write("BBS/DOOR.SYS", DoorSys("COM2:", "DOOR SYS NAME"));
  dir.Write("BBS/USERINFO.DAT",
            Lines({"USERINFO NAME", "LOCAL", "", "", "N", "09:30", "", "50", "", "1", "0",
                   "NEWUSER"}));
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::UserinfoDat);
  EXPECT_EQ(CallerInfo.DropFilePath, "C:\\BBS\\USERINFO.DAT");
  EXPECT_EQ(CallerInfo.ComPort, 2);       // from DOOR.SYS
  EXPECT_EQ(CallerInfo.Node, 3);          // from DOOR.SYS
  EXPECT_EQ(CallerInfo.UserName, "USERINFO NAME");
  EXPECT_EQ(CallerInfo.ProfileName, "NEWUSER");
  EXPECT_EQ(CallerInfo.LocalMode, 1);     // USERINFO.DAT's speed LOCAL
  // COM2 alone would make this a remote visit. The port must therefore not be opened until both
  // files have been read.
  EXPECT_EQ(link.opens, 0);
}

TEST_F(StartDoorTest, UserinfoWithoutDoorSysStopsBeforeUserinfo) {
  dir.Write("DOOR.CFG", Config("C:\\BBS\\USERINFO.DAT"));
  dir.Write("BBS/USERINFO.DAT", Lines({"USERINFO NAME", "2400"}));
  EXPECT_EQ(Start("DOOR.CFG"), 0);
  // Location 30 tells this missing file from others that give error 53.
  EXPECT_TRUE(Logged(53, 30)) << "the DOOR.SYS reader's missing file";
  EXPECT_NE(CallerInfo.UserName, "USERINFO NAME");
}

TEST_F(StartDoorTest, GtuserTakesPortAndNodeFromTheConfiguration) {
  struct Case {
    std::vector<std::string> lines;
    int port, node;
  };
  // A missing line or a number below 1 falls back to 1: {"2"} gives port 2 and node 1, and {"0",
  // "-2"} gives 1 and 1. Running out of lines here is no error, unlike in the four-line header.
  for (const Case& c : {Case{{"2", "3", "setting"}, 2, 3}, Case{{}, 1, 1}, Case{{"2"}, 2, 1},
                        Case{{"0", "-2", "setting"}, 1, 1}}) {
    SCOPED_TRACE(c.lines.size());
    CallerInfo = CallerRecord{};
    dir.Write("DOOR.CFG", Config("GTUSER.BBS", c.lines));
    dir.Write("GTUSER.BBS", "A JOHN SMITH X 19200,LOCAL ANSI 12-22-26 60 45 09:50\r\n");
    // Port and node are settled before the reader runs, whatever it makes of the file.
    Start("DOOR.CFG");
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.Node, c.node);
    ASSERT_NE(ConfigFile(), nullptr);
    // Of these cases, the ones with three lines have a setting left after the port and node.
    if (c.lines.size() == 3) {
      EXPECT_EQ(ConfigFile()->ReadField(), "setting");
    }
    CloseConfigFile();
  }
}

TEST_F(StartDoorTest, FirstNameComesFromAUserNameWithABlank) {
  struct Case {
    const char* name;
    const char* first;
  };
  // The first name is what stands before the first blank, so MARY ANN JONES gives MARY. A name
  // without a blank gives an empty first name, not the whole name.
  for (const Case& c : {Case{"JOHN SMITH", "JOHN"}, Case{"JOHN", ""},
                        Case{"MARY ANN JONES", "MARY"}}) {
    SCOPED_TRACE(c.name);
    // Needed for the second case: JOHN left over from the first would otherwise stand where an
    // empty first name is expected.
    CallerInfo = CallerRecord{};
    dir.Write("DOOR.CFG", Config("DOOR.SYS"));
    dir.Write("DOOR.SYS", DoorSys("COM0:", c.name));
    EXPECT_EQ(Start("DOOR.CFG"), -1);
    EXPECT_EQ(CallerInfo.FirstName, c.first);
    CloseConfigFile();
  }
}

TEST_F(StartDoorTest, ConfigurationStaysOpenAfterTheHeader) {
  // ReadField takes fields, not lines: the comma splits this line in two and the blank after it is
  // dropped.
  dir.Write("DOOR.CFG", Config("DOOR.SYS", {"reserved, second"}));
  dir.Write("DOOR.SYS", DoorSys("COM0:", "JANE DOE"));
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(CallerInfo.BbsName, "Test BBS");
  EXPECT_EQ(CallerInfo.SysopFirstName, "Sam");
  EXPECT_EQ(CallerInfo.SysopLastName, "Sysop");
  EXPECT_EQ(CallerInfo.SysopName, "Sam Sysop");
  ASSERT_NE(ConfigFile(), nullptr);
  EXPECT_EQ(ConfigFile()->ReadField(), "reserved");
  EXPECT_EQ(ConfigFile()->ReadField(), "second");
}

// ---- Serial link -------------------------------------------------------------

TEST_F(StartDoorTest, LocalDropFileOpensNoPort) {
  dir.Write("DOOR.CFG", Config("DOOR.SYS"));
  dir.Write("DOOR.SYS", DoorSys("COM0:", "JANE DOE"));
  // /FD asks for the FOSSIL driver, yet with COM0 in the drop file neither the driver nor the port
  // is touched.
  EXPECT_EQ(Start("DOOR.CFG /FD"), -1);
  EXPECT_EQ(CallerInfo.ConnectSpeed, "LOCAL");
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_EQ(link.opens, 0);
  // The carrier watch is armed after a local start as well, not just when a port was opened.
  EXPECT_TRUE(CarrierWatchArmed());
}

TEST_F(StartDoorTest, RemoteVisitOpensThePortAndArmsTheCarrierWatch) {
  struct Case {
    const char* tail;
    int driver;
    int fossilStatus;
  };
  // The 6484 is 1954 in hexadecimal, the value a FOSSIL driver returns when it is initialised.
  // Without /FD there is no driver to ask and the status stays 0.
  for (const Case& c : {Case{"DOOR.CFG /FD", 1, 6484}, Case{"DOOR.CFG /4", 0, 0}}) {
    SCOPED_TRACE(c.tail);
    CallerInfo = CallerRecord{};
    link.opens = 0;
    // Cleared first, so that the check at the end proves that this start armed the watch and not
    // the pass before.
    DisarmCarrierWatch();
    dir.Write("DOOR.CFG", Config("DOOR.SYS"));
    dir.Write("DOOR.SYS", DoorSys("COM2:", "JANE DOE"));
    EXPECT_EQ(Start(c.tail), -1);
    EXPECT_EQ(CallerInfo.LocalMode, 0);
    EXPECT_EQ(link.opens, 1);
    EXPECT_EQ(link.lastPort, 2);
    EXPECT_EQ(link.lastDriver, c.driver);
    EXPECT_EQ(link.lastFlow, 3);
    EXPECT_EQ(DoorState.FossilStatus, c.fossilStatus);
    // The interrupt line from /4 is checked for the direct serial driver alone.
    if (c.driver == 0) {
      EXPECT_EQ(link.lastInOut, 4);
    }
    EXPECT_TRUE(CarrierWatchArmed());
    CloseConfigFile();
  }
}

TEST_F(StartDoorTest, MissingFossilShowsTheMessageAndLeavesWithTheFarewell) {
  // The fake driver gives no FOSSIL signature, which is how a driver that is not loaded looks to
  // start-up.
  link.fossilAnswer = 0;
  dir.Write("DOOR.CFG", Config("DOOR.SYS"));
  dir.Write("DOOR.SYS", DoorSys("COM2:", "JANE DOE"));
  EXPECT_EQ(Start("DOOR.CFG /FD"), 0);
  EXPECT_EQ(DoorState.FossilStatus, 0);
  EXPECT_EQ(RowText(10), std::string(24, ' ') + "Fossil driver not initialized!");
  bool farewell = false;
  // The farewell may stand on any row below the message, which itself has to remain on row 10.
  for (int row = 11; row <= 23; ++row) {
    if (RowText(row).find("Thank you for using Vantrel") != std::string::npos) farewell = true;
  }
  EXPECT_TRUE(farewell) << "ExitDoor \"Y\" shows its farewell";
}

// A serial port whose device cannot be opened: the sysop is told which
// device and why, on the screen and in the error log, at once; the drop file
// is not touched.
TEST_F(StartDoorTest, SerialDeviceThatCannotBeOpenedEndsInTheErrorReport) {
  env.Set("VANTREL_COM2", dir / "no-such-tty");
  std::unique_ptr<SerialLink> real = MakeSystemLink(-1, -1);
  SetLink(real.get());
  dir.Write("DOOR.CFG", Config("DOOR.SYS"));
  const std::string doorSys = DoorSys("COM2:", "JANE DOE");
  dir.Write("DOOR.SYS", doorSys);
  const std::int64_t before = clock.SteadyMs();
  EXPECT_EQ(Start("DOOR.CFG"), 0);
  SetLink(&link);
  EXPECT_LT(clock.SteadyMs() - before, 5000) << "no wait for a port that is not there";
  const std::string why = "serial port COM2, " + (dir / "no-such-tty") +
                          ": No such file or directory (without /FD the caller is on this serial "
                          "port; /FD is for a connection on standard input and output)";
  EXPECT_TRUE(console.EverShowed("Device unavailable"));
  EXPECT_TRUE(console.EverShowed(why.substr(0, 79)));
  EXPECT_TRUE(Logged(68));
  EXPECT_NE(dir.Read("TRELIS.ERR").find("\r\n  " + why + "\r\n"), std::string::npos)
      << dir.Read("TRELIS.ERR");
  EXPECT_EQ(dir.Read("DOOR.SYS"), doorSys);
}

// The socket switches are whole words in any case; a socket path keeps the
// case it was written in.
TEST(SocketSwitches, ReadAsWholeWords) {
  const struct {
    std::vector<std::string> words;
    SocketSpeech speech;
    const char* connect;
  } cases[] = {
      {{"door.cfg", "/raw"}, SocketSpeech::Raw, ""},
      {{"door.cfg", "/Telnet"}, SocketSpeech::Telnet, ""},
      {{"door.cfg", "/CONNECT:2323"}, SocketSpeech::Host, "2323"},
      {{"door.cfg", "/connect:/BBS/Node1.Sock", "/RAW"}, SocketSpeech::Raw, "/BBS/Node1.Sock"},
      {{"door.cfg", "/RAWX", "/CONNECT:", "X/TELNET", "/CONNECT"}, SocketSpeech::Host, ""},
      {{"/srv/raw/door.cfg"}, SocketSpeech::Host, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    const CommandSwitches s = ParseCommandWords(c.words);
    EXPECT_EQ(s.Speech, c.speech);
    EXPECT_EQ(s.Connect, c.connect);
  }
}

// ---- The caller's line from DOOR32.SYS and the socket switches ------------

std::string Door32(const std::string& type, const std::string& handle, const std::string& bbs,
                   const std::string& timeLeft = "45") {
  return Lines({type, handle, "38400", bbs, "2", "Test Caller", "TEST CALLER", "20", timeLeft, "1", "1"});
}

// Hosts write lines 1 and 2 loosely (WWIV says 0 for a telnet caller; ENiGMA
// says 2 and -1 with the caller on standard input and output): the door takes
// a live socket on line 2 whatever line 1 says, standard input and output
// under /FD, and speaks raw on Synchronet's relay pair unless told otherwise.
TEST_F(StartDoorTest, Door32LineIsTheLiveSocketOrStandardIoOrNone) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string socketFd = std::to_string(pair[1]);
  const int closedFd = 987;
  using H = SerialLink::Handover;
  struct Case {
    const char* name;
    std::string type, handle;
    const char* tail;
    bool synchronet;  // SBBSNODE set
    int local;
    int fd;
    H kind;
    int driver;
  };
  const Case cases[] = {
      {"WWIV: line 1 0, the caller's socket", "0", socketFd, "DOOR.CFG", false, 0, pair[1], H::Telnet, 1},
      {"Max NG: line 1 2, the caller's socket", "2", socketFd, "DOOR.CFG", false, 0, pair[1], H::Telnet, 1},
      {"Synchronet: its relay pair is raw", "2", socketFd, "DOOR.CFG", true, 0, pair[1], H::Raw, 1},
      {"/TELNET over the Synchronet rule", "2", socketFd, "DOOR.CFG /telnet", true, 0, pair[1], H::Telnet, 1},
      {"/RAW on a caller's socket", "0", socketFd, "DOOR.CFG /RAW", false, 0, pair[1], H::Raw, 1},
      {"a socket wins over /FD", "2", socketFd, "DOOR.CFG /FD", false, 0, pair[1], H::Telnet, 1},
      {"ENiGMA: 2 and -1 with /FD", "2", "-1", "DOOR.CFG /FD", false, 0, -1, H::None, 1},
      {"Synchronet standard I/O: 0 and -1 with /FD", "0", "-1", "DOOR.CFG /FD", true, 0, -1, H::None, 1},
      {"a closed descriptor with /FD", "2", std::to_string(closedFd), "DOOR.CFG /FD", false, 0, -1, H::None, 1},
      {"a terminal on line 2 of a telnet type is no line", "2", "0", "DOOR.CFG /FD", false, 0, -1, H::None, 1},
      {"line 1 0 without a line is local", "0", "-1", "DOOR.CFG", false, 1, -1, H::None, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.synchronet) env.Set("SBBSNODE", dir.Path() + "/");
    link.handedOverFd = -1;
    link.handedOver = H::None;
    link.lastDriver = -1;
    dir.Write("DOOR.CFG", Config("DOOR32.SYS"));
    dir.Write("DOOR32.SYS", Door32(c.type, c.handle, "Some BBS 1.0"));
    EXPECT_EQ(Start(c.tail), -1);
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    EXPECT_EQ(link.handedOverFd, c.fd);
    EXPECT_EQ(link.handedOver, c.kind);
    EXPECT_EQ(link.lastDriver, c.driver);
    if (c.local == 0) {
      EXPECT_EQ(CallerInfo.ConnectSpeed, "38400");
      EXPECT_EQ(CallerInfo.ComPort, 1);
    }
    CloseConfigFile();
  }
  close(pair[0]);
  close(pair[1]);
}

// A visit that was asked for but has no line ends at once with the reason on
// the sysop's screen and in the error log, touching no file; so does a host
// socket that does not answer.
TEST_F(StartDoorTest, NoCallersLineIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::string type, handle;
    const char* tail;
    int fossilAnswer;
    std::string why;
  };
  const std::string missing = dir / "no-such.sock";
  const Case cases[] = {
      {"2 and -1 without /FD", "2", "-1", "DOOR.CFG", 6484,
       "DOOR32.SYS line 2 is -1 and no /FD: no caller's line"},
      {"1 and a closed descriptor", "1", "987", "DOOR.CFG", 6484,
       "DOOR32.SYS line 2 is 987 and no /FD: no caller's line"},
      {"2 and -1 with /FD but nothing on standard input and output", "2", "-1", "DOOR.CFG /FD", 0,
       "DOOR32.SYS line 2 is -1 and /FD finds no connection on standard input and output: no caller's line"},
      {"a socket path nobody listens on", "0", "-1", "DOOR.CFG /CONNECT:", 6484, ""},
      {"a number too big for a port, taken as a socket path", "0", "-1", "DOOR.CFG /CONNECT:70000", 6484,
       "/CONNECT: cannot connect to socket 70000: No such file or directory: no caller's line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    link.fossilAnswer = c.fossilAnswer;
    dir.Write("DOOR.CFG", Config("DOOR32.SYS"));
    const std::string door32 = Door32(c.type, c.handle, "Some BBS 1.0");
    dir.Write("DOOR32.SYS", door32);
    std::string tail = c.tail, why = c.why;
    if (why.empty()) {
      tail += missing;
      why = "/CONNECT: cannot connect to socket " + missing + ": No such file or directory: no caller's line";
    }
    const std::int64_t before = clock.SteadyMs();
    EXPECT_EQ(Start(tail), 0);
    EXPECT_LT(clock.SteadyMs() - before, 1000) << "no wait";
    EXPECT_EQ(link.opens, c.fossilAnswer == 0 ? 1 : 0);
    EXPECT_TRUE(Logged(68));
    EXPECT_NE(dir.Read("TRELIS.ERR").find("\r\n  " + why + "\r\n"), std::string::npos)
        << dir.Read("TRELIS.ERR");
    EXPECT_TRUE(console.EverShowed(why.substr(0, 70)));
    EXPECT_FALSE(console.EverShowed("Fossil driver not initialized!"));
    EXPECT_EQ(dir.Read("DOOR32.SYS"), door32);
    EXPECT_EQ(Files(), (std::vector<std::string>{"DOOR.CFG", "DOOR32.SYS", "TRELIS.ERR"}));
    std::filesystem::remove(dir / "TRELIS.ERR");
  }
}

// /CONNECT: the door connects to the host's listening socket at start-up and
// speaks raw there (the host has its own telnet layer) unless told otherwise,
// whatever the drop file's own line says.
TEST_F(StartDoorTest, ConnectSwitchMakesTheHostsSocketTheLine) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  const std::string path = dir / "node1.sock";
  std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  using H = SerialLink::Handover;
  const struct {
    const char* name;
    std::string dropFile, contents, tail;
    H kind;
  } cases[] = {
      {"WWIV's DOOR32.SYS", "DOOR32.SYS", Door32("0", "4", "WWIV 5.9.0", "1080"), "DOOR.CFG /CONNECT:" + path, H::Raw},
      {"forced telnet", "DOOR32.SYS", Door32("2", "-1", "Some BBS"), "DOOR.CFG /TELNET /CONNECT:" + path, H::Telnet},
      {"a DOOR.SYS host", "DOOR.SYS", DoorSys("COM0:", "JANE DOE"), "DOOR.CFG /CONNECT:" + path, H::Raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    link.handedOverFd = -1;
    dir.Write("DOOR.CFG", Config(c.dropFile));
    dir.Write(c.dropFile, c.contents);
    EXPECT_EQ(Start(c.tail), -1);
    EXPECT_EQ(CallerInfo.LocalMode, 0);
    EXPECT_EQ(link.handedOver, c.kind);
    ASSERT_GE(link.handedOverFd, 0);
    EXPECT_EQ(ProbeInheritedLine(link.handedOverFd), InheritedLine::Socket);
    const int host = accept(listener, nullptr, nullptr);
    EXPECT_GE(host, 0);
    close(host);
    close(link.handedOverFd);
    CloseConfigFile();
  }
  close(listener);
}

// WWIV writes the time left on line 9 in seconds, and names itself on line 4.
TEST_F(StartDoorTest, WwivsDoor32TimeLeftIsInSeconds) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  dir.Write("DOOR.CFG", Config("DOOR32.SYS"));
  dir.Write("DOOR32.SYS", Door32("0", std::to_string(pair[1]), "WWIV 5.9.0", "1080"));
  EXPECT_EQ(Start("DOOR.CFG"), -1);
  EXPECT_EQ(CallerInfo.TimeLimit, 18);
  EXPECT_EQ(CallerInfo.LocalMode, 0);
  EXPECT_EQ(link.handedOver, SerialLink::Handover::Telnet);
  CloseConfigFile();
  close(pair[0]);
  close(pair[1]);
}

// ---- Terminal probe ----------------------------------------------------------

TEST_F(StartDoorTest, LocalTerminalIsAnsiWithoutAsking) {
  CallerInfo.LocalMode = 1;
  DetectTerminal();
  EXPECT_EQ(CallerInfo.AnsiEnabled, -1);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(StartDoorTest, TerminalProbe) {
  struct Case {
    const char* name;
    std::string rip, position;
    int answerFrom;
    // What the drop file said about ANSI before the probe. A silent terminal leaves it as it was,
    // -1 or 0; an answer to the position request sets it to -1.
    int ansiBefore;
    int rip1, ansi;
    std::string sent;
  };
  // The expected traffic is the RIP query and one position request, with a second request only if
  // the first brought no answer. Hence the cases end in one `pos` or two.
  const std::string rip = "\x1b[!", pos = "\x1b[6n";
  for (const Case& c : {
           Case{"silent, ANSI from the drop file", "", "", 1, -1, 0, -1, rip + pos + pos},
           Case{"silent, no ANSI", "", "", 1, 0, 0, 0, rip + pos + pos},
           Case{"RIP and ANSI", "RIPSCRIP015400", "\x1b[1;1R", 1, 0, 1, -1, rip + pos},
           Case{"lower-case rip", "ripscrip", "", 1, 0, 1, 0, rip + pos + pos},
           Case{"ANSI on the second request", "", "\x1b[1;1R", 2, 0, 0, -1, rip + pos + pos},
       }) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    CallerInfo.AnsiEnabled = static_cast<std::int16_t>(c.ansiBefore);
    OpenAnsweringLink(c.rip, c.position, c.answerFrom);
    DetectTerminal();
    // The two flags differ in form: RIP found is 1, while ANSI on is -1.
    EXPECT_EQ(CallerInfo.RipDetected, c.rip1);
    EXPECT_EQ(CallerInfo.AnsiEnabled, c.ansi);
    EXPECT_TRUE(SameBytes(c.sent, link.sent));
    // Leftover answer bytes would otherwise be taken for keys typed by the caller.
    EXPECT_EQ(link.InputWaiting(), 0) << "the answer is purged";
  }
}

// The probe ends once the answers are in; a terminal that answers nothing
// gets the full waits (1 second, then 2 for each of two requests) and no more.
TEST_F(StartDoorTest, TerminalProbeEndsWhenTheAnswersAreIn) {
  struct Case {
    const char* name;
    std::string rip, position;
    int answerFrom;
    std::int64_t atLeastMs, atMostMs;
  };
  // The limits come from the same conversion the program has for its delays, so they hold even if
  // a delay is not a whole number of seconds.
  const std::int64_t one = DelayMilliseconds(1), two = DelayMilliseconds(2);
  // Lower and upper limits are equal, so the time must match exactly. In the first case the RIP
  // query goes unanswered, yet no time may pass, because the position answer is already in. An
  // answer on the second request costs 1 + 2 seconds; full silence costs 1 + 2 + 2.
  for (const Case& c : {
           Case{"ANSI", "", "\x1b[24;80R", 1, 0, 0},
           Case{"RIP and ANSI", "RIPSCRIP015400", "\x1b[1;1R", 1, 0, 0},
           Case{"ANSI on the second request", "", "\x1b[1;1R", 2, one + two, one + two},
           Case{"silent", "", "", 1, one + two + two, one + two + two},
       }) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    OpenAnsweringLink(c.rip, c.position, c.answerFrom);
    const std::int64_t start = clock.SteadyMs();
    DetectTerminal();
    EXPECT_GE(clock.SteadyMs() - start, c.atLeastMs);
    EXPECT_LE(clock.SteadyMs() - start, c.atMostMs);
  }
}

// The probe times the answer it got (the line's round trip, which the
// character-set question waits by), and a caller who floods the line holds it
// no longer than a silent terminal would, with little of the flood kept.
TEST_F(StartDoorTest, TerminalProbeTimesTheAnswerAndOutlastsAFlood) {
  struct Case {
    const char* name;
    std::string position;
    std::int64_t delayMs;
    bool flood;
    std::int32_t atLeastMs, atMostMs;  // what the probe measured
    std::int64_t tookAtMostMs;
  };
  const std::int64_t one = DelayMilliseconds(1), two = DelayMilliseconds(2);
  for (const Case& c : {
           Case{"answer at once", "\x1b[1;1R", 0, false, 1, 1, 0},
           Case{"answer after 2 seconds", "\x1b[1;1R", 2000, false, 2000, static_cast<std::int32_t>(one + two), one + two},
           Case{"answer after 3 seconds", "\x1b[1;1R", 3000, false, 3000,
                static_cast<std::int32_t>(one + two + two), one + two + two},
           Case{"silent", "", 0, false, -1, -1, one + two + two},
           Case{"a flood", "", 0, true, -1, -1, one + two + two + 2},
       }) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    DoorState.CursorAnswerMs = 0;
    OpenAnsweringLink("", c.position, 1);
    link.answerDelayMs = c.delayMs;
    link.flood = c.flood;
    const std::int64_t start = clock.SteadyMs();
    DetectTerminal();
    link.flood = false;
    EXPECT_LE(clock.SteadyMs() - start, c.tookAtMostMs);
    EXPECT_GE(DoorState.CursorAnswerMs, c.atLeastMs);
    EXPECT_LE(DoorState.CursorAnswerMs, c.atMostMs);
    EXPECT_LE(CallerInfo.RipReply.size(), 256u);
  }
}

// ---- Helpers -------------------------------------------------------------------

TEST_F(StartDoorTest, FileExistsFollowsDosNames) {
  // Stored in mixed case and asked for in upper and lower case, with a drive letter and without.
  // The result is -1 for found and 0 for not found.
  dir.Write("BBS/Door.Sys", "x");
  EXPECT_EQ(FileExists("C:\\BBS\\DOOR.SYS"), -1);
  EXPECT_EQ(FileExists("bbs\\door.sys"), -1);
  EXPECT_EQ(FileExists("BBS\\NONE.SYS"), 0);
  EXPECT_EQ(FileExists(""), 0);
}

TEST_F(StartDoorTest, DosVersionIsThreeOrLater) {
  int major = 0, minor = 0;
  DosVersion(major, minor);
  EXPECT_GE(major, 3);
  // A reported version of 0.0 has to come out as 1.0, in line with DOS 1.x, which gave 0 as its
  // major version.
  SetDosVersionForTest(0, 0);
  DosVersion(major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 0);
}

TEST_F(StartDoorTest, FlushKeyboardDrainsTheLocalKeys) {
  console.PushKey('a');
  // An extended key is queued behind a plain one, so the flush has to remove both kinds. ReadKey
  // gives 0 when nothing is waiting.
  console.PushKey(Key::F1);
  FlushKeyboard();
  EXPECT_EQ(console.ReadKey(), 0);
}

}  // namespace

namespace {

class LineConsoleTest : public DoorTest {};

// Whatever kind of line the caller is on, the terminal the link is about to
// use is never kept as the sysop's console: it is given back as it was found
// before the link takes it, and the sysop learns why.
TEST_F(LineConsoleTest, AConsoleOnTheCallersLineIsGivenBackBeforeTheLinkOpens) {
  struct Case {
    const char* name;
    bool onTheLine;
  } cases[] = {{"the line's own terminal", true}, {"another terminal", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "TRELIS.ERR");
    int master = -1, slave = -1, otherMaster = -1, otherSlave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    const std::string path = ttyname(slave);
    link.lineDevices = {c.onTheLine ? path : std::string(ttyname(otherSlave))};
    {
      TerminalConsole terminal(dup(slave), path, true);
      SetConsole(&terminal);
      CallerInfo.ComPort = 1;
      DoorState.UseFossil = 0;
      OpenSerialLink();
      EXPECT_EQ(TheConsole().Attached(), !c.onTheLine);
      EXPECT_TRUE(link.IsOpen());
      termios now{};
      ASSERT_EQ(tcgetattr(slave, &now), 0);
      EXPECT_EQ(now.c_lflag == found.c_lflag, c.onTheLine) << "the line gets the terminal as it was found";
      SetConsole(&console);
    }
    const std::string log = dir.Read("TRELIS.ERR");
    EXPECT_EQ(log.find("sysop console " + path + " not used: it is the caller's connection") != std::string::npos,
              c.onTheLine)
        << log;
    for (int fd : {master, slave, otherMaster, otherSlave}) close(fd);
    link.Close();
  }
}

}  // namespace
