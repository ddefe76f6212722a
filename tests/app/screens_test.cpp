// What the caller sees of the queue editor, the file information, the protocol
// pop-up, the download's messages and the Press-Enter pause, kept as snapshots
// of the caller's terminal and checked against the local screen.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "input.h"
#include "menu.h"
#include "program.h"
#include "prompts.h"
#include "queue.h"
#include "screenmodel.h"
#include "screensnapshot.h"
#include "seriallink.h"
#include "testsupport.h"
#include "exitdoor.h"
#include "vtermscreen.h"

namespace {

// The sysop's Up key: a hot key that ends no wait, used to look at both
// screens while the door waits for a key.
constexpr int LookKey = 18432;

// Both sides at the moment the sysop looked.
struct Look {
  ScreenModel local;
  std::string sent;  // everything the caller had received by then
};
std::vector<Look> looks;
const FakeLink* watchedLink = nullptr;

void LookAtTheScreens(int code) {
  if (code == LookKey) looks.push_back({LocalScreen(), watchedLink->sent});
}

void NoWriteBack(DropFileKind) {}

// The sysop's optional files: a gap at number 4, and a description with an
// empty line, which the description page leaves out.
constexpr const char* OptionalList =
    "1NPKUNZIP.EXE\r\n"
    "1DUnpacks the .ZIP archives you find on this board.\r\n"
    "2Nnewuser.txt\r\n"
    "2DWhat every new caller should read first:\r\n"
    "2D\r\n"
    "2D  how to post, the time limits and the file ratios.\r\n"
    "3NBBSLIST.ZIP\r\n"
    "3DOther boards in the area.\r\n"
    "5NREGFORM.TXT\r\n"
    "5DThe registration form.\r\n";

class ScreensTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SampleDoorSysCallerAtMenu();
    DoorConfig.TransferDriver = "DSZ";
    DoorConfig.FileDirectory = "files\\";
    Program.TransferListDrive = 'C';
    OpenLink();
    SetSysopKeyHandler(&LookAtTheScreens);
    SetDropWriterForTest(&NoWriteBack);
    NoteActivity();
    looks.clear();
    watchedLink = &link;

    dir.Write("VanTrel1.LST", OptionalList);
    LoadFileLists();
    // The queue as the main menu starts it.
    FileQueue[1] = "RULES.ZIP";
    QueueCount = 1;
  }
  void TearDown() override {
    watchedLink = nullptr;
    DoorTest::TearDown();
  }
};

// The caller's terminal at `look`, as a snapshot; on the door's rows it must
// show what the local screen shows.
void ExpectCallerSees(const Look& look, const char* fixture, const std::string& title) {
  ReferenceTerminal caller;
  caller.Feed(look.sent);
  EXPECT_TRUE(SameCells(look.local, caller, 1, 23)) << fixture;
  EXPECT_TRUE(MatchesSnapshot(RenderScreen(caller, title), ScreenFixture(fixture)));
}

// ---- The queue editor and the file information ------------------------------

TEST_F(ScreensTest, QueueEditorOpensAddsAndRemoves) {
  Keys({LookKey, 'a', '2', 'A', '5', LookKey, 'r', '1', LookKey, 'q'});

  EXPECT_EQ(RunToEnd(EditFileQueue), -1);

  ASSERT_EQ(looks.size(), 3u);
  ExpectCallerSees(looks[0], "queue_editor_open", "the queue editor as it opens, a new caller");
  ExpectCallerSees(looks[1], "queue_editor_two_added", "the queue editor after adding files 2 and 5");
  ExpectCallerSees(looks[2], "queue_editor_one_removed",
                   "the queue editor after removing queue number 1");
  EXPECT_EQ(QueueCount, 2);
  EXPECT_EQ(FileQueue[2], "REGFORM.TXT");
}

TEST_F(ScreensTest, FileInformationListAndDescription) {
  Keys({LookKey, '2', LookKey, '\r', '\r'});

  EXPECT_EQ(RunToEnd(ShowFileInfo), -1);

  ASSERT_EQ(looks.size(), 2u);
  ExpectCallerSees(looks[0], "file_info_list", "the file information waiting for a number");
  ExpectCallerSees(looks[1], "file_info_description", "the description of file 2");
}

// ---- The protocol pop-up and the download -----------------------------------

TEST_F(ScreensTest, ProtocolPopUpOverTheMenu) {
  Keys({'c', LookKey, 'y', LookKey, 'F', '\r'});

  EXPECT_EQ(RunToEnd(RunMainMenu), 62);

  ASSERT_EQ(looks.size(), 2u);
  ExpectCallerSees(looks[0], "protocol_popup", "the protocol pop-up over the menu, waiting");
  ExpectCallerSees(looks[1], "protocol_chosen", "the menu after choosing Y in the pop-up");
  EXPECT_EQ(CurrentProtocol, "YMODEM");
}

// A returning caller may empty the queue; D then has nothing to send.
TEST_F(ScreensTest, NothingToDownloadOverTheMenu) {
  Program.ReturningCaller = 1;
  Keys({'A', 'C', 'Q', 'D', LookKey, '\r', 'F', '\r'});

  EXPECT_EQ(RunToEnd(RunMainMenu), 62);

  ASSERT_EQ(looks.size(), 1u);
  ExpectCallerSees(looks[0], "download_nothing_queued",
                   "D with an empty queue: the message and the prompt over the menu");
}

TEST_F(ScreensTest, DownloadFailure) {
  dir.Write("welcome.ans", "Welcome!\r\n");
  dir.Write("files/RULES.ZIP", "House rules.\r\n");
  dir.Write("bin/dsz", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(chmod((dir / "bin/dsz").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  env.Set("PATH", dir / "bin" + ":" + (path ? path : "/usr/bin:/bin"));
  // The 0 ends the keyboard flush after the transfer.
  Keys({0, LookKey, '\r'});

  EXPECT_EQ(RunToEnd(RunDownload), -1);

  ASSERT_EQ(looks.size(), 1u);
  ExpectCallerSees(looks[0], "download_failed", "the download failure waiting for Enter");
}

// ---- The Press-Enter pause --------------------------------------------------

TEST_F(ScreensTest, PressEnterAnsiForm) {
  ClearScreen(0);
  Display("The last line of a page.", 7, 0, 0, 0, 5, 2, 1, 0, 0, 0);
  Keys({LookKey, '\r'});

  PressEnter();

  ASSERT_EQ(looks.size(), 1u);
  ExpectCallerSees(looks[0], "prompt_ansi", "the Press-Enter pause on an ANSI terminal");
}

// Without cursor positioning the prompt is a new line and blanks; what the
// terminal shows comes from the order of the bytes alone.
TEST_F(ScreensTest, PressEnterPlainForm) {
  CallerInfo.AnsiEnabled = 0;
  CallerInfo.ColorEnabled = 0;
  ClearScreen(0);
  Display("The last line of a page.", 7, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  Keys({LookKey, '\r'});

  PressEnter();

  ASSERT_EQ(looks.size(), 1u);
  ReferenceTerminal caller;
  caller.Feed(looks[0].sent);
  EXPECT_TRUE(MatchesSnapshot(RenderScreen(caller, "the Press-Enter pause on a plain terminal"),
                              ScreenFixture("prompt_plain")));
  EXPECT_TRUE(SameBytes("\fThe last line of a page.\r\n\r\n" + std::string(27, ' ') +
                            " Press (ENTER) to Continue ",
                        link.sent));
}

}  // namespace
