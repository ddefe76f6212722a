// The main menu: its drawing on both screens (kept as snapshots), the dimmed
// items, the status panel, the re-entry points and every way out of it.
#include "menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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
#include "program.h"
#include "queue.h"
#include "screenmodel.h"
#include "screensnapshot.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"
#include "vtermscreen.h"

namespace {

// The sysop's Up key: a hot key that ends no wait, used to look at both
// screens while the door waits for a key.
constexpr int LookKey = 18432;
// A look may also hang up the caller.
constexpr int HangUpKey = 20480;  // Down

struct Look {
  std::string local;                 // the local screen as a snapshot
  std::size_t sent;                  // bytes sent to the caller so far
  ::testing::AssertionResult same = ::testing::AssertionSuccess();  // caller sees the same
  std::string row2, row4;            // two rows of the local screen, as text
};
std::vector<Look> looks;
FakeLink* watchedLink = nullptr;
std::string lookTitle;  // the first line of the snapshots taken

void OnSysopKey(int code) {
  if (code == HangUpKey) {
    watchedLink->carrier = false;
    return;
  }
  if (code != LookKey) return;
  looks.push_back({RenderScreen(LocalScreen(), lookTitle), watchedLink->sent.size(),
                   CallerSees(LocalScreen(), watchedLink->sent, 1, 23), LocalScreen().RowText(2),
                   LocalScreen().RowText(4)});
}

void NoWriteBack(DropFileKind) {}

// The menu's key prompt: the empty prompt parked at row 21, column 76.
const std::string KeyPrompt = "\x1b[21;76f\x1b[1;37;40m\x1b[0m";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MenuTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SampleDoorSysCallerAtMenu();
    // With blanks and in lower case, which the menu must see through.
    CallerInfo.ProfileName = " newuser ";
    DoorConfig.RequiredFile = " rules.zip ";
    OpenLink();
    SetSysopKeyHandler(&OnSysopKey);
    SetDropWriterForTest(&NoWriteBack);
    looks.clear();
    lookTitle.clear();
    watchedLink = &link;
  }
  void TearDown() override {
    DoorTest::TearDown();
    watchedLink = nullptr;
  }

  // Runs the menu until it ends the visit; the process's exit status.
  int RunMenu() { return RunToEnd(RunMainMenu); }

  // The bytes sent between two looks.
  std::string SentBetween(std::size_t first, std::size_t second) const {
    return link.sent.substr(looks.at(first).sent, looks.at(second).sent - looks.at(first).sent);
  }
};

// ---- The drawing ------------------------------------------------------------

struct MenuLook {
  const char* fixture;
  const char* title;
  std::int16_t comments, returnToBbs;
  const char* profile;
  std::int32_t rewardLevel = -1;  // LEVEL and FLAGS of the reward the BBS takes
  const char* rewardFlags = "";
};

void PrintTo(const MenuLook& m, std::ostream* os) { *os << m.fixture; }

class MenuSnapshotTest : public MenuTest, public ::testing::WithParamInterface<MenuLook> {};

TEST_P(MenuSnapshotTest, LooksTheSameOnBothScreens) {
  const MenuLook& m = GetParam();
  DoorConfig.CommentsEnabled = m.comments;
  DoorConfig.ReturnToBbsEnabled = m.returnToBbs;
  CallerInfo.ProfileName = m.profile;
  DoorConfig.RewardLevel = m.rewardLevel;
  DoorConfig.RewardFlags = m.rewardFlags;
  lookTitle = std::string("the main menu waiting for a key: ") + m.title;
  Keys({LookKey, 'F', '\r'});

  RunMenu();

  ASSERT_GE(looks.size(), 1u);
  EXPECT_TRUE(MatchesSnapshot(looks[0].local, ScreenFixture(m.fixture)));
  EXPECT_TRUE(looks[0].same);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MenuSnapshotTest,
    ::testing::Values(
        MenuLook{"menu_qualifying", "a caller who gets the upgrade", 1, 1, " newuser "},
        MenuLook{"menu_not_qualifying", "a caller who gets the time back", 1, 1, "Regular"},
        MenuLook{"menu_comments_off", "comments switched off", 0, 1, "Regular"},
        MenuLook{"menu_return_off", "return to the BBS switched off", 1, 0, "Regular"},
        // Below the box: the level and the flags the BBS will record.
        MenuLook{"menu_bbs_reward", "a caller who also gets a level and flags", 1, 1, " newuser ",
                 50, "VB"}),
    [](const auto& info) { return std::string(info.param.fixture); });

// All ten queue lines, the tenth one column further left so the colons line up.
TEST_F(MenuTest, PanelListsTheWholeQueue) {
  CallerInfo.ProfileName = "Regular";
  lookTitle = "the main menu waiting for a key: ten files in the queue";
  for (int n = 2; n <= 10; ++n) FileQueue[n] = "FILE" + std::to_string(n) + ".ZIP";
  Keys({LookKey, 'F', '\r'});

  RunMenu();

  ASSERT_GE(looks.size(), 1u);
  EXPECT_TRUE(MatchesSnapshot(looks[0].local, ScreenFixture("menu_full_queue")));
  EXPECT_TRUE(looks[0].same);
}

// A long queued name is shown up to the status box's frame (column 76) and
// sent whole.
TEST_F(MenuTest, PanelCutsALongNameAtTheFrame) {
  FileQueue[2] = "HOUSE-RULES-2024.TXT";
  Keys({LookKey, 'F', '\r'});
  RunMenu();
  ASSERT_GE(looks.size(), 1u);
  EXPECT_EQ(FileQueue[2], "HOUSE-RULES-2024.TXT");
  EXPECT_TRUE(looks[0].same);
  ReferenceTerminal caller;
  caller.Feed(link.sent.substr(0, looks[0].sent));
  std::string shown;
  for (int col = 63; col <= 75; ++col) shown += Utf8(caller.Cell(11, col).ch);
  EXPECT_EQ(shown, "HOUSE-RULES-2");
  for (int row = 4; row <= 19; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(caller.Cell(row, 76).ch, U'\u2551');
    EXPECT_EQ(caller.Cell(row, 77).Attr(), caller.Cell(5, 77).Attr()) << "the shadow";
    EXPECT_EQ(caller.Cell(row, 78).ch, U' ');
  }
}

TEST_F(MenuTest, EntryPutsTheRequiredFileFirstInTheQueue) {
  QueueCount = 4;
  FileQueue[1] = "OLD.ZIP";
  Keys({'F', '\r'});

  RunMenu();

  EXPECT_EQ(FileQueue[1], "RULES.ZIP");
  EXPECT_EQ(QueueCount, 1);
}

// ---- Ways out ---------------------------------------------------------------

TEST_F(MenuTest, LogOffHangsUp) {
  Keys({'f', LookKey, '\r'});

  const int status = RunMenu();

  EXPECT_EQ(status, 62);  // a DOOR.SYS BBS reads 62 as "hung up"
  EXPECT_EQ(DoorState.HangUpRequested, 1);
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0].row4, std::string(22, ' ') + " Press enter to log off system..." +
                               std::string(25, ' '));
  EXPECT_EQ(LocalScreen().RowText(4).find("Press enter"), std::string::npos);  // cleared again
  EXPECT_NE(link.sent.find("\x1b[4;23f\x1b[1;33;40m Press enter to log off system...\x1b[0m"),
            std::string::npos);
  EXPECT_NE(link.sent.find("ATH1"), std::string::npos);
}

TEST_F(MenuTest, ReturnToBbsWhenAllowed) {
  Keys({'g', LookKey, '\r'});

  const int status = RunMenu();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(DoorState.HangUpRequested, 0);
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0].row4, std::string(23, ' ') + " Press enter to return to BBS..." +
                               std::string(25, ' '));
  EXPECT_NE(link.sent.find("reloads."), std::string::npos);  // the "Y" farewell
}

TEST_F(MenuTest, CarrierLostBeforeTheMenuLeavesAtOnce) {
  DoorState.CarrierDropped = 1;
  CallerInfo.LocalMode = 1;

  const int status = RunMenu();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(LocalScreen().RowText(3), std::string(80, ' '));  // nothing drawn
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(DoorState.HangUpRequested, 0);
}

TEST_F(MenuTest, CarrierLostWhileWaitingForAKeyLeavesWithoutFarewell) {
  Keys({HangUpKey});

  const int status = RunMenu();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(DoorState.HangUpRequested, 0);
  EXPECT_EQ(link.sent.find("reloads."), std::string::npos);
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(LocalScreen().RowText(row).find("reloads."), std::string::npos);
  }
}

// The key input gives up after 180 seconds and is asked again; the keyboard
// time-out of 240 seconds still ends a visit where nobody types.
TEST_F(MenuTest, ForgottenVisitEndsByTheKeyboardTimeout) {
  const std::int64_t start = clock.SteadyMs();

  const int status = RunMenu();

  const std::int64_t seconds = (clock.SteadyMs() - start) / 1000;
  EXPECT_EQ(status, 0);
  EXPECT_GT(seconds, 240);
  EXPECT_LT(seconds, 260);
  EXPECT_EQ(Count(link.sent, KeyPrompt), 2u);  // asked, timed out, asked again
  EXPECT_EQ(Count(link.sent, "\x1b[2J"), 1u);  // never redrawn
  EXPECT_NE(link.sent.find("Keyboard timeout after 4.0 minutes . . ."), std::string::npos);
}

// A visit left at the menu just before midnight still ends by the keyboard
// time-out, 240 seconds after the last key, not when its time runs out.
TEST_F(MenuTest, AVisitForgottenAtMidnightEndsByTheKeyboardTimeout) {
  clock.Set({2026, 12, 22, 23, 58, 30});
  SampleDoorSysCallerAtMenu();
  CallerInfo.ProfileName = " newuser ";
  const std::int64_t start = clock.SteadyMs();

  const int status = RunMenu();

  const std::int64_t seconds = (clock.SteadyMs() - start) / 1000;
  EXPECT_EQ(status, 0);
  EXPECT_GT(seconds, 240);
  EXPECT_LT(seconds, 260);
  EXPECT_NE(link.sent.find("Keyboard timeout after 4.0 minutes . . ."), std::string::npos);
}

// A function key at the menu is no menu letter: F1-F5 of the Linux console
// would otherwise open the queue editor, the file information, the protocol
// choice, the download and the comment editor. Nothing happens, and the
// letter after it (F, log off) is the caller's key.
TEST_F(MenuTest, FunctionKeysAreNoMenuLetters) {
  const struct {
    const char* name;
    bool utf8;
    std::string keys;
  } cases[] = {
      {"Linux console F1-F5", false, "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
      {"xterm F1-F4", false, "\x1bOP\x1bOQ\x1bOR\x1bOS"},
      {"VT F1-F5", false, "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
      {"8-bit CSI for a UTF-8 caller", true, "\x9b" "A\x9b" "B\x9b" "D\x9b[A\x9b[E"},
      {"8-bit SS3 for a UTF-8 caller", true, "\x8fP\x8fQ\x8fR\x8fS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    for (const std::string& keys : {std::string("F\r"), c.keys + "F\r"}) {
      SetUp();
      link.SetUtf8Output(c.utf8);
      link.incoming = keys;
      EXPECT_EQ(RunMenu(), 62) << "F logged off";
      EXPECT_EQ(DoorState.HangUpRequested, 1);
      if (plain.empty()) plain = link.sent;
      TearDown();
    }
    EXPECT_TRUE(SameBytes(plain, link.sent)) << "the visit is the one of F alone";
  }
}

// ---- Keys that come back to the key loop or the full redraw ------------------

struct KeyCase {
  const char* name;
  int key;
  std::int16_t comments, returnToBbs;
  bool redraw;  // full redraw before the next key
};

void PrintTo(const KeyCase& k, std::ostream* os) { *os << k.name; }

class MenuKeyTest : public MenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeyTest, ComesBackForTheNextKey) {
  const KeyCase& k = GetParam();
  DoorConfig.CommentsEnabled = k.comments;
  DoorConfig.ReturnToBbsEnabled = k.returnToBbs;
  Keys({LookKey, k.key, LookKey, 'F', '\r'});

  EXPECT_EQ(RunMenu(), 62);

  ASSERT_GE(looks.size(), 2u);
  // The first key's input ends with a new line; then either the whole menu
  // again or only the next key prompt.
  const std::string firstDraw = link.sent.substr(0, looks[0].sent);
  EXPECT_TRUE(SameBytes("\r\n" + (k.redraw ? firstDraw : KeyPrompt), SentBetween(0, 1)));
  EXPECT_EQ(looks[1].local, looks[0].local);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyTest,
    ::testing::Values(KeyCase{"UnknownLetter", 'Z', 1, 1, false},
                      KeyCase{"Digit", '1', 1, 1, false},
                      KeyCase{"Blank", ' ', 1, 1, false},
                      KeyCase{"EnterAlone", '\r', 1, 1, false},
                      KeyCase{"ReturnSwitchedOff", 'G', 1, 0, false},
                      KeyCase{"ReturnSwitchedOffLowerCase", 'g', 1, 0, false},
                      KeyCase{"CommentsSwitchedOff", 'E', 0, 1, true},
                      KeyCase{"CommentsSwitchedOffLowerCase", 'e', 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, HelpShowsTheIntroductionAndThreePagesThenTheMenu) {
  Keys({LookKey, 'h', LookKey, '\r', LookKey, '\r', LookKey, '\r', LookKey, '\r', LookKey, 'F',
        '\r'});

  EXPECT_EQ(RunMenu(), 62);

  ASSERT_EQ(looks.size(), 6u);
  EXPECT_EQ(looks[1].row2.substr(0, 36), "   Vantrel is an online utility to  ");
  EXPECT_EQ(looks[2].row2.substr(0, 23), "   [A] Edit File Queue ");
  EXPECT_EQ(looks[3].row2.substr(0, 32), "   [C] Choose Download Protocol ");
  EXPECT_EQ(looks[4].row2.substr(0, 32), "   [E] Leave a Comment to Sysop ");
  EXPECT_EQ(looks[5].local, looks[0].local);
  for (const Look& look : looks) EXPECT_TRUE(look.same);
}

// C redraws only the protocol and the queue lines.
TEST_F(MenuTest, ProtocolChoiceRedrawsOnlyTheProtocolAndTheQueue) {
  Keys({LookKey, 'C', 'y', LookKey, 'F', '\r'});

  EXPECT_EQ(RunMenu(), 62);

  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(CurrentProtocol, "YMODEM");
  const std::string between = SentBetween(0, 1);
  EXPECT_EQ(Count(between, "\x1b[2J"), 0u);
  EXPECT_EQ(between.find("Current Status"), std::string::npos);
  EXPECT_EQ(between.find("Edit File Queue"), std::string::npos);
  EXPECT_NE(between.find("\x1b[8;63f\x1b[1;34;47mYMODEM\x1b[0m"), std::string::npos);
  EXPECT_NE(between.find("\x1b[19;52f\x1b[0;34;47m File #10:\x1b[0m"), std::string::npos);
  EXPECT_NE(looks[1].local.find("Download Protocol : YMODEM "), std::string::npos);
  EXPECT_TRUE(looks[1].same);
}

// Items A and B run their screens and come back to a fresh menu.
TEST_F(MenuTest, QueueEditorAndFileInformationComeBackToAFullRedraw) {
  Keys({LookKey, 'a', 'Q', LookKey, 'B', '\r', LookKey, 'F', '\r'});

  EXPECT_EQ(RunMenu(), 62);

  ASSERT_EQ(looks.size(), 3u);
  EXPECT_EQ(looks[1].local, looks[0].local);
  EXPECT_EQ(looks[2].local, looks[0].local);
  EXPECT_EQ(Count(link.sent, "\x1b[2J"), 1u + 2u + 2u + 2u);  // menu, A + menu, B + menu, F's two
}

}  // namespace
