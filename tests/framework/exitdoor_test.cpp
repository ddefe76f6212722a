// The door's exit: farewell styles, the write-back by drop-file kind, the
// hang-up with its exit codes, the local run, the no-kind banner, and the
// framework trap that ends failures in the error report.

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "configfile.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "trap.h"
#include "exitdoor.h"
#include "callerwatch.h"

namespace {

// What the stand-in writer saw.
struct WriterLog {
  // Stays empty when the exit never calls the writer, so tests read both whether a write-back
  // happened and how often from its size.
  std::vector<DropFileKind> kinds;
  std::string hangUpMark;  // CallerInfo.UserinfoHangUp when it ran
  bool fail = false;       // raise "Disk Full" instead of writing
};
// The writer is installed as a plain function with no object behind it, so its record has to live
// outside the fixture. SetUp replaces it for a clean start.
WriterLog writerLog;

// The call is recorded before the failure is raised, so a write that fails still leaves its kind
// and the hang-up mark in the log.
void RecordingWriter(DropFileKind kind) {
  writerLog.kinds.push_back(kind);
  writerLog.hangUpMark = CallerInfo.UserinfoHangUp;
  if (writerLog.fail) RaiseError(61, 1234);
}

// One DelaySeconds(n) of the fake clock: n x 18 ticks of 18.2065 Hz.
std::int64_t DelayMs(int n) { return std::int64_t{n} * 18 * 65536 * 1000 / 1193182; }

// The starting point is a remote DOOR.SYS call with an open link, an armed carrier watch and a
// plain-text terminal. Tests change single fields from there and run the exit through Exit, then
// read the fake link, the local screen, the writer's log and the scratch directory.
class ExitDoorTest : public DoorTest {
 protected:
  // Tables of cases call this again inside one test, so whatever a case changes in the caller's
  // data or the log has to be set back here.
  void SetUp() override {
    DoorTest::SetUp();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.DropFilePath = "DOOR.SYS";
    CallerInfo.FirstName = "JANE";
    CallerInfo.UserName = "JANE DOE";
    // The blanks around the name are deliberate: the farewell has to trim them, and would
    // otherwise be centred wrongly.
    CallerInfo.BbsName = "  Test BBS ";
    CallerInfo.TimeUsed = 17;
    CallerInfo.LocalMode = 0;
    CallerInfo.LocalDisplay = -1;
    // Without ANSI the farewell goes out as bare text and padding, which lets tests compare the
    // whole stream. The colour test switches both flags to -1.
    CallerInfo.AnsiEnabled = 0;
    CallerInfo.ColorEnabled = 0;
    DoorState.ProgramName = "Vantrel";
    DoorState.CommandLine = "DOOR.CFG";

    OpenLink(1, 1);
    ArmCarrierWatch();
    writerLog = WriterLog{};
    SetDropWriterForTest(RecordingWriter);
  }

  // Runs ExitDoor; the process's exit status.
  static int Exit(std::string_view style) {
    // RunToEnd gives the status the process ended with, or a negative value when the body came
    // back normally. ExitDoor must not come back, so that is a failure in itself.
    const int status = RunToEnd([&] { ExitDoor(style); });
    if (status < 0) ADD_FAILURE() << "ExitDoor returned";
    return status;
  }

  static std::string Row(int row) {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so erase(0) leaves an
    // empty string. ShownRows depends on that to skip blank rows.
    std::string text = LocalScreen().RowText(row);
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  // Every row of the local screen that is not blank.
  static std::vector<std::string> ShownRows() {
    std::vector<std::string> rows;
    for (int r = 1; r <= ScreenModel::Rows; ++r) {
      if (!Row(r).empty()) rows.push_back(Row(r));
    }
    return rows;
  }

  // The search goes row by row on trimmed rows, so text that runs over a row's end, or that ends
  // in blanks, is not found.
  static bool ScreenHas(std::string_view text) {
    for (const std::string& row : ShownRows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

};

// ---- Hang-up ------------------------------------------------------------

class HangUpStyleTest : public ExitDoorTest, public ::testing::WithParamInterface<const char*> {};

// Runs once for "G" and once for "g", so the style letter has to work in either case with the same
// bytes, exit code and line handling.
TEST_P(HangUpStyleTest, SaysGoodbyeThenDropsTheLineAndResetsTheModem) {
  const std::int64_t before = clock.SteadyMs();
  EXPECT_EQ(Exit(GetParam()), 62);

  EXPECT_EQ(DoorState.HangUpRequested, 1);
  EXPECT_EQ(writerLog.kinds, std::vector<DropFileKind>{DropFileKind::DoorSys});
  // The whole stream is compared, not searched, so the order counts: minutes, thanks, then the
  // modem command, with nothing before, between or after them.
  EXPECT_TRUE(SameBytes(
      "\r\nMinutes Used: 17\r\n"
      "\r\nThanks for calling, JANE!\r\n"
      "ATH1\r\n",
      link.sent));
  // The log holds the line's changes in order: 0 drops it, 1 raises it again. Tests for exits that
  // keep the call expect this log to be empty.
  EXPECT_EQ(link.dtrLog, "01");
  EXPECT_FALSE(CarrierWatchArmed());
  EXPECT_EQ(link.closes, 1);
  EXPECT_FALSE(link.IsOpen());
  // Four pauses of two seconds around the modem commands.
  EXPECT_GE(clock.SteadyMs() - before, 4 * DelayMs(2));
}

INSTANTIATE_TEST_SUITE_P(Styles, HangUpStyleTest, ::testing::Values("G", "g"));

// Modem commands go to modems only: the caller on a pseudo-terminal (/FD)
// never reads "ATH1" at log-off, a serial port (here a pseudo-terminal
// standing in for one) still gets it.
TEST_F(ExitDoorTest, ModemCommandsOnlyOnASerialDevice) {
  struct Case {
    const char* name;
    int driver;  // 1: /FD over the pty, 0: the pty as the serial device
    bool ath;
  };
  for (const Case& c : {Case{"caller on a pseudo-terminal", 1, false},
                        Case{"serial device", 0, true}}) {
    SCOPED_TRACE(c.name);
    int master = -1, slave = -1;
    // The slave end plays the caller's terminal or the serial device; the master end is where the
    // test reads what would have reached the other side.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Gives port 1 the slave's device name, which the case with driver 0 needs to reach the same
    // pseudo-terminal as a serial device.
    ScopedEnv port("VANTREL_COM1", ttyname(slave));
    {
      // The inner block limits the real link's life. The framework is pointed back to the fake
      // link before the block ends, or it would keep a pointer to a destroyed object.
      std::unique_ptr<SerialLink> real = MakeSystemLink(slave, slave);
      SetLink(real.get());
      int inOut = 0;
      real->Open(1, inOut, 0, 0, 0, 3, c.driver);
      ASSERT_TRUE(real->IsOpen());
      EXPECT_EQ(real->ModemLine(), c.ath);
      // The exit code is 62 in both cases: leaving out the modem command must not change what the
      // BBS is told.
      EXPECT_EQ(Exit("G"), 62);
      SetLink(&link);
    }
    std::string stream;
    char buf[4096];
    // The slave is still open, so reading an empty queue would block instead of ending the loop.
    // After each read a poll with no wait decides whether to read again; the first read relies on
    // the farewell being there.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
      stream.append(buf, static_cast<std::size_t>(n));
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
    }
    // The farewell has to be in the stream in both cases. Without this check an empty stream would
    // pass as proof that no modem command was sent.
    EXPECT_NE(stream.find("Thanks for calling, JANE!"), std::string::npos) << EscapeBytes(stream);
    EXPECT_EQ(stream.find("ATH") != std::string::npos, c.ath) << EscapeBytes(stream);
    close(master);
    close(slave);
  }
}

// A caller known by one word (a handle) has no first name: the farewell uses
// the whole name instead of leaving a gap.
TEST_F(ExitDoorTest, AOneWordCallerIsThankedByName) {
  CallerInfo.UserName = "Merlin";
  CallerInfo.FirstName = "";
  EXPECT_EQ(Exit("G"), 62);
  EXPECT_NE(link.sent.find("Thanks for calling, Merlin!"), std::string::npos);
}

struct KindCase {
  DropFileKind kind;
  int status;
  bool writtenBack;
  // googletest uses this to print the parameter, so a failing row is named by its kind number
  // rather than by raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const KindCase& c) {
    return os << "kind " << static_cast<int>(c.kind);
  }
};

class HangUpKindTest : public ExitDoorTest, public ::testing::WithParamInterface<KindCase> {};

// Exit code and write-back are separate properties of a kind, so each row states both.
// CALLINFO.BBS and USERINFO.DAT end with 1, while CHAIN.TXT and GTUSER.BBS end with 62 yet are not
// written back.
TEST_P(HangUpKindTest, SetsTheKindsExitCodeAndWritesBackWhereTheBbsReadsBack) {
  CallerInfo.Kind = GetParam().kind;
  EXPECT_EQ(Exit("G"), GetParam().status);
  EXPECT_EQ(writerLog.kinds.size(), GetParam().writtenBack ? 1u : 0u);
  // A kind that is deliberately not written back must stay quiet. The banner belongs to the case
  // where no kind is known, and mixing the two up would alarm the sysop on a normal exit.
  EXPECT_FALSE(ScreenHas("Error writing System File!!"));
  EXPECT_EQ(link.dtrLog, "01");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HangUpKindTest,
    ::testing::Values(KindCase{DropFileKind::PcboardSys, 62, true},
                      KindCase{DropFileKind::UsersSys, 62, true},
                      KindCase{DropFileKind::DoorSys, 62, true},
                      KindCase{DropFileKind::CallinfoBbs, 1, true},
                      KindCase{DropFileKind::ChainTxt, 62, false},
                      KindCase{DropFileKind::DorinfoDef, 62, true},
                      KindCase{DropFileKind::SfdoorsDat, 62, true},
                      KindCase{DropFileKind::UserinfoDat, 1, true},
                      KindCase{DropFileKind::GtuserBbs, 62, false},
                      KindCase{DropFileKind::TribbsSys, 62, true}));

// The mark is read from inside the writer. A check after the exit could not tell a mark set in
// time from one set after the file was already written.
TEST_F(ExitDoorTest, AHangUpMarksUserinfoLine16BeforeItsWriterRuns) {
  CallerInfo.Kind = DropFileKind::UserinfoDat;
  Exit("G");
  EXPECT_EQ(writerLog.hangUpMark, "Y");
}

// The field starts as "N" so that any change would show. The status is 0 here, although the same
// kind gives 1 on a hang-up.
TEST_F(ExitDoorTest, ASilentExitLeavesUserinfoLine16Alone) {
  CallerInfo.Kind = DropFileKind::UserinfoDat;
  CallerInfo.UserinfoHangUp = "N";
  EXPECT_EQ(Exit("N"), 0);
  EXPECT_EQ(writerLog.hangUpMark, "N");
}

// Only LocalMode is set here, not LocalSwitch, so this is still a BBS run: the goodbye appears and
// the BBS gets 62. The link is left open and the watch armed, unlike after a remote hang-up.
TEST_F(ExitDoorTest, ACallMarkedLocalByTheDropFileShowsTheGoodbyeButLeavesTheModem) {
  CallerInfo.LocalMode = 1;
  EXPECT_EQ(Exit("G"), 62);
  EXPECT_TRUE(ScreenHas("Minutes Used: 17"));
  EXPECT_TRUE(ScreenHas("Thanks for calling, JANE!"));
  EXPECT_EQ(link.dtrLog, "");
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(link.closes, 0);
  EXPECT_TRUE(CarrierWatchArmed());
}

// A host that ignores the exit code hangs up when the door leaves
// "hangup.now" in the node folder that SBBSNODE names.
TEST_F(ExitDoorTest, AHangUpLeavesHangupNowInTheHostsNodeFolder) {
  struct Case {
    const char* name;
    const char* style;
    const char* node;  // SBBSNODE below the scratch directory; nullptr: unset
    bool local;        // a LOCAL run
    const char* file;  // where hangup.now must be, below the scratch directory; nullptr: nowhere
  };
  for (const Case& c : {
           Case{"with trailing slash", "G", "/node1/", false, "/node1/hangup.now"},
           Case{"without trailing slash", "g", "/node1", false, "/node1/hangup.now"},
           Case{"call marked local by the drop file", "G", "/node1/", false, "/node1/hangup.now"},
           Case{"return to the BBS", "Y", "/node1/", false, nullptr},
           Case{"silent return", "N", "/node1/", false, nullptr},
           Case{"no SBBSNODE", "G", nullptr, false, nullptr},
           Case{"a LOCAL run", "G", "/node1/", true, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    // Local flags set for one row would otherwise carry over and change the next one.
    SetUp();
    std::filesystem::create_directories(dir / "node1");
    // The node value is appended as text, not as a path, so that its trailing slash, or the lack
    // of one, reaches the exit exactly as the table has it.
    if (c.node) env.Set("SBBSNODE", dir.Path() + c.node);
    else env.Unset("SBBSNODE");
    // The row is picked out by words in its name, so renaming it without care would turn it into
    // an ordinary remote call.
    if (std::string(c.name).find("marked local") != std::string::npos) CallerInfo.LocalMode = 1;
    // A LOCAL run sets both fields. With LocalMode alone the row above still expects the file; it
    // is LocalSwitch that suppresses it.
    if (c.local) {
      DoorState.LocalSwitch = 1;
      CallerInfo.LocalMode = 1;
    }
    const int status = Exit(c.style);
    EXPECT_EQ(std::filesystem::exists(dir / "node1/hangup.now"), c.file != nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "hangup.now"));
    if (c.file) {
      EXPECT_EQ(status, 62);
      // substr(1) drops the leading slash, giving "node1/hangup.now" relative to the scratch
      // directory. The file has to be empty: its presence is the whole message.
      EXPECT_EQ(dir.Read(std::string(c.file).substr(1)), "");
    }
    // A file left by one row would make a later row that expects none fail.
    std::filesystem::remove(dir / "node1/hangup.now");
  }
}

// The signal file is an extra. When it cannot be created the exit neither makes the folder nor
// fails, and the exit code, line drop and modem command go ahead as usual.
TEST_F(ExitDoorTest, ANodeFolderThatCannotTakeTheFileLeavesTheDesignedHangUp) {
  env.Set("SBBSNODE", dir / "missing/");
  EXPECT_EQ(Exit("G"), 62);
  EXPECT_EQ(link.dtrLog, "01");
  EXPECT_NE(link.sent.find("ATH1\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// ---- Silent exit and local run -------------------------------------------

TEST_F(ExitDoorTest, ASilentExitPrintsNothingAndStillWritesBack) {
  EXPECT_EQ(Exit("N"), 0);
  EXPECT_EQ(link.sent, "");
  EXPECT_TRUE(ShownRows().empty());
  EXPECT_EQ(writerLog.kinds, std::vector<DropFileKind>{DropFileKind::DoorSys});
  EXPECT_EQ(link.dtrLog, "");
  // The port is closed although the line was not touched: a silent return gives the port up while
  // the caller stays connected.
  EXPECT_EQ(link.closes, 1);
  EXPECT_EQ(DoorState.HangUpRequested, 0);
}

// LocalSwitch outranks the requested style. Even with "G" there is no goodbye, no write-back and
// no hang-up request, and the status is 0.
TEST_F(ExitDoorTest, ALocalRunOnlySaysReturningToDosEvenWhenAskedToHangUp) {
  DoorState.CommandLine = "DOOR.CFG";
  DoorState.LocalSwitch = 1;
  CallerInfo.LocalMode = 1;
  // The exit starts a new line before its text, so from row 5 the message has to land on row 6.
  LocalScreen().SetCursor(5, 1);
  EXPECT_EQ(Exit("G"), 0);
  EXPECT_EQ(ShownRows(), std::vector<std::string>{"Returning you to DOS"});
  EXPECT_EQ(Row(6), "Returning you to DOS");
  EXPECT_TRUE(writerLog.kinds.empty());
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(link.dtrLog, "");
  EXPECT_EQ(DoorState.HangUpRequested, 0);
}

TEST_F(ExitDoorTest, ClosesTheConfigurationFile) {
  dir.Write("DOOR.CFG", "DOOR.SYS\r\nTest BBS\r\nSam\r\nSysop\r\n");
  SetConfigFile(std::make_unique<ConfigReader>("DOOR.CFG"));
  // The reader must really be in place first, or the final check for nullptr would pass without
  // the exit having closed anything.
  ASSERT_NE(ConfigFile(), nullptr);
  Exit("N");
  EXPECT_EQ(ConfigFile(), nullptr);
}

// ---- Farewell ---------------------------------------------------------------

struct FarewellCase {
  // Also becomes the test's name through the function at the end of the table, so it must be made
  // of letters, digits and underscores.
  const char* name;
  std::string program, bbs;
  // The expected blanks are written out by hand, so the test does not repeat the rounding it is
  // meant to check.
  int thanksPad, waitPad;
  friend std::ostream& operator<<(std::ostream& os, const FarewellCase& c) { return os << c.name; }
};

class PlainFarewellTest : public ExitDoorTest,
                          public ::testing::WithParamInterface<FarewellCase> {};

// A caller without ANSI gets the lines padded: (80 - length) / 2 of the plain
// text cut to 78, a half going to the even neighbour.
TEST_P(PlainFarewellTest, PadsTheLinesWithBlanks) {
  const FarewellCase& c = GetParam();
  DoorState.ProgramName = c.program;
  CallerInfo.BbsName = c.bbs;
  EXPECT_EQ(Exit("Y"), 0);
  // Only the padding is worked out from the cut text; the line itself is sent whole. "CutTo78"
  // therefore expects one blank and then the full 80 characters. The blank after "reloads." is
  // sent but not counted in the length.
  EXPECT_TRUE(SameBytes("\r\n" + std::string(c.thanksPad, ' ') + "Thank you for using " +
                            c.program + "\r\n\r\n" + std::string(c.waitPad, ' ') +
                            "Please wait while " + TrimBlanks(c.bbs) + " reloads. \r\n",
                        link.sent));
  EXPECT_EQ(writerLog.kinds.size(), 1u);
}

// The first three rows all expect 26 and 22 from different lengths. Cutting off the fraction would
// give 25 for the second row, and rounding halves up would give 27 for the first, so either
// mistake fails one of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainFarewellTest,
    ::testing::Values(
        // 27 and 35 characters: 26.5 and 22.5 round down to the even 26 and 22.
        FarewellCase{"HalvesRoundDownToEven", "Vantrel", "  Test BBS ", 26, 22},
        // 29 and 37 characters: 25.5 and 21.5 round up to the even 26 and 22.
        FarewellCase{"HalvesRoundUpToEven", "Vantrel10", "Test BBS10", 26, 22},
        FarewellCase{"WholeNumbers", "Vantrel1", "Test BBS1", 26, 22},
        // Longer than 78: cut to 78 first, so one blank is left.
        FarewellCase{"CutTo78", std::string(60, 'V'), std::string(70, 'B'), 1, 1},
        FarewellCase{"Exactly78", std::string(58, 'V'), std::string(51, 'B'), 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitDoorTest, AnAnsiCallerGetsTheLinesCentredInColour) {
  CallerInfo.AnsiEnabled = -1;
  CallerInfo.ColorEnabled = -1;
  EXPECT_EQ(Exit("y"), 0);
  const std::string& s = link.sent;
  // Row 2, centred from column 26; the name in light red between the call's yellow.
  EXPECT_NE(s.find("\x1b[2;26f\x1b[1;33;40mThank you for using \x1b[0m\x1b[1;31;40mVantrel\x1b[0m"),
            std::string::npos)
      << EscapeBytes(s);
  // Row 4, centred from column 22; the BBS name in light magenta, trimmed.
  EXPECT_NE(s.find("\x1b[4;22f\x1b[1;36;40mPlease wait while \x1b[0m\x1b[1;35;40mTest BBS\x1b[0m"),
            std::string::npos)
      << EscapeBytes(s);
  // Positioning replaces padding. Blanks sent as well would shift the text to the right of the
  // centre.
  EXPECT_EQ(s.find("  Thank"), std::string::npos);
  EXPECT_EQ(link.dtrLog, "");
}

// ---- No drop-file kind ------------------------------------------------------

TEST_F(ExitDoorTest, WithoutADropFileKindTheSysopSeesTheWriteErrorBannerAndTheExitGoesOn) {
  CallerInfo.Kind = DropFileKind::None;
  // Bells are compared with a starting count, so ones rung earlier on this screen do not matter.
  const int bells = LocalScreen().BellCount();
  const std::int64_t before = clock.SteadyMs();
  EXPECT_EQ(Exit("G"), 62);
  EXPECT_TRUE(writerLog.kinds.empty());
  EXPECT_EQ(LocalScreen().BellCount(), bells + 1);
  EXPECT_EQ(LocalScreen().Read(8, 20), (Cell{'#', 207}));
  // 19 blanks and the 27 characters of the message make 46. The row is cut there so that whatever
  // the banner draws after the text is not compared.
  EXPECT_EQ(Row(20).substr(0, 46), std::string(19, ' ') + "Error writing System File!!");
  // The banner's pause comes on top of the hang-up's own: 3954 + 4 x 1977 = 11862 ms at least.
  EXPECT_GE(clock.SteadyMs() - before, DelayMs(4) + 4 * DelayMs(2));
  // The banner is the sysop's alone; the caller still gets the goodbye.
  EXPECT_EQ(link.sent.find("Error"), std::string::npos);
  EXPECT_NE(link.sent.find("Thanks for calling, JANE!"), std::string::npos);
  EXPECT_EQ(link.dtrLog, "01");
}

// ---- Failures -----------------------------------------------------------------

TEST_F(ExitDoorTest, AFailingWriterEndsInTheErrorReportWithoutHangingUp) {
  writerLog.fail = true;
  EXPECT_EQ(Exit("G"), 0);
  EXPECT_EQ(link.dtrLog, "");
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(Row(20), std::string(19, ' ') + "Disk Full  Aborting.......");
  EXPECT_EQ(dir.Read("TRELIS.ERR"),
            "Trellisor: ERROR #  61  in Line 1234  ON 12-22-2026 AT 10:00:00\r\n");
}

TEST_F(ExitDoorTest, TheRealDoorSysWriterRewritesTheDropFile) {
  // Passing nullptr takes out the recording writer installed by SetUp, so the exit uses the real
  // one.
  SetDropWriterForTest(nullptr);
  dir.Write("DOOR.SYS", "old\r\n");
  EXPECT_EQ(Exit("N"), 0);
  const std::string written = dir.Read("DOOR.SYS");
  EXPECT_NE(written, "old\r\n");
  EXPECT_TRUE(written.ends_with("\r\n"));
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "");
}

TEST_F(ExitDoorTest, ADropFileThatCannotBeWrittenIsReportedAndTheCallKept) {
  SetDropWriterForTest(nullptr);
  CallerInfo.DropFilePath = "NOWHERE\\DOOR.SYS";
  EXPECT_EQ(Exit("G"), 0);
  // The report's beginning is enough here; which error number a missing folder gives is left open.
  EXPECT_TRUE(dir.Read("TRELIS.ERR").starts_with("Trellisor: ERROR # "));
  EXPECT_EQ(link.dtrLog, "");
}

// ---- The framework trap ----------------------------------------------------------

struct TrapCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*body)();
  const char* logStart;
  friend std::ostream& operator<<(std::ostream& os, const TrapCase& c) { return os << c.name; }
};

class TrapTest : public ExitDoorTest, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(TrapTest, EndsTheFailureInTheErrorReport) {
  // Leftover text on the screen shows that the error report clears it before drawing.
  LocalScreen().Write("menu text");
  EXPECT_EQ(RunToEnd([&] { RunTrapped(GetParam().body); }), 0);
  EXPECT_TRUE(dir.Read("TRELIS.ERR").starts_with(GetParam().logStart)) << dir.Read("TRELIS.ERR");
  EXPECT_FALSE(ScreenHas("menu text"));
  EXPECT_EQ(link.sent, "");
}

// C++ exceptions are turned into the same numbered errors: 7 for memory, 61 for a full disk, 53
// for a missing file. They carry no line, so 0 is reported. A negative number's minus takes the
// place of the leading blank, hence "Line-9".
INSTANTIATE_TEST_SUITE_P(
    Cases, TrapTest,
    ::testing::Values(
        TrapCase{"RunError", [] { RaiseError(64, -9); }, "Trellisor: ERROR #  64  in Line-9  ON"},
        TrapCase{"OutOfMemory", [] { throw std::bad_alloc(); },
                 "Trellisor: ERROR #  7  in Line 0  ON"},
        TrapCase{"DiskFull", [] { throw std::system_error(ENOSPC, std::generic_category()); },
                 "Trellisor: ERROR #  61  in Line 0  ON"},
        TrapCase{"NotFound", [] { throw std::system_error(ENOENT, std::system_category()); },
                 "Trellisor: ERROR #  53  in Line 0  ON"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trap must tell failures from normal ends. A result is handed back unchanged, and
// EndProcess(5) keeps its status without leaving an error report.
TEST_F(ExitDoorTest, TheTrapLetsTheEndOfTheProcessAndResultsThrough) {
  EXPECT_EQ(RunTrapped([] { return 42; }), 42);
  EXPECT_EQ(RunToEnd([] { RunTrapped([] { EndProcess(5); }); }), 5);
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "");
}

}  // namespace
