// The Press-Enter pause: its two forms on the caller's terminal and the local
// screen, the keys that end it and the ones that do not, and carrier loss.
#include "prompts.h"

#include <ostream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "exitdoor.h"

namespace {

// What the sysop key handler was given, and row 23 of the local screen at
// that moment (the prompt, while the door waits).
std::vector<int> sysopKeys;
std::string row23WhileWaiting;
Cell enterWhileWaiting, pressWhileWaiting;
FakeLink* dropOnSysopKey = nullptr;

void RecordSysopKey(int code) {
  sysopKeys.push_back(code);
  row23WhileWaiting = LocalScreen().RowText(23);
  enterWhileWaiting = LocalScreen().Read(23, 34);
  pressWhileWaiting = LocalScreen().Read(23, 27);
  if (dropOnSysopKey) dropOnSysopKey->carrier = false;
}

void NoWriteBack(DropFileKind) {}

// The caller's cursor placed on (23,1) with the colour of an empty Display.
const std::string At23 = "\x1b[23;1f\x1b[0;30;40m\x1b[0m";
// ClrEol(23, 1, 0) as the caller receives it.
const std::string Clear23 = At23 + "\x1b[1;37;40m\x1b[0K" + At23;
// The prompt in light red, ENTER in blinking white (bold kept by the first
// copy of the sequence), centred on row 23.
const std::string AnsiPrompt =
    "\x1b[23;26f\x1b[1;31;40m Press (\x1b[0m\x1b[1;37;40m\x1b[5;37;40mENTER\x1b[0m"
    "\x1b[1;31;40m) to Continue \x1b[0m";
// The line input's empty prompt in light cyan at the end of the prompt.
const std::string InputPrompt = "\x1b[23;53f\x1b[1;36;40m\x1b[0m";
const std::string PlainPrompt = std::string(27, ' ') + " Press (ENTER) to Continue ";

class PressEnterTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AnsiColourCaller();
    CallerInfo.ConnectSpeed = "38400";
    CallerInfo.TimeLimit = 60;
    CallerInfo.TimeLeft = 60;
    DoorState.KeyboardTimeout = 300;
    DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
    LocalScreen().PutText(5, 1, "earlier text", 0x07);
    LocalScreen().PutText(23, 1, std::string(80, 'x'), 0x07);
    OpenLink();
    SetSysopKeyHandler(&RecordSysopKey);
    SetDropWriterForTest(&NoWriteBack);
    sysopKeys.clear();
    row23WhileWaiting.clear();
    dropOnSysopKey = nullptr;
  }
};

// ---- The two forms --------------------------------------------------------

struct Form {
  const char* name;
  int ansi;
  int row, col;         // output position before the prompt
  std::string sent;     // everything the caller receives, the key pressed being "a"
  int endRow, endCol;   // output position afterwards
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class PressEnterFormTest : public PressEnterTest, public ::testing::WithParamInterface<Form> {};

TEST_P(PressEnterFormTest, SendsThePromptAndWaitsForOneKey) {
  const Form& f = GetParam();
  CallerInfo.AnsiEnabled = static_cast<std::int16_t>(f.ansi);
  Terminal.CursorRow = static_cast<std::int16_t>(f.row);
  Terminal.CursorCol = static_cast<std::int16_t>(f.col);
  link.incoming = "a";

  PressEnter();

  EXPECT_TRUE(SameBytes(f.sent, link.sent));
  EXPECT_EQ(Terminal.CursorRow, f.endRow);
  EXPECT_EQ(Terminal.CursorCol, f.endCol);
  EXPECT_EQ(link.incoming, "");
  EXPECT_EQ(DoorState.NoFinalNewline, 0);  // used up by the input
  EXPECT_EQ(DoorState.CarrierDropped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PressEnterFormTest,
    ::testing::Values(
        Form{"AnsiMidScreen", -1, 5, 12, Clear23 + AnsiPrompt + InputPrompt + Clear23, 5, 12},
        // At the bottom the new line scrolls first (CR LF, and one more as
        // the row is already the last), then the prompt still goes on row 23.
        Form{"AnsiOnRow23", -1, 23, 40,
             "\r\n\r\n" + Clear23 + AnsiPrompt + InputPrompt + Clear23, 23, 1},
        Form{"PlainMidScreen", 0, 5, 12, "\r\n" + PlainPrompt, 6, 55},
        Form{"PlainOnRow23", 0, 23, 40, "\r\n\r\n" + PlainPrompt, 23, 55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PressEnterTest, AnsiPromptIsOnRow23WhileWaitingAndGoneAfterwards) {
  Terminal.CursorRow = 5;
  Terminal.CursorCol = 13;
  console.PushKey(18432);  // Up: shows us the screen from inside the wait
  console.PushKey('a');

  PressEnter();

  EXPECT_EQ(row23WhileWaiting,
            std::string(25, ' ') + " Press (ENTER) to Continue " + std::string(28, ' '));
  EXPECT_EQ(enterWhileWaiting, (Cell{'E', 0x8F}));  // blinking white
  EXPECT_EQ(pressWhileWaiting, (Cell{'P', 0x0C}));  // light red
  EXPECT_EQ(LocalScreen().RowText(23), std::string(80, ' '));
  EXPECT_EQ(LocalScreen().RowText(5).substr(0, 12), "earlier text");
}

// A local visit with ANSI on: nothing moves the output position to row 23
// before the prompt, which still goes there.
TEST_F(PressEnterTest, LocalVisitShowsTheAnsiPromptOnRow23) {
  CallerInfo.LocalMode = 1;
  Terminal.CursorRow = 5;
  Terminal.CursorCol = 12;
  console.PushKey(18432);
  console.PushKey(13);

  PressEnter();

  EXPECT_EQ(row23WhileWaiting.substr(25, 27), " Press (ENTER) to Continue ");
  EXPECT_EQ(LocalScreen().RowText(23), std::string(80, ' '));
  EXPECT_EQ(Terminal.CursorRow, 5);
  EXPECT_EQ(Terminal.CursorCol, 12);
  EXPECT_EQ(link.sent, "");
}

TEST_F(PressEnterTest, PlainPromptStaysOnTheScreen) {
  CallerInfo.AnsiEnabled = 0;
  Terminal.CursorRow = 5;
  link.incoming = "\r";

  PressEnter();

  EXPECT_EQ(LocalScreen().RowText(6).substr(0, 54), PlainPrompt);
}

// ---- Keys -----------------------------------------------------------------

struct Key {
  const char* name;
  bool local;
  int code;
};

void PrintTo(const Key& k, std::ostream* os) { *os << k.name; }

class PressEnterKeyTest : public PressEnterTest, public ::testing::WithParamInterface<Key> {};

TEST_P(PressEnterKeyTest, EndsTheWait) {
  const Key& k = GetParam();
  if (k.local) {
    console.PushKey(k.code);
  } else {
    link.incoming = std::string(1, static_cast<char>(k.code));
  }

  PressEnter();

  EXPECT_TRUE(console.keys.empty());
  EXPECT_EQ(link.incoming, "");
  EXPECT_EQ(DoorState.CarrierDropped, 0);
  // The key is not shown: nothing but the second ClrEol follows the wait.
  EXPECT_TRUE(SameBytes(Clear23 + AnsiPrompt + InputPrompt + Clear23, link.sent));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PressEnterKeyTest,
    ::testing::Values(Key{"CallerLetter", false, 'a'}, Key{"CallerDigit", false, '7'},
                      Key{"CallerPunctuation", false, '?'}, Key{"CallerEnter", false, 13},
                      Key{"SysopLetter", true, 'Z'}, Key{"SysopEnter", true, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// Arrow and function keys belong to the sysop's hot keys; the prompt goes on
// waiting until a real key comes.
TEST_F(PressEnterTest, SysopArrowAndFunctionKeysDoNotEndTheWait) {
  for (int code : {18432, 20480, 19200, 15104, 17408}) console.PushKey(code);  // Up Down Left F1 F10
  console.PushKey('a');

  PressEnter();

  EXPECT_EQ(sysopKeys, (std::vector<int>{18432, 20480, 19200, 15104, 17408}));
  EXPECT_TRUE(console.keys.empty());  // the letter ended it
}

TEST_F(PressEnterTest, CarrierLossWhileWaitingEndsTheWait) {
  dropOnSysopKey = &link;
  console.PushKey(15104);  // the sysop presses F1 and the caller hangs up meanwhile
  console.PushKey('a');    // never needed

  PressEnter();

  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_EQ(console.keys.size(), 1u);
  // The prompt is taken off the local screen even though the caller is gone.
  EXPECT_EQ(LocalScreen().RowText(23), std::string(80, ' '));
  EXPECT_EQ(link.sent, Clear23 + AnsiPrompt + InputPrompt);
}

TEST_F(PressEnterTest, CarrierAlreadyLostReturnsAtOnce) {
  link.carrier = false;
  const std::int64_t start = clock.SteadyMs();

  PressEnter();

  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_LT(clock.SteadyMs() - start, 1000);
}

}  // namespace
