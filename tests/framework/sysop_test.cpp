// The sysop's hot keys as they arrive through the line input, the local
// display switch, the shell and the chat on both screens, and the repaint
// that lets the interrupted input go on.
#include "sysop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "textfile.h"
#include "getsys.h"
#include "input.h"
#include "keycodes.h"
#include "prompts.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"
#include "callerwatch.h"
#include "vtermscreen.h"

namespace {

// One pass of the input loop: the caller's byte (read first in a pass), the
// sysop's key (read after it), and something to do just before the key is
// handled (look at the screens, move the clock).
struct Pass {
  // Zero means that the caller sends nothing in this pass, so a script cannot send a NUL byte.
  char remote = 0;
  // Zero is also what an idle keyboard returns, so a pass without a key looks to the input loop
  // like no key pressed.
  int key = 0;
  // Runs inside ReadKey, so the key of the pass before has been handled by then and this pass's
  // key has not.
  std::function<void()> then;
};
using Script = std::vector<Pass>;

// One byte to a pass, so the loop goes round once for each character and a key can be placed
// between any two of them.
Script Remote(std::string_view bytes) {
  Script s;
  for (char b : bytes) s.push_back({b, 0, {}});
  return s;
}
// The cast through unsigned char keeps characters above 127 from turning into negative key codes.
Script Typed(std::string_view text) {
  Script s;
  for (char c : text) s.push_back({0, static_cast<unsigned char>(c), {}});
  return s;
}
// The hook shares the pass with the key: it sees the state just before this key takes effect. To
// look at the result of a key, put a Then after the Press.
Script Press(int code, std::function<void()> before = {}) { return {{0, code, std::move(before)}}; }
// A pass with neither byte nor key, used to check what the pass before it has done.
Script Then(std::function<void()> what) { return {{0, 0, std::move(what)}}; }

// Copies the parts in order; an empty part adds nothing, so a script can be built up in a loop
// from an empty one.
Script Join(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Plays a script one pass at a time: each read of the keyboard finishes a
// pass and puts the caller's byte of the next pass on the link.
class ScriptConsole : public FakeConsole {
 public:
  // The byte put on the link here belongs to the following pass, because the loop reads the link
  // before the keyboard. For Remote("ab"), Play supplies 'a', the first ReadKey returns 0 and
  // queues 'b', and the second returns 0 with nothing left to queue.
  int ReadKey() override {
    // A played-out script looks like an idle keyboard. A script therefore has to end with
    // something that finishes the input, such as the caller's Enter, a key that ends the process,
    // or a lost carrier.
    if (next >= script.size()) return 0;
    Pass pass = script[next++];
    if (pass.then) pass.then();
    if (next < script.size() && script[next].remote) link->incoming += script[next].remote;
    return pass.key;
  }
  // The count of bytes sent is kept here and in Resume; equal counts show that nothing went to the
  // caller while the console was given away.
  void Suspend() override {
    FakeConsole::Suspend();
    sentAtSuspend = link->sent.size();
  }
  void Resume() override {
    FakeConsole::Resume();
    sentAtResume = link->sent.size();
    openAtResume = link->IsOpen();
  }

  // ReadKey queues bytes only for the pass after its own, so the first pass's byte must be put on
  // the link here. The link pointer must be set before this is called.
  void Play(Script s) {
    script = std::move(s);
    next = 0;
    if (!script.empty() && script[0].remote) link->incoming += script[0].remote;
  }

  // Not owned; the fixture points it at its own link in SetUp.
  FakeLink* link = nullptr;
  Script script;
  std::size_t next = 0;
  std::size_t sentAtSuspend = 0, sentAtResume = 0;
  bool openAtResume = false;
};

// Replaces the drop file writer in the fixture, so that ending a visit writes no file. A test that
// wants the real writer passes nullptr to SetDropWriterForTest.
void NoWriteBack(DropFileKind) {}

// For text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the result
// is empty.
std::string Trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// Rows 1 to 23 only: rows 24 and 25 hold the sysop's status lines and may change while the door's
// part must not. Cells go row by row, so cell (r, c) has the index (r - 1) * 80 + c - 1.
std::vector<Cell> DoorArea() {
  std::vector<Cell> cells;
  for (int r = 1; r <= 23; ++r) {
    for (int c = 1; c <= 80; ++c) cells.push_back(LocalScreen().Read(r, c));
  }
  return cells;
}

::testing::AssertionResult SameDoorArea(const std::vector<Cell>& before) {
  // The argument must come from DoorArea as well, since both lists are compared by index and must
  // have the same 1840 cells.
  std::vector<Cell> now = DoorArea();
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (!(now[i] == before[i])) {
      // Turns the index back into screen coordinates counted from 1: index 165 gives row 165 / 80
      // + 1 = 3 and column 165 % 80 + 1 = 6.
      const int row = static_cast<int>(i / 80) + 1, col = static_cast<int>(i % 80) + 1;
      return ::testing::AssertionFailure()
             << "local cell (" << row << "," << col << ") is '" << now[i].Char << "' attr "
             << int(now[i].Attr) << ", was '" << before[i].Char << "' attr " << int(before[i].Attr)
             << "\n  row now: |" << LocalScreen().RowText(row) << "|";
    }
  }
  return ::testing::AssertionSuccess();
}

// Ties the scripted console to the fake link and installs the sysop key handler, so a script's
// keys pass through the real line input. Line plays a script until the input returns, and
// LineUntilExit is for keys that end the process.
class SysopTest : public DoorTestWith<FakeLink, ScriptConsole> {
 protected:
  // Also called again by the tables of cases: each case starts afresh.
  void SetUp() override {
    // The base fixture comes first; the values below then replace what it and the sample caller
    // have set.
    DoorTestWith::SetUp();
    SampleDoorSysCaller();
    CallerInfo.UserName = "Jane Doe";
    CallerInfo.FirstName = "Jane";
    CallerInfo.Node = 1;
    CallerInfo.LogonMinute = 600;
    CallerInfo.SecurityLevel = 20;
    CallerInfo.SysopFlag = " ";
    DoorState.KeyboardTimeout = 900;
    // Minute 600 is 10:00, the time the tests expect on the chat's opening line, so no time of the
    // visit has been used yet.
    DoorState.DoorStartMinute = 600;

    OpenLink();
    // Must be set before any script is played, as Play and ReadKey write through this pointer.
    console.link = &link;
    ArmCarrierWatch();
    SetSysopKeyHandler(SysopKey);
    SetDropWriterForTest(NoWriteBack);
    DrawStatusLine();
  }

  // A line input as the door's editor reads one, fed by the script.
  void Line(Script script) {
    // Returns when the line is finished, normally by the "\r" at the end of a script, and leaves
    // the text in Terminal.InputText.
    console.Play(std::move(script));
    GetInput(0, 0, 14, 0, 0, "", 15, 0, 0, 0, 1);
  }

  // The line input until the process ends; its exit status (-1 when it returned).
  int LineUntilExit(Script script) {
    return RunToEnd([&] { Line(std::move(script)); });
  }

  // A screen worth repainting: colours, blink, the right edge and the last row.
  void PaintScreen() {
    // The prompt is painted last because it leaves the cursor where the input starts: 11
    // characters from column 1 put it at row 12, column 12. "blinks" takes columns 75 to 80, up to
    // the right edge.
    ClearScreen(0);
    Display("Main menu", 14, 1, 0, 0, 2, 10, 0, 0, 0, 0);
    Display("blinks", 12, 0, 1, 0, 5, 75, 0, 0, 0, 0);
    Display(std::string(80, '='), 10, 0, 0, 0, 23, 1, 0, 0, 0, 0);
    Display("Your name: ", 11, 0, 0, 0, 12, 1, 0, 0, 0, 0);
  }
};

// ---- Keys that change the visit -------------------------------------------

TEST_F(SysopTest, UpThreeTimesGivesFifteenMinutes) {
  // The adjustment counts minutes taken away, so time given is negative: three presses of 5 make
  // -15, and the 60 minutes left become 75.
  Line(Join({Press(Key::Up), Press(Key::Up), Press(Key::Up), Remote("\r")}));
  EXPECT_EQ(DoorState.SysopTimeAdjust, -15);
  EXPECT_EQ(CallerInfo.TimeLeft, 75);
  EXPECT_EQ(LocalScreen().RowText(25).substr(70, 3), " 75");
}

TEST_F(SysopTest, DownTakesFiveMinutes) {
  // The opposite sign to the Up key: +5 in the adjustment leaves 60 - 5 = 55 minutes.
  Line(Join({Press(Key::Down), Remote("\r")}));
  EXPECT_EQ(DoorState.SysopTimeAdjust, 5);
  EXPECT_EQ(CallerInfo.TimeLeft, 55);
}

TEST_F(SysopTest, RightThenLeftLeavesTheLevel) {
  std::int32_t between = 0;
  std::string shown;
  // The hook between the two keys is needed because the level ends at its starting value; without
  // it a pair of dead keys would pass as well.
  Line(Join({Press(Key::Right), Then([&] {
               between = CallerInfo.SecurityLevel;
               shown = LocalScreen().RowText(25).substr(14, 11);
             }),
             Press(Key::Left), Remote("\r")}));
  EXPECT_EQ(between, 21);
  EXPECT_EQ(shown, "Sec(0)=21  ");
  EXPECT_EQ(CallerInfo.SecurityLevel, 20);
}

TEST_F(SysopTest, SwitchKeysTwiceRestoreTheFlagAndLeaveTheHelpLine) {
  struct Case {
    const char* name;
    int key;
    std::int16_t CallerRecord::*flag;
    // Counted from 1 as on the screen, hence the column - 1 when the row text is indexed.
    std::size_t column;  // where the help line shows the switch
  } cases[] = {
      {"F3 printer", Key::F3, &CallerRecord::PrinterOn, 12},
      {"F4 page bell", Key::F4, &CallerRecord::PageBell, 24},
      {"F7 alarm", Key::F7, &CallerRecord::CallerAlarm, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh screen and state, so the help line opened by the case before
    // cannot satisfy this one.
    SetUp();
    CallerInfo.*c.flag = 0;
    char afterFirst = '?';
    Line(Join({Press(c.key), Then([&] { afterFirst = LocalScreen().RowText(25)[c.column - 1]; }),
               Press(c.key), Remote("\r")}));
    EXPECT_EQ(afterFirst, 'Y');
    EXPECT_EQ(CallerInfo.*c.flag, 0);
    // Home is not pressed here: the switch key itself brings up the help line, and it stays after
    // the second press.
    EXPECT_EQ(Status.HelpLineShown, 1);
    EXPECT_EQ(LocalScreen().RowText(25)[c.column - 1], 'N');
  }
}

TEST_F(SysopTest, HomeTogglesTheHelpLine) {
  std::string help;
  // The text is copied in the hook because the second Home puts the normal line back before the
  // checks below run.
  Line(Join({Press(Key::Home), Then([&] { help = LocalScreen().RowText(25); }), Press(Key::Home),
             Remote("\r")}));
  EXPECT_NE(help.find("F10=Chat"), std::string::npos);
  EXPECT_EQ(Status.HelpLineShown, 0);
  EXPECT_NE(LocalScreen().RowText(25).find("HOME=Help"), std::string::npos);
}

TEST_F(SysopTest, ExitFlagKeys) {
  struct Case {
    const char* name;
    DropFileKind kind;
    std::vector<int> keys;
    std::string flag;
  } cases[] = {
      {"Alt-X on DOOR.SYS leaves the flag", DropFileKind::DoorSys, {Key::AltX}, " "},
      {"Alt-X on PCBOARD.SYS", DropFileKind::PcboardSys, {Key::AltX}, "X"},
      {"Alt-X twice", DropFileKind::PcboardSys, {Key::AltX, Key::AltX}, " "},
      {"Alt-N after Alt-X on USERS.SYS", DropFileKind::UsersSys, {Key::AltX, Key::AltN}, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallerInfo.Kind = c.kind;
    // Covers all 80 columns, so a single '#' left over would show that the key did not redraw the
    // whole line. This is checked even where the flag stays as it was.
    LocalScreen().PutText(24, 1, std::string(80, '#'), 0x07);  // gone once the line is redrawn
    Script script;
    for (int key : c.keys) script = Join({script, Press(key)});
    Line(Join({script, Remote("\r")}));
    EXPECT_EQ(CallerInfo.SysopFlag, c.flag);
    EXPECT_EQ(LocalScreen().RowText(24).find('#'), std::string::npos);
  }
}

TEST_F(SysopTest, OtherCodesDoNothing) {
  LocalScreen().PutText(10, 1, "untouched", 0x07);
  const CallerRecord caller = CallerInfo;
  // An unchanged version shows that nothing was drawn on the local screen, which comparing a few
  // rows could not.
  const std::uint64_t version = LocalScreen().Version();
  for (int code : {Key::F1, Key::F2, Key::F6, Key::End, Key::PageUp, Key::Insert, int{'a'}, Key::Enter,
                   Key::Escape, 0, 11521}) {
    // Calls the handler directly, without the line input, so that only its own effects are seen.
    SysopKey(code);
  }
  EXPECT_EQ(LocalScreen().Version(), version);
  EXPECT_EQ(DoorState.SysopTimeAdjust, 0);
  EXPECT_EQ(DoorState.ChatActive, 0);
  EXPECT_EQ(CallerInfo.SecurityLevel, caller.SecurityLevel);
  EXPECT_EQ(CallerInfo.LocalDisplay, caller.LocalDisplay);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(SysopTest, EscapeOutsideChatDoesNothing) {
  // The text goes on from "ab" to "abc": Escape neither clears the line nor adds a character to
  // it.
  Line(Join({Remote("ab"), Press(Key::Escape), Remote("c\r")}));
  EXPECT_EQ(Terminal.InputText, "abc");
}

TEST_F(SysopTest, F8ReturnsTheCallerToTheBbs) {
  EXPECT_EQ(LineUntilExit(Join({Remote("ab"), Press(Key::F8)})), 0);
  EXPECT_NE(link.sent.find("Thank you for using"), std::string::npos);
  EXPECT_NE(link.sent.find("reloads."), std::string::npos);
}

// The time given with the arrows reaches the BBS through the real DOOR.SYS writer.
TEST_F(SysopTest, GivenMinutesAreWrittenBack) {
  // Works on a copy in the scratch directory, because the end of the visit rewrites the file.
  dir.Write("DOOR.SYS", ReadWholeFile(std::string(VANTREL_SOURCE_DIR) +
                                      "/tests/fixtures/dropfiles/door52.sys"));
  CallerInfo.DropFilePath = dir / "DOOR.SYS";
  ReadDoorSys();
  const std::vector<std::string> before = ReadTextLines(dir / "DOOR.SYS");
  // Index 18 is the 19th line, which holds the minutes left; the three presses below must turn 45
  // into 60.
  ASSERT_EQ(before[18], "45");
  // Set after ReadDoorSys so that these values hold whatever the file says.
  CallerInfo.LocalMode = 0;
  CallerInfo.LocalDisplay = -1;
  // Puts the real writer back in place of the one from SetUp that writes nothing.
  SetDropWriterForTest(nullptr);

  EXPECT_EQ(LineUntilExit(Join({Press(Key::Up), Press(Key::Up), Press(Key::Up), Press(Key::F8)})),
            0);
  const std::vector<std::string> after = ReadTextLines(dir / "DOOR.SYS");
  // Has to stop the test on a mismatch, since the next line indexes the list.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[18], "60");
}

// ---- The local display ------------------------------------------------------

// With the display off the console is dark, but the local screen goes on
// following what the caller is sent; on again, the sysop sees the caller's
// screen as it is now, under a fresh status line.
TEST_F(SysopTest, F9OffDarkensTheConsoleAndKeepsTheCallersScreen) {
  PaintScreen();
  bool darkWhileOff = false;
  std::string rowWhileOff;
  // The first hook sends text while the display is off, and the second, after F9 has turned it on
  // again, must find that text on the local screen. The results of the first are kept in variables
  // and checked after the input returns.
  Line(Join({Press(Key::F9), Then([&] {
               Display("sent while the display is off", 15, 0, 0, 0, 8, 1, 0, 0, 0, 0);
               darkWhileOff = console.Dark();
               rowWhileOff = Trimmed(LocalScreen().RowText(8));
             }),
             Press(Key::F9), Then([&] {
               EXPECT_FALSE(console.Dark());
               EXPECT_NE(LocalScreen().RowText(2).find("Main menu"), std::string::npos);
               EXPECT_EQ(Trimmed(LocalScreen().RowText(8)), "sent while the display is off");
               EXPECT_NE(LocalScreen().RowText(24).find("Jane Doe"), std::string::npos);
               EXPECT_EQ(LocalScreen().Read(25, 1).Attr, 0x70);
               // The window must end at row 23 again, or scrolling door output would run into the
               // status lines.
               EXPECT_EQ(LocalScreen().WindowBottom(), 23);
             }),
             Remote("\r")}));
  EXPECT_TRUE(darkWhileOff);
  EXPECT_EQ(rowWhileOff, "sent while the display is off");
  EXPECT_EQ(CallerInfo.LocalDisplay, -1);
  EXPECT_NE(link.sent.find("sent while the display is off"), std::string::npos);
}

// ---- Chat -------------------------------------------------------------------

TEST_F(SysopTest, ChatOnBothScreensAndTheInputGoesOn) {
  PaintScreen();
  std::vector<Cell> before;
  std::unique_ptr<ReferenceTerminal> callerBefore;
  // Passed with the F10 key, so it records both screens after the typed letters and before the
  // chat clears them. The variables live in the test body because the later hooks compare against
  // them.
  auto lookBefore = [&] {
    before = DoorArea();
    callerBefore = std::make_unique<ReferenceTerminal>();
    callerBefore->Feed(link.sent);
  };
  auto lookInChat = [&] {
    // Replays everything sent since the start of the test, which gives the caller's screen as it
    // stands at this moment.
    ReferenceTerminal caller;
    caller.Feed(link.sent);
    EXPECT_EQ(Trimmed(LocalScreen().RowText(1)), "Sysop CHAT active at 10:00");
    EXPECT_EQ(Trimmed(LocalScreen().RowText(3)), "Hi there");
    EXPECT_EQ(Trimmed(LocalScreen().RowText(4)), "hello sysop");
    EXPECT_TRUE(SameCells(LocalScreen(), caller, 1, 23));
    EXPECT_EQ(DoorState.ChatActive, 1);
  };
  auto lookAtEnd = [&] {
    ReferenceTerminal caller;
    caller.Feed(link.sent);
    EXPECT_EQ(Trimmed(caller.RowText(7)), "Sysop CHAT ended at 10:07");
    EXPECT_EQ(Trimmed(LocalScreen().RowText(7)), "Sysop CHAT ended at 10:07");
  };
  auto lookAfter = [&] {
    ReferenceTerminal caller;
    caller.Feed(link.sent);
    EXPECT_TRUE(SameDoorArea(before));
    EXPECT_TRUE(SameCells(LocalScreen(), caller, 1, 23));
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(caller.RowText(r), callerBefore->RowText(r)) << "row " << r;
    // The prompt's 11 characters and the 3 typed letters fill columns 1 to 14, so the input goes
    // on at column 15 of row 12.
    EXPECT_EQ(caller.CursorRow(), 12);
    EXPECT_EQ(caller.CursorCol(), 15);
    EXPECT_EQ(LocalScreen().CursorRow(), 12);
    EXPECT_EQ(LocalScreen().CursorCol(), 15);
  };

  // The clock moves in Escape's hook, before the key is handled, so the chat ends at 10:07.
  // Enter's hook still sees the closing line, because the key that ends the pause has not been
  // returned yet. The next pass is back in the line input with the screen restored.
  Line(Join({Remote("Bob"), Press(Key::F10, lookBefore),
             Typed("Hi there\r"),       // the sysop
             Remote("hello sysop\r"),   // the caller
             Press(Key::F10),           // no second chat
             Then(lookInChat),
             Press(Key::Escape, [&] { clock.Advance(7 * 60 * 1000); }),
             Press(Key::Enter, lookAtEnd),  // the pause after the chat
             Then(lookAfter), Remote("by\r")}));

  EXPECT_EQ(Terminal.InputText, "Bobby");
  EXPECT_EQ(DoorState.ChatActive, 0);
  EXPECT_EQ(DoorState.SysopTimeAdjust, -7);
  // Shows that the script was played to its end, so each hook with its checks has run.
  EXPECT_EQ(console.next, console.script.size());
  // Counts the opening lines sent to the caller; the second F10 inside the chat must not add
  // another.
  std::size_t opened = 0;
  for (std::size_t at = link.sent.find("Sysop CHAT active"); at != std::string::npos;
       at = link.sent.find("Sysop CHAT active", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 1u);
}

TEST_F(SysopTest, ChatMinutesAreGivenBack) {
  struct Case {
    const char* name;
    LocalTime start;
    int minutes;
    int adjust;
  } cases[] = {
      {"seven minutes", {2026, 12, 22, 10, 0, 0}, 7, -7},
      {"under a minute", {2026, 12, 22, 10, 0, 10}, 0, 0},
      {"across midnight", {2026, 12, 22, 23, 58, 0}, 5, -5},
      {"from 23:59 to 00:00", {2026, 12, 22, 23, 59, 0}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    clock.Set(c.start);
    // Follows the case's own clock, so the visit starts at the moment the chat does and no other
    // minutes have passed.
    DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
    CallerInfo.TimeLimit = 3000;
    DrawStatusLine();
    Line(Join({Press(Key::F10),
               Press(Key::Escape, [&] { clock.Advance(std::int64_t{c.minutes} * 60 * 1000); }),
               Press(Key::Enter), Remote("\r")}));
    EXPECT_EQ(DoorState.SysopTimeAdjust, c.adjust);
  }
}

// The chat saves the caller's screen even while the display is off, and the
// caller gets it back as it was.
TEST_F(SysopTest, ChatWithTheDisplayOffIsShownAndGivesTheCallersScreenBack) {
  PaintScreen();
  // A full copy, taken before the display is turned off, because the live screen changes with the
  // chat.
  const ScreenModel before = LocalScreen();
  // F10 has to turn the display on for the chat, and the end of the chat has to put it back to
  // off, as the sysop had left it.
  Line(Join({Press(Key::F9), Press(Key::F10), Then([&] {
               EXPECT_EQ(CallerInfo.LocalDisplay, -1);
               EXPECT_FALSE(console.Dark());
               EXPECT_EQ(Trimmed(LocalScreen().RowText(1)), "Sysop CHAT active at 10:00");
             }),
             Press(Key::Escape), Press(Key::Enter), Then([&] {
               EXPECT_EQ(CallerInfo.LocalDisplay, 0);
               EXPECT_TRUE(console.Dark());
             }),
             Remote("\r")}));
  EXPECT_TRUE(CallerSees(before, link.sent, 1, 23));
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(LocalScreen().RowText(r), before.RowText(r)) << "row " << r;
}

TEST_F(SysopTest, ACallerWhoHangsUpInChatEndsIt) {
  // The script has no Enter from the caller: the lost carrier alone must end both the chat and the
  // line input, or this call would not return.
  Line(Join({Press(Key::F10), Then([&] { link.carrier = false; })}));
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(DoorState.ChatActive, 0);
}

// ---- Shell ------------------------------------------------------------------

class SysopShellTest : public SysopTest {
 protected:
  // The base SetUp runs first, then the shell script is written to the scratch directory. It
  // appends to its mark, so a second run would leave two lines and fail the comparison with
  // "ran\n".
  void SetUp() override {
    SysopTest::SetUp();
    // A shell the sysop leaves at once; it leaves a mark that it ran.
    dir.Write("shell", "#!/bin/sh\necho ran >> \"" + (dir / "ran") + "\"\n");
    ASSERT_EQ(chmod((dir / "shell").c_str(), 0755), 0);
    env.Set("SHELL", dir / "shell");
  }
};

TEST_F(SysopShellTest, ShellAndBackToTheInterruptedInput) {
  PaintScreen();
  std::vector<Cell> before;
  std::unique_ptr<ReferenceTerminal> callerBefore;
  std::string backRow;
  // F5's hook records the screens before the shell starts. By the next key the shell has ended and
  // the return message waits for Enter, which is when backRow is read. The last hook runs after
  // the repaint.
  Line(Join({Remote("Bob"), Press(Key::F5, [&] {
               before = DoorArea();
               callerBefore = std::make_unique<ReferenceTerminal>();
               callerBefore->Feed(link.sent);
             }),
             Press(Key::Enter, [&] {
               backRow = Trimmed(LocalScreen().RowText(3));
               // The time of the last key is renewed on return, so the time spent in the shell
               // does not count as an idle keyboard.
               EXPECT_EQ(DoorState.LastKeyTime, SecondsSinceMidnight());
             }),
             Then([&] {
               ReferenceTerminal caller;
               caller.Feed(link.sent);
               EXPECT_TRUE(SameDoorArea(before));
               EXPECT_TRUE(SameCells(LocalScreen(), caller, 1, 23));
               for (int r = 1; r <= 23; ++r) {
                 EXPECT_EQ(caller.RowText(r), callerBefore->RowText(r)) << "row " << r;
               }
               EXPECT_EQ(caller.CursorCol(), 15);
             }),
             Remote("by\r")}));

  EXPECT_EQ(console.next, console.script.size());
  EXPECT_EQ(dir.Read("ran"), "ran\n");
  EXPECT_EQ(console.suspends, 1);
  EXPECT_EQ(console.resumes, 1);
  EXPECT_EQ(console.sentAtResume, console.sentAtSuspend);  // the caller heard nothing
  EXPECT_TRUE(console.openAtResume);
  EXPECT_NE(link.sent.find("Sysop has exited to DOS ..."), std::string::npos);
  EXPECT_EQ(backRow.find("I'm back. Thanks for waiting!") != std::string::npos, true) << backRow;
  EXPECT_NE(link.sent.find("I'm back. Thanks for waiting!"), std::string::npos);
  EXPECT_EQ(Terminal.InputText, "Bobby");
}

// The shell key pressed at the "Press (ENTER)" prompt: the notice gets a row
// of its own, not the prompt's row with the prompt's tail still on it.
TEST_F(SysopShellTest, TheShellNoticeIsNotWrittenOverThePrompt) {
  CallerInfo.AnsiEnabled = -1;
  ClearScreen(0);
  console.Play(Join({Press(Key::F5), Press(Key::Enter), Press(Key::Enter)}));
  PressEnter();

  ASSERT_EQ(dir.Read("ran"), "ran\n");
  ReferenceTerminal caller;
  caller.Feed(link.sent.substr(0, console.sentAtSuspend));
  int noticeRow = 0;
  for (int r = 1; r <= 23; ++r) {
    if (caller.RowText(r).find("Sysop has exited to DOS ...") != std::string::npos) noticeRow = r;
  }
  ASSERT_NE(noticeRow, 0);
  EXPECT_EQ(Trimmed(caller.RowText(noticeRow)), "Sysop has exited to DOS ...");
}

TEST_F(SysopShellTest, FromInsideChat) {
  // The letter typed before F5 must still stand on the chat's row 3 after the shell, and the chat
  // must go on taking keys until Escape.
  Line(Join({Press(Key::F10), Typed("a"), Press(Key::F5), Press(Key::Enter),
             Then([&] { EXPECT_EQ(Trimmed(LocalScreen().RowText(3)), "a"); }), Typed("b\r"),
             Press(Key::Escape), Press(Key::Enter), Remote("\r")}));
  EXPECT_EQ(dir.Read("ran"), "ran\n");
  EXPECT_EQ(DoorState.ChatActive, 0);
}

TEST_F(SysopShellTest, WithoutAConsoleTheKeyDoesNothing) {
  NullConsole none;
  SetConsole(&none);
  LocalScreen().PutText(10, 1, "untouched", 0x07);
  const std::uint64_t version = LocalScreen().Version();
  // Called directly, since the console that plays scripts has been replaced.
  SysopShell();
  EXPECT_EQ(dir.Read("ran"), "");
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(LocalScreen().Version(), version);
}

// ---- Repaint ------------------------------------------------------------------

TEST_F(SysopTest, RedrawPrintsRunsOfEqualColours) {
  ScreenBuffer saved;
  // The low byte is the character and the high byte the colour; the shift binds tighter than the
  // |, so a grey blank is 0x0720.
  for (std::uint16_t& cell : saved) cell = ' ' | 0x07 << 8;
  saved[0] = 'A' | 0x07 << 8;
  saved[1] = 'B' | 0x1E << 8;  // yellow on blue
  saved[2] = 'C' | 0x1E << 8;
  saved[80] = 0 | 0x07 << 8;   // a NUL cell goes as a blank
  // The buffer counts from 0, so 23 * 80 = 1840 is row 24, column 1, the first cell past the 23
  // rows that are repainted.
  saved[23 * 80] = 'X' | 0x4F << 8;  // row 24 is the sysop's, never repainted
  RedrawScreen(saved);

  // Builds the bytes of one run: cursor position, colour, text and reset. As each run ends in a
  // reset, the next has to send its colour again even when it is the same.
  auto at = [](int row, int col, const char* colour, const std::string& text) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "f\x1b[" + colour + "m" +
           text + "\x1b[0m";
  };
  const std::string blanks80(80, ' ');
  std::string expected = "\x1b[1;37;40m\x1b[2J";
  expected += at(1, 1, "0;37;40", "A");  // the run before the change of colour
  expected += at(1, 2, "1;33;44", "B");  // the changed cell on its own
  expected += at(1, 3, "1;33;44", "C");  // the run of B's colours ends at the blank
  expected += at(1, 4, "0;37;40", " ");
  // Columns 1 to 4 have gone out as single cells, which leaves 80 - 4 = 76 blanks for the run from
  // column 5.
  expected += at(1, 5, "0;37;40", std::string(76, ' ')) + "\r\n";
  for (int r = 2; r <= 22; ++r) expected += at(r, 1, "0;37;40", blanks80) + "\r\n";
  expected += at(23, 1, "0;37;40", blanks80);  // no new line after the last row
  EXPECT_TRUE(SameBytes(expected, link.sent));

  EXPECT_EQ(LocalScreen().Read(1, 2).Attr, 0x1E);
  EXPECT_EQ(LocalScreen().Read(2, 1).Char, ' ');
  EXPECT_NE(LocalScreen().Read(24, 1).Char, 'X');  // the status line, drawn by the clear
}

}  // namespace
