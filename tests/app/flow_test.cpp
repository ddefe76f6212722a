// The program flow: whole visits from the command line to a way out, the
// title screen, the program's error handler, and the probe for file data.
#include "program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "errors.h"
#include "input.h"
#include "queue.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "startup.h"
#include "exitdoor.h"

namespace {

// A caller's terminal: answers the door's ANSI query and can hang up as soon
// as the door has sent a given text.
class CallerLink : public FakeLink {
 public:
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    // Every cursor-position request gets its answer, as on a real terminal.
    for (std::size_t at = bytes.find("\x1b[6n"); answersAnsi && at != std::string_view::npos;
         at = bytes.find("\x1b[6n", at + 1))
      incoming += "\x1b[1;1R";
    if (!hangUpAfter.empty() && sent.find(hangUpAfter) != std::string::npos) carrier = false;
  }
  bool answersAnsi = true;
  std::string hangUpAfter;
};

constexpr int LookKey = PatientKeyboard::LookKey;

std::vector<DropFileKind> writes;
void RecordingWriter(DropFileKind kind) { writes.push_back(kind); }

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// A DOOR.SYS of a remote caller on COM1 with 45 minutes and no graphics.
std::string DoorSys(const std::string& name) {
  std::vector<std::string> lines(52);
  lines[0] = "COM1:";
  lines[1] = "19200";
  lines[3] = "3";
  lines[5] = "Y";
  lines[9] = name;
  lines[18] = "45";
  lines[19] = "NG";
  return CrLf(lines);
}

std::vector<std::string> Settings(const std::string& readmit) {
  return {"reserved", "NEWUSER", "Validated", "15", "rules.txt", "Y", "DSZ", "Y",
          readmit,    "files\\", "N"};
}

// Enter for the title, Enter for the introduction, then G (return to the BBS)
// and Enter at its prompt.
const std::vector<int> ThroughToTheBbs = {'\r', '\r', 'g', '\r'};

const std::string Intro = "Vantrel is an online utility";

class FlowTest : public DoorTestWith<CallerLink, PatientKeyboard> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    console.Watch(clock);
    env.Unset("VANTREL_DRIVE_C");
    // The door's directory is drive D: the transfer list is looked for there.
    env.Set("VANTREL_DRIVE_D", dir.Path());
    UnsetBbsVariables();
    writes.clear();

    dir.Write("DOOR.CFG", CrLf({"DOOR.SYS", "Test BBS", "Sam", "Sysop"}) +
                              CrLf(Settings("N")));
    dir.Write("DOOR.SYS", DoorSys("MARY SMITH"));
    dir.Write("welcome.ans", "\x1b[2;1H*** WELCOME TO THE DOOR ***\r\n");
  }

  // One whole visit; the process's exit status.
  int Visit(const std::string& commandLine, const std::vector<int>& keys) {
    for (int k : keys) console.PushKey(k);
    SetCommandLineTail(commandLine);
    const int status = RunToEnd(RunDoor);
    if (status < 0) ADD_FAILURE() << "RunDoor returned";
    return status;
  }

  // Where `text` first went to the caller, or npos.
  std::size_t Sent(std::string_view text) const { return link.sent.find(text); }
};

TEST_F(FlowTest, AVisitGoesThroughTitleIntroductionAndMenu) {
  const int status = Visit("DOOR.CFG", ThroughToTheBbs);

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(console.keys.empty());
  // The identity the framework shows and polices.
  EXPECT_EQ(DoorState.ProgramName, "Vantrel");
  EXPECT_EQ(DoorState.ProgramVersion, " v1.6");
  EXPECT_EQ(DoorState.KeyboardTimeout, 240);
  // The run state for the later screens.
  EXPECT_EQ(Program.RunStartTime, 10 * 3600);
  EXPECT_EQ(Program.PendingMinutes, -15);
  EXPECT_EQ(Program.TransferListDrive, 'D');
  EXPECT_EQ(Program.ReturningCaller, 0);
  EXPECT_EQ(ConfigFile(), nullptr) << "the configuration file is closed";
  // The terminal answered the ANSI query: colour is switched on with it.
  EXPECT_EQ(CallerInfo.AnsiEnabled, -1);
  EXPECT_EQ(CallerInfo.ColorEnabled, -1);
  EXPECT_EQ(FileList[0].Name, "RULES.TXT");
  EXPECT_EQ(CurrentProtocol, "ZMODEM");

  // In order: the wait for the log, the title line, the title file, the
  // introduction, the menu, the farewell.
  const std::size_t checking = Sent(" Checking user log....   Please wait... ");
  const std::size_t title = Sent("VantrelX  v1.6");
  const std::size_t welcome = Sent("*** WELCOME TO THE DOOR ***");
  const std::size_t intro = Sent(Intro);
  const std::size_t menu = Sent("Edit File Queue");
  const std::size_t farewell = Sent("Please wait while");
  ASSERT_NE(checking, std::string::npos);
  ASSERT_NE(farewell, std::string::npos);
  EXPECT_LT(checking, title);
  EXPECT_LT(title, welcome);
  EXPECT_LT(welcome, intro);
  EXPECT_LT(intro, menu);
  EXPECT_LT(menu, farewell);
  // Row 3, centred, yellow on black; the title line at row 1, column 1 in white.
  EXPECT_NE(Sent("\x1b[3;20f\x1b[1;33;40m Checking user log"), std::string::npos);
  EXPECT_NE(Sent("\x1b[1;1f\x1b[1;37;40mVantrelX  v1.6"), std::string::npos);

  // The gate found no log and made none; the door shows the formatted name,
  // the BBS gets its own spelling back.
  EXPECT_NE(access((dir / "VANTREL1.LOG").c_str(), F_OK), 0);
  EXPECT_EQ(CallerInfo.UserName, "Mary Smith");
  EXPECT_NE(dir.Read("DOOR.SYS").find("\r\nMARY SMITH\r\n"), std::string::npos);
}

TEST_F(FlowTest, TitleScreenWaitsForItsPromptOverTheFile) {
  const int status = Visit("DOOR.CFG", {LookKey, '\r', '\r', 'g', '\r'});

  EXPECT_EQ(status, 0);
  ASSERT_FALSE(console.looks.empty());
  const ScreenModel& title = console.looks[0];
  EXPECT_EQ(title.RowText(1).substr(0, 15), "VantrelX  v1.6 ");
  EXPECT_EQ(title.Read(1, 1).Attr, 0x0F);
  EXPECT_EQ(title.RowText(2).substr(0, 27), "*** WELCOME TO THE DOOR ***");
  EXPECT_NE(title.RowText(23).find("Press (ENTER) to Continue"), std::string::npos);
}

TEST_F(FlowTest, MissingTitleFileIsNotedAndTheVisitGoesOn) {
  ASSERT_EQ(unlink((dir / "welcome.ans").c_str()), 0);

  EXPECT_EQ(Visit("DOOR.CFG", ThroughToTheBbs), 0);

  const std::size_t notFound = Sent("File not found!");
  ASSERT_NE(notFound, std::string::npos);
  EXPECT_LT(Sent("VantrelX"), notFound);
  EXPECT_LT(notFound, Sent(Intro));
  EXPECT_TRUE(console.keys.empty());
}

TEST_F(FlowTest, LoggedCallerIsSentBackWhenReadmissionIsOff) {
  SetDropWriterForTest(RecordingWriter);
  dir.Write("VANTREL1.LOG", "Jane Doe\r\n  mary smith \r\n");

  EXPECT_EQ(Visit("DOOR.CFG", ThroughToTheBbs), 0);

  EXPECT_EQ(Program.ReturningCaller, 1);
  EXPECT_EQ(writes, std::vector<DropFileKind>{DropFileKind::DoorSys});
  const std::string first = "MARY has already taken the download! ";
  EXPECT_EQ(LocalScreen().RowText(4).substr(20, first.size()), first);
  EXPECT_EQ(LocalScreen().RowText(5).substr(29, 19), " Returning to BBS. ");
  EXPECT_EQ(Sent("VantrelX"), std::string::npos) << "no title";
  EXPECT_EQ(Sent("Thank you"), std::string::npos) << "a silent exit";
  // The refusal is held on the screen until a key: one key, no more.
  EXPECT_EQ(console.keys.size(), ThroughToTheBbs.size() - 1) << "one key ends the refusal";
  // The name is formatted only for an admitted caller.
  EXPECT_EQ(CallerInfo.UserName, "MARY SMITH");
}

TEST_F(FlowTest, LoggedCallerIsAdmittedWhenReadmissionIsOn) {
  dir.Write("DOOR.CFG", CrLf({"DOOR.SYS", "Test BBS", "Sam", "Sysop"}) + CrLf(Settings("Y")));
  dir.Write("VANTREL1.LOG", "Mary Smith\r\n");

  EXPECT_EQ(Visit("DOOR.CFG", ThroughToTheBbs), 0);

  EXPECT_EQ(Program.ReturningCaller, 1);
  EXPECT_NE(Sent(Intro), std::string::npos);
  EXPECT_EQ(dir.Read("VANTREL1.LOG"), "Mary Smith\r\n") << "the gate only reads";
}

TEST_F(FlowTest, HangUpDuringTheTitleFileIsNoticedAfterThePrompt) {
  SetDropWriterForTest(RecordingWriter);
  // Three chunks; the caller hangs up after the first. LAST-BYTES begins a
  // row of its own on the local screen.
  dir.Write("welcome.ans", "FIRST-CHUNK" + std::string(709, '.') + "LAST-BYTES");
  link.hangUpAfter = "FIRST-CHUNK";

  EXPECT_EQ(Visit("DOOR.CFG", ThroughToTheBbs), 0);

  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(writes, std::vector<DropFileKind>{DropFileKind::DoorSys});
  // The rest of the file was shown to the sysop only; then the prompt ended at
  // once and the visit with it, before the introduction.
  EXPECT_EQ(Sent("LAST-BYTES"), std::string::npos);
  bool shownLocally = false;
  for (int row = 1; row <= 25; ++row) {
    shownLocally = shownLocally || LocalScreen().RowText(row).find("LAST-BYTES") != std::string::npos;
  }
  EXPECT_TRUE(shownLocally);
  EXPECT_EQ(console.keys.size(), ThroughToTheBbs.size()) << "the prompt read no key";
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(LocalScreen().RowText(row).find("Vantrel is an"), std::string::npos);
  }
}

TEST_F(FlowTest, ShortConfigurationEndsInTheErrorReport) {
  SetDropWriterForTest(RecordingWriter);
  dir.Write("DOOR.CFG",
            CrLf({"DOOR.SYS", "Test BBS", "Sam", "Sysop", "reserved", "NEWUSER", "Validated"}));

  EXPECT_EQ(Visit("DOOR.CFG", {}), 0);

  EXPECT_TRUE(writes.empty()) << "the drop file is not written back after an error";
  const std::string log = dir.Read("TRELIS.ERR");
  EXPECT_NE(log.find("ERROR #  62 "), std::string::npos) << log;
  EXPECT_EQ(Sent("Checking user log"), std::string::npos);
}

TEST_F(FlowTest, LocalRunFormatsTheOneWordName) {
  // Enter for the title and the introduction, then F (log off) and Enter.
  EXPECT_EQ(Visit("local", {LookKey, '\r', '\r', 'f', '\r'}), 0);

  EXPECT_EQ(CallerInfo.UserName, "Sysop");
  EXPECT_EQ(CallerInfo.FirstName, "SysOp");
  EXPECT_EQ(link.sent, "") << "nothing goes out on a local run";
  ASSERT_FALSE(console.looks.empty());
  EXPECT_EQ(console.looks[0].RowText(1).substr(0, 14), "VantrelX  v1.6");
  bool back = false;
  for (int row = 1; row <= 25; ++row) {
    back = back || LocalScreen().RowText(row).find("Returning you to DOS") != std::string::npos;
  }
  EXPECT_TRUE(back);
}

// ---- The data probe ---------------------------------------------------------

class FileHasDataTest : public DoorVisitTest {
 protected:
  bool Exists(const char* name) const { return access((dir / name).c_str(), F_OK) == 0; }
};

TEST_F(FileHasDataTest, DataMissingEmptyAndDirectory) {
  dir.Write("DATA.TXT", "x");
  dir.Write("EMPTY.TXT", "");
  ASSERT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);

  EXPECT_TRUE(FileHasData("data.txt"));
  EXPECT_EQ(dir.Read("DATA.TXT"), "x");
  EXPECT_FALSE(FileHasData("MISSING.TXT"));
  EXPECT_FALSE(Exists("MISSING.TXT")) << "a probe creates nothing";
  EXPECT_FALSE(FileHasData("EMPTY.TXT"));
  EXPECT_FALSE(Exists("EMPTY.TXT")) << "an empty file is deleted";
  EXPECT_FALSE(FileHasData("SUB"));
  EXPECT_TRUE(Exists("SUB"));
  EXPECT_FALSE(FileHasData("NODIR\\FILE.TXT"));
  EXPECT_FALSE(FileHasData(""));
}

// Another node is writing the first line of an empty log (under the record
// lock every node takes for it, on this machine or another): the probe waits
// for it instead of deleting the file under it.
TEST_F(FileHasDataTest, EmptyFileBeingWrittenIsKept) {
  dir.Write("VANTREL1.LOG", "");
  const int fd = open((dir / "VANTREL1.LOG").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  std::thread writer([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(fd, "Mary Smith\r\n", 12), 12);
    close(fd);
  });

  EXPECT_TRUE(FileHasData("VANTREL1.LOG"));
  writer.join();
  EXPECT_EQ(dir.Read("VANTREL1.LOG"), "Mary Smith\r\n");
}

// While the probe waited, another probe deleted the empty log and a node
// made a new one with its line: the probe must not delete that by name.
TEST_F(FileHasDataTest, NewLogMadeWhileTheProbeWaitedIsKept) {
  dir.Write("VANTREL1.LOG", "");
  const std::string path = dir / "VANTREL1.LOG";
  // A node about to write holds the lock when the probe finds the file empty.
  const int writerFd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(writerFd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(writerFd, F_OFD_SETLK, &whole), 0);
  std::thread others([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(unlink(path.c_str()), 0);
    dir.Write("VANTREL1.LOG", "Mary Smith\r\n");
    close(writerFd);
  });

  EXPECT_TRUE(FileHasData("VANTREL1.LOG"));
  others.join();
  EXPECT_EQ(dir.Read("VANTREL1.LOG"), "Mary Smith\r\n");
}

TEST(TrimBothTest, RemovesOuterBlanksOnly) {
  EXPECT_EQ(TrimBoth("  a  b  "), "a  b");
  EXPECT_EQ(TrimBoth("   "), "");
  EXPECT_EQ(TrimBoth("\tx\t"), "\tx\t");
}

}  // namespace
