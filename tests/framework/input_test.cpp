// Line input: editing, echo and wrap as the caller receives them, length
// limits, time-outs, the per-pass duties, carrier loss, hot keys, idleness
// across time-outs, and the wait in the operating system on a real link.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "keycodes.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"
#include "callerwatch.h"

namespace {

// A console that runs a hook each time the input reads the keyboard, which is
// once per pass of the input loop.
class PassConsole : public FakeConsole {
 public:
  // The hook runs before the key is read, so a key it pushes, or a carrier it drops, takes effect
  // in that same pass. Passes count from 1.
  int ReadKey() override {
    ++passes;
    if (onPass) onPass(passes);
    return FakeConsole::ReadKey();
  }
  std::function<void(int)> onPass;
  int passes = 0;
};

// The sysop-key handler is a plain function without an object, so what it was given is kept here
// and cleared by SetUp.
std::vector<int> handedKeys;
void RecordKey(int code) { handedKeys.push_back(code); }
// Stands in for a chat that was left with Escape: putting Esc into the input text from within the
// handler is how the running input is told to stop.
void EscapeEndsInput(int code) {
  if (code == Key::Escape) Terminal.InputText = Esc;
}

// Some tests end the door at the keyboard time-out, and that exit would otherwise write a drop
// file.
void NoWriteBack(DropFileKind) {}

// What Display sends an ANSI caller without colour for `text` at (row, col).
std::string At(int row, int col, std::string_view text) {
  // With empty text this is just the positioning and the colour reset, which is what an empty
  // prompt or a bare cursor move sends.
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "f" + std::string(text) +
         "\x1b[0m";
}

std::string Row(int row) {
  std::string text = LocalScreen().RowText(row);
  return text.erase(text.find_last_not_of(' ') + 1);
}

// The fixture gives a remote caller plenty of time on a fake clock standing at 10:00:00. Bytes
// from the caller go in through Type, keys at the local keyboard through console.PushKey, and
// onPass lets a test act at a chosen pass of the input loop.
class InputTest : public DoorTestWith<FakeLink, PassConsole> {
 protected:
  // Also called again by the tables of cases: each case starts afresh.
  void SetUp() override {
    DoorTestWith::SetUp();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.ComPort = 1;
    CallerInfo.ConnectSpeed = "19200";
    CallerInfo.LocalMode = 0;
    CallerInfo.LocalDisplay = -1;
    CallerInfo.TimeLimit = 999;
    // Minute 600 is 10:00, the moment the fake clock shows, so no time has been used yet and the
    // 999 minutes cannot run out during a test.
    CallerInfo.LogonMinute = 600;
    CallerInfo.TimeLeft = 999;
    DoorState.KeyboardTimeout = 240;
    DoorState.DoorStartMinute = 600;

    OpenLink(1, 0);
    ArmCarrierWatch();
    SetDropWriterForTest(NoWriteBack);
    handedKeys.clear();
  }

  // Both values are needed. With only one of them CheckTime still resets the quiet port after
  // about 50 seconds, and the reset's pause would disturb the measured times.
  void Local() {
    CallerInfo.LocalMode = 1;
    CallerInfo.ConnectSpeed = "LOCAL";
  }

  // A plain terminal: the caller receives exactly the typed bytes.
  static void Line(int maxLength = 0, std::int32_t timeout = 0, int autoEnter = 0, int echo = 1) {
    // Row and column 0 start the entry at the cursor's present place. The caller has no ANSI, so
    // no positioning surrounds the echo.
    GetInput(maxLength, timeout, 14, 0, autoEnter, "", 15, 0, 0, 0, echo);
  }

  // Each byte as its own pass from the caller.
  void Type(std::string_view bytes) { link.incoming += bytes; }
};

// ---- Editing and echo -----------------------------------------------------

TEST_F(InputTest, EchoAndBackspaceAsTheCallerReceivesThem) {
  // An erase is sent as back, blank, back. It goes out with echo off too, and not at all when
  // there is nothing to erase. The "\x7f" "c" literal is split because a hex escape would take the
  // c as another digit.
  struct Case {
    const char* name;
    std::string typed;
    int echo;
    std::string text, sent, shown;
  } cases[] = {
      {"echo", "ab\bc\r", 1, "ac", "ab\b \bc\r\n", "ac"},
      {"backspace on empty", "\b\b\r", 1, "", "\r\n", ""},
      {"echo off still erases", "ab\b\r", 0, "a", "\b \b\r\n", ""},
      {"echo off, empty", "\b\r", 0, "", "\r\n", ""},
      // Most terminals send DEL for their Backspace key.
      {"DEL erases like backspace", "ab\x7f" "c\r", 1, "ac", "ab\b \bc\r\n", "ac"},
      {"DEL on empty", "\x7f\r", 1, "", "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type(c.typed);
    Line(0, 0, 0, c.echo);
    EXPECT_EQ(Terminal.InputText, c.text);
    EXPECT_TRUE(SameBytes(c.sent, link.sent));
    EXPECT_EQ(Row(1), c.shown);
  }
}

TEST_F(InputTest, AnsiEchoIsPositionedAndColoured) {
  CallerInfo.AnsiEnabled = -1;
  CallerInfo.ColorEnabled = -1;
  Type("a\r");
  GetInput(0, 0, 14, 1, 0, "", 15, 0, 3, 5, 1);
  // The empty prompt is still positioned and coloured before the first key. The typed letter uses
  // colour 14 on 1, sent as 1;33;44 and stored locally as 1 x 16 + 14 = 0x1E.
  EXPECT_TRUE(SameBytes("\x1b[3;5f\x1b[1;37;40m\x1b[0m"
                        "\x1b[3;5f\x1b[1;33;44ma\x1b[0m"
                        "\r\n",
                        link.sent));
  EXPECT_EQ(LocalScreen().Read(3, 5).Char, 'a');
  EXPECT_EQ(LocalScreen().Read(3, 5).Attr, 0x1E);
}

// Each pass takes at most one byte from the caller and one local key. When both can be typed, the
// local key wins and the caller's byte is lost: "r" with 'l' gives "l". An extended local key does
// not compete, so "r" survives it.
TEST_F(InputTest, WhichBytesAreTyped) {
  struct Case {
    const char* name;
    std::string remote;
    int localKey;  // pushed for the first pass, 0 for none
    int fossil;
    std::string text;
  } cases[] = {
      {"escape, tab and high bytes ignored", "\x1b\t\x80\xff" "a\r", 0, 0, "a"},
      {"both sides in one pass: the local key", "r\r", 'l', 0, "l"},
      {"local extended key leaves the caller's", "r\r", Key::Up, 0, "r"},
      {"a high remote byte refuses the pass", "\x80\r", 'l', 0, ""},
      {"a high local key refuses the pass", "r\r", 0x80, 0, ""},
      {"FOSSIL drops the star", "a*b\r", 0, 1, "ab"},
      {"the UART keeps it", "a*b\r", 0, 0, "a*b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    DoorState.UseFossil = static_cast<std::int16_t>(c.fossil);
    Type(c.remote);
    if (c.localKey) console.PushKey(c.localKey);
    Line();
    EXPECT_EQ(Terminal.InputText, c.text);
  }
}

// A caller's terminal sends its special keys as escape sequences; none of
// their bytes is typing, while an Escape pressed alone before a letter leaves
// the letter.
TEST_F(InputTest, CallerKeySequencesAreNotTyped) {
  // Skipping must stop exactly at a sequence's end: too early and "[A" is typed, too late and the
  // following x is lost. Enter ends the line even within an unfinished sequence.
  struct Case {
    const char* name;
    std::string remote, text;
  } cases[] = {
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[Dx\r", "x"},
      {"SS3 function keys and keypad", "\x1bOP\x1bOS\x1bOAx\r", "x"},
      {"Home, End and F5 with parameters", "\x1b[1~\x1b[4~\x1b[15~\x1b[H\x1b[Fx\r", "x"},
      {"a modified arrow", "\x1b[1;5Cx\r", "x"},
      {"a late cursor-position report", "a\x1b[24;80Rb\r", "ab"},
      {"escape then a letter", "\x1bq\r", "q"},
      {"escape twice then a letter", "\x1b\x1bq\r", "q"},
      {"escape at the end of the line", "ab\x1b\r", "ab"},
      {"Enter inside a cut-off sequence", "ab\x1b[2\r", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type(c.remote);
    Line();
    EXPECT_EQ(Terminal.InputText, c.text);
    // The line must have been consumed to the last byte; remains of a sequence would turn up in
    // the next input.
    EXPECT_EQ(link.incoming, "");
  }
}

// An Escape alone is told from a sequence within a short bound, not a second.
TEST_F(InputTest, ALoneEscapeWaitsOnlyBriefly) {
  Type("\x1b");
  // The letter comes one pass after the Escape, so the input has to give up waiting for the rest
  // of a sequence by itself. Bytes already queued behind the Escape would not exercise that wait.
  console.onPass = [&](int pass) {
    if (pass == 2) Type("z\r");
  };
  const std::int64_t before = clock.SteadyMs();
  Line();
  EXPECT_EQ(Terminal.InputText, "z");
  EXPECT_LT(clock.SteadyMs() - before, 1000);
}

// Function keys as each kind of terminal sends them, in 7-bit and, for a
// caller whose terminal speaks UTF-8, 8-bit form: none is typed and the
// letter after each counts. For a code page 437 caller 0x9B is the character
// it shows (refused as any byte above 127), and inside a UTF-8 character it
// is part of that character.
TEST_F(InputTest, FunctionKeysOfEveryTerminalAreNotTyped) {
  struct Case {
    const char* name;
    bool utf8;
    std::string remote, text;
  } cases[] = {
      {"Linux console F1-F5", false, "ab\x1b[[Ac\x1b[[Bd\x1b[[Ce\x1b[[Df\x1b[[Eg\r", "abcdefg"},
      {"Linux console F1 for a UTF-8 caller", true, "ab\x1b[[Ac\r", "abc"},
      {"xterm F1-F4", false, "\x1bOPa\x1bOQb\x1bORc\x1bOSd\r", "abcd"},
      {"VT F1-F5 and F6-F12", false, "\x1b[11~a\x1b[15~b\x1b[17~c\x1b[24~d\r", "abcd"},
      {"8-bit CSI arrows", true, "ab\x9b" "Dc\x9b" "A\r", "abc"},
      {"8-bit CSI with parameters", true, "\x9b" "15~a\x9b" "1;5Cb\r", "ab"},
      {"8-bit Linux console F1", true, "\x9b[Aa\r", "a"},
      {"8-bit SS3 F1-F4", true, "\x8fPa\x8fQb\x8fRc\x8fSd\r", "abcd"},
      {"code page 437: 0x9B is a character", false, "ab\x9b" "Dc\r", "abDc"},
      {"code page 437: 0x8F is a character", false, "\x8fPa\r", "Pa"},
      {"0x9B inside a UTF-8 character", true, "a\xe2\x95\x9b" "Dc\r", "a\xbe" "Dc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    link.SetUtf8Output(c.utf8);
    Type(c.remote);
    Line();
    EXPECT_TRUE(SameBytes(c.text, Terminal.InputText));
    EXPECT_EQ(link.incoming, "");
  }
}

// A UTF-8 caller's characters arrive as two to four bytes; each is taken as
// its code page 437 byte, echoed as the caller typed it. A character that
// code page 437 lacks, a broken sequence and a stray byte are dropped, and
// the byte that broke a sequence counts on its own.
TEST_F(InputTest, Utf8CallerTypesCodePage437) {
  struct Case {
    const char* name;
    std::string remote, text;
  } cases[] = {
      {"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e\r", "Gr\x81\xe1" "e"},
      {"accents and symbols", "\xc3\xa9\xc2\xa3\xc2\xb0\xe2\x96\x91\r", "\x82\x9c\xf8\xb0"},
      {"no code page 437 form: dropped", "a\xe2\x82\xac" "b\xf0\x9f\x98\x80" "c\r", "abc"},
      {"a broken sequence: dropped, the next byte counts", "a\xc3" "b\xe2\x95" "c\r", "abc"},
      {"a stray continuation byte", "a\xbc" "b\r", "ab"},
      {"an overlong form", "a\xe0\x81\xbc" "b\xc0\xbc\r", "ab"},
      {"a lead byte after a lead byte", "\xc3\xc3\xbc\r", "\x81"},
      {"a broken sequence before Enter", "ab\xc3\r", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    link.SetUtf8Output(true);
    Type(c.remote);
    Line();
    EXPECT_TRUE(SameBytes(c.text, Terminal.InputText));
  }
  SetUp();
  link.SetUtf8Output(true);
  Type("\xc3\xbc\r");
  Line();
  EXPECT_TRUE(SameBytes("\xc3\xbc\r\n", link.sent)) << "echoed as the caller's terminal shows it";
  SetUp();
  Type("\xc3\xbc\r");
  Line();
  EXPECT_EQ(Terminal.InputText, "") << "a code page 437 caller's high bytes stay refused";
}

// Keys kept from before the input (typed during the character-set question)
// come first, sequences and characters in them included; a flush drops them.
TEST_F(InputTest, KeptKeysAnswerTheNextInput) {
  KeepCallerKeys("a\x1b[Ab");
  Type("c\r");
  Line();
  EXPECT_EQ(Terminal.InputText, "abc");
  KeepCallerKeys("\r");
  Line(1, 0, 1, 0);
  EXPECT_EQ(Terminal.InputText, "");
  EXPECT_EQ(link.incoming, "");
  KeepCallerKeys("x");
  FlushInput(1);
  Type("y\r");
  Line();
  EXPECT_EQ(Terminal.InputText, "y");
}

// With autoEnter the input ends as soon as the limit is reached and leaves "y" unread for the next
// one. Without it the limit just refuses further keys, and a backspace makes room again. The final
// new line is sent even when the echo is off.
TEST_F(InputTest, LengthLimits) {
  struct Case {
    const char* name;
    int maxLength, autoEnter, echo;
    std::string typed;
    std::string text, left, sent;
  } cases[] = {
      {"one key returns at once", 1, 1, 1, "xy", "x", "y", "x\r\n"},
      {"also without echo", 1, 1, 0, "xy", "x", "y", "\r\n"},
      {"Enter alone", 1, 1, 0, "\ry", "", "y", "\r\n"},
      {"the eleventh is refused with a bell", 10, 0, 1, "abcdefghijk\r", "abcdefghij", "",
       "abcdefghij\a\r\n"},
      {"room again after a backspace", 2, 0, 1, "abc\bd\r", "ad", "", "ab\a\b \bd\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Type(c.typed);
    Line(c.maxLength, 0, c.autoEnter, c.echo);
    EXPECT_EQ(Terminal.InputText, c.text);
    EXPECT_EQ(link.incoming, c.left);
    EXPECT_TRUE(SameBytes(c.sent, link.sent));
    EXPECT_EQ(LocalScreen().BellCount(), 0);  // the bell is the caller's alone
  }
}

TEST_F(InputTest, NoFinalNewlineSuppressesExactlyOne) {
  DoorState.NoFinalNewline = 1;
  Type("a\r");
  Line();
  EXPECT_TRUE(SameBytes("a", link.sent));
  EXPECT_EQ(DoorState.NoFinalNewline, 0);
  Type("b\r");
  Line();
  EXPECT_TRUE(SameBytes("ab\r\n", link.sent));
}

// ---- Word wrap ---------------------------------------------------------------

class WrapTest : public InputTest {
 protected:
  // With ANSI on, each echoed character is sent with its own row and column, so the stream shows
  // exactly where the wrap puts it.
  void SetUp() override {
    InputTest::SetUp();
    CallerInfo.AnsiEnabled = -1;
  }
  // The column goes up by one per character and there is no wrap here, so the text must fit on the
  // given row.
  static std::string Echoes(int row, int col, std::string_view text) {
    std::string out;
    for (char ch : text) out += At(row, col++, std::string(1, ch));
    return out;
  }
};

TEST_F(WrapTest, LastWordMovesDownAndTheTextStaysAsTyped) {
  // The 70 x's, the blank, "hello" and another blank fill columns 1 to 77, so "wo" takes 78 and
  // 79. That fills the usable row and "wo" moves down before "r" is echoed.
  const std::string typed = std::string(70, 'x') + " hello world";
  Type(typed + "\r");
  Line();
  EXPECT_EQ(Terminal.InputText, typed);
  EXPECT_EQ(Row(1), std::string(70, 'x') + " hello");
  EXPECT_EQ(Row(2), "world");

  // The wrap as the caller sees it: two blanks wipe "wo" at column 78, a new line follows, "wo" is
  // written again on row 2, and "rld" goes on from column 3.
  const std::string expected = At(1, 1, "") + Echoes(1, 1, typed.substr(0, 79)) +
                               At(1, 78, "  ") + "\r\n" + At(2, 1, "wo") +
                               Echoes(2, 3, "rld") + "\r\n";
  EXPECT_TRUE(SameBytes(expected, link.sent));
}

// With no blank there is no word to move. The x's fill columns 1 to 79 and each later character
// overwrites column 80, so "z" is left there while the text keeps all 87 characters.
TEST_F(WrapTest, WithoutABlankCharactersCollectAtColumn80) {
  const std::string typed = std::string(85, 'x') + "yz";
  Type(typed + "\r");
  Line();
  EXPECT_EQ(Terminal.InputText, typed);
  EXPECT_EQ(Row(1), std::string(79, 'x') + "z");
  EXPECT_EQ(Row(2), "");
  // The first new line in the stream is also its last two bytes, so no wrap took place before
  // Enter.
  EXPECT_EQ(link.sent.find("\r\n"), link.sent.size() - 2);
}

TEST_F(WrapTest, BackspaceAcrossAWrapReturnsToTheRowAbove) {
  // The prompt takes columns 1-2, so the entry starts at column 3.
  const std::string typed = std::string(68, 'x') + " hello wo";
  Type(typed + "\b\b\bZ\r");
  GetInput(0, 0, 14, 0, 0, "> ", 15, 0, 0, 0, 1);
  EXPECT_EQ(Terminal.InputText, std::string(68, 'x') + " helloZ");
  EXPECT_EQ(Row(1), "> " + std::string(68, 'x') + " helloZ");
  EXPECT_EQ(Row(2), "");

  // Two backspaces erase "wo" on row 2. The third finds that row empty, moves to column 78 of row
  // 1 and erases the blank in column 77, where Z is then echoed.
  const std::string tail = At(2, 1, "wo") + "\b \b\b \b" + At(1, 78, "") + "\b \b" +
                           At(1, 77, "Z") + "\r\n";
  // Without this a short stream would make the unsigned subtraction below wrap around, and substr
  // would throw instead of showing a useful failure.
  ASSERT_GE(link.sent.size(), tail.size());
  EXPECT_TRUE(SameBytes(tail, link.sent.substr(link.sent.size() - tail.size())));
}

TEST_F(WrapTest, AfterTwentyRowsTheEntryStopsWrapping) {
  std::string typed;
  for (int n = 0; n < 200; ++n) typed += "abcdefghi ";
  typed += "end";
  Type(typed + "\r");
  Line();
  EXPECT_EQ(Terminal.InputText, typed);
  // 20 wraps and the closing new line; the rest of the entry stayed on row 21.
  std::size_t newLines = 0;
  for (std::size_t at = link.sent.find("\r\n"); at != std::string::npos;
       at = link.sent.find("\r\n", at + 2)) {
    ++newLines;
  }
  // The limit concerns the layout alone: the 2003 typed characters stay complete in the text,
  // while the rest of the entry no longer moves down.
  EXPECT_EQ(newLines, 21u);
  EXPECT_EQ(Terminal.CursorRow, 22);
  // The last character typed, a "d", stands in column 80. A blank there would be trimmed by Row
  // and give a shorter length.
  EXPECT_EQ(Row(21).size(), 80u);
}

// ---- Time-outs and the per-pass duties ---------------------------------------

TEST_F(InputTest, TimeoutCountsFromTheStartOfTheCall) {
  // The sign makes no difference: 60 and -60 both give up after 61 seconds, since the limit has to
  // be exceeded, not just reached. The text "-1" is how the caller of GetInput learns of it.
  for (std::int32_t timeout : {60, -60}) {
    SCOPED_TRACE(timeout);
    SetUp();
    Local();
    const std::int32_t start = SecondsSinceMidnight();
    Line(0, timeout);
    EXPECT_EQ(Terminal.InputText, "-1");
    EXPECT_EQ(SecondsSinceMidnight() - start, 61);
  }
}

// Keys do not extend the limit. At 10 seconds a pass, 180 is exceeded at the 19th, and the input
// ends without the new line that Enter would bring.
TEST_F(InputTest, TypingWithoutEnterStillTimesOut) {
  // A key every 10 seconds for over three minutes, never Enter.
  console.onPass = [this](int) {
    clock.Advance(10000);
    link.incoming += "a";
  };
  Line(0, 180);
  EXPECT_EQ(Terminal.InputText, "-1");
  EXPECT_GE(link.sent.size(), 18u);
  EXPECT_EQ(link.sent.find("\r\n"), std::string::npos);
}

TEST_F(InputTest, StatusLineRefreshedOncePerThirtySecondMark) {
  Local();
  std::vector<std::int32_t> refreshedAt;
  // -1 is a value no real minute has. A refresh overwrites it, so the hook at the next pass can
  // tell that one took place.
  Status.NowMinute = -1;
  // The hook looks first and then puts -1 back, so each refresh is counted once. 36000 is 10:00 in
  // seconds, which turns the times into seconds since the start.
  console.onPass = [&](int) {
    if (Status.NowMinute != -1) refreshedAt.push_back(SecondsSinceMidnight() - 36000);
    Status.NowMinute = -1;
  };
  Line(0, 65);
  EXPECT_EQ(refreshedAt, (std::vector<std::int32_t>{0, 30, 60}));
}

TEST_F(InputTest, IdleInputWaitsInTheSystemOncePerSecond) {
  Local();
  Line(0, 60);
  // The first seconds find where the clock's second begins; then one wait each.
  EXPECT_GE(clock.WaitCalls(), 61);
  EXPECT_LE(clock.WaitCalls(), 61 + 12);
}

TEST_F(InputTest, InputWaitingMeansNoWait) {
  Type("abc\r");
  console.PushKey('d');
  Line();
  EXPECT_EQ(clock.WaitCalls(), 0);
  // 'd' and the caller's "a" meet in the first pass and the local key wins, so "a" is lost and
  // "dbc" remains.
  EXPECT_EQ(Terminal.InputText, "dbc");
}

TEST_F(InputTest, IdleWaitEndsJustAfterTheSecondBegins) {
  Local();
  clock.Advance(370);  // 10:00:00.370; 10:00:31 begins 30630 ms later
  const std::int64_t begin = clock.SteadyMs();
  Line(0, 30);
  // Time is counted in whole clock seconds, so a limit of 30 is exceeded when the clock reaches
  // :31. That is 31000 - 370 = 30630 ms away, and the wait may overshoot by no more than 3 ms.
  EXPECT_EQ(Terminal.InputText, "-1");
  EXPECT_GE(clock.SteadyMs() - begin, 30630);
  EXPECT_LE(clock.SteadyMs() - begin, 30633);
}

// ---- Carrier -------------------------------------------------------------------

TEST_F(InputTest, CarrierLossReturnsWithinOnePass) {
  // "a" and "b" take the first two passes. The carrier goes at the start of the third, which must
  // then be the last.
  console.onPass = [this](int pass) {
    if (pass == 3) link.carrier = false;
  };
  Type("ab");
  Line();
  EXPECT_EQ(console.passes, 3);
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(Terminal.InputText, "ab");
  EXPECT_TRUE(SameBytes("ab", link.sent));  // no new line, no message
}

// Separates the link's event from the state of the line. When armed, the event alone ends the
// call, before the waiting "a" is taken. When disarmed, it is left pending and the input runs
// normally.
TEST_F(InputTest, ArmedNotificationIsTakenAtTheNextPass) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    SetUp();
    if (!armed) DisarmCarrierWatch();
    link.carrier = false;
    // Polling while the carrier is down makes the link raise its event, so this has to come before
    // the carrier is put back.
    link.InputWaiting();  // the link notices and raises its event
    link.carrier = true;  // the check of the line itself would find nothing
    Type("a\r");
    Line();
    EXPECT_EQ(DoorState.CarrierDropped, armed ? 1 : 0);
    EXPECT_EQ(link.CarrierEventPending(), !armed);
    EXPECT_EQ(Terminal.InputText, armed ? "" : "a");
  }
}

// ---- Local keys ------------------------------------------------------------------

TEST_F(InputTest, LocalKeysGoToTheHotKeys) {
  SetSysopKeyHandler(RecordKey);
  console.PushKey(Key::Up);
  console.PushKey('a');
  console.PushKey(Key::Backspace);
  console.PushKey('\r');
  Type("r");
  Line();
  EXPECT_EQ(handedKeys, (std::vector<int>{Key::Up, 'a', Key::Backspace}));
  EXPECT_EQ(LastKeyCode, Key::Backspace);
  EXPECT_EQ(Terminal.InputText, "r");
}

TEST_F(InputTest, ChatEscapeEndsTheInputAtOnce) {
  SetSysopKeyHandler(EscapeEndsInput);
  Type("ab");
  console.onPass = [this](int pass) {
    if (pass == 3) console.PushKey(Key::Escape);
  };
  // What was typed before is replaced by Esc, and the line is left without a new line, so the code
  // that asked can tell an abandoned input from a finished one.
  Line();
  EXPECT_EQ(Terminal.InputText, Esc);
  EXPECT_TRUE(SameBytes("ab", link.sent));
}

TEST(KeyCode, OneAndTwoByteKeys) {
  EXPECT_EQ(KeyCode("a"), 97);
  // A two-byte key is worth its second byte times 256: 'H' is 72, and 72 x 256 = 18432. The length
  // is given because the string would otherwise end at its leading zero.
  EXPECT_EQ(KeyCode(std::string("\0H", 2)), 18432);
  EXPECT_EQ(LastKeyCode, 18432);
  // A byte above 127 must count as unsigned: 255, not -1.
  EXPECT_EQ(KeyCode("\xff"), 255);
  EXPECT_EQ(KeyCode(""), 0);
}

// 1 empties the caller's side and 2 the local keyboard. 0 and 3 both empty the two of them.
TEST_F(InputTest, FlushInputChoosesTheSide) {
  struct Case {
    int which;
    bool serialLeft, keysLeft;
  } cases[] = {{1, false, true}, {2, true, false}, {0, false, false}, {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    SetUp();
    Type("abc");
    console.PushKey('x');
    FlushInput(c.which);
    EXPECT_EQ(!link.incoming.empty(), c.serialLeft);
    EXPECT_EQ(!console.keys.empty(), c.keysLeft);
  }
}

// ---- Idleness across input time-outs ------------------------------------------------

TEST_F(InputTest, ForgottenMenuEndsAtTheKeyboardTimeout) {
  const std::int32_t start = SecondsSinceMidnight();
  int inputs = 0;
  try {
    // Retries the way a menu does. The first input gives up after 181 seconds, but idleness goes
    // on counting, so the second is cut short once 240 seconds are exceeded. The bound of 10 keeps
    // the test from looping forever if that does not happen.
    do {
      ++inputs;
      GetInput(1, 180, 15, 0, 1, "", 15, 0, 21, 76, 0);
    } while (Terminal.InputText == "-1" && inputs < 10);
    FAIL() << "the menu input returned " << Terminal.InputText;
  } catch (const ProcessExit&) {
  }
  EXPECT_EQ(inputs, 2);
  // More than 240 idle seconds, then the 3-second pause.
  EXPECT_GE(SecondsSinceMidnight() - start, 241 + 2);
  EXPECT_LE(SecondsSinceMidnight() - start, 241 + 3);
  EXPECT_NE(link.sent.find("Keyboard timeout after 4.0 minutes . . .\a"), std::string::npos);
}

// A time-out is not activity, so repeated inputs add up to one idle stretch. After a real key or
// NoteActivity, the next input starts its count at its own beginning, not at the moment of the
// key.
TEST_F(InputTest, WhatStartsTheIdleCountAfresh) {
  struct Case {
    const char* name;
    std::function<void()> between;
    bool fresh;
  } cases[] = {
      {"another time-out keeps it", [] {}, false},
      {"a screen file or transfer", [] { NoteActivity(); }, true},
      {"a caller's key", [this] { Type("x"); Line(1, 0, 1, 0); }, true},
      {"a sysop's key", [this] { console.PushKey('x'); Line(1, 0, 1, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Line(0, 5);
    ASSERT_EQ(Terminal.InputText, "-1");
    const std::int32_t lastKey = DoorState.LastKeyTime;
    c.between();
    // Moves the clock away from the remembered time, so that a kept count and a fresh one cannot
    // be the same number.
    clock.Advance(7000);
    std::int32_t seenAtStart = 0;
    console.onPass = [&](int) {
      // Samples the first pass alone, before later passes can change the value; 0 means not
      // sampled yet.
      if (seenAtStart == 0) seenAtStart = DoorState.LastKeyTime;
    };
    const std::int32_t now = SecondsSinceMidnight();
    Line(0, 1);
    EXPECT_EQ(seenAtStart, c.fresh ? now : lastKey);
  }
}

// ---- A real connection ------------------------------------------------------------

class SystemLinkInput : public DoorVisitTest {
 protected:
  void SetUp() override {
    DoorVisitTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    link = MakeSystemLink(fds[0], fds[0]);
    int io = 0;
    link->Open(1, io, 0, 0, 0, 3, 1);
    // Open changes its second argument: driver 1 on a usable descriptor answers with the FOSSIL
    // signature.
    ASSERT_EQ(io, FossilSignature);
    SetLink(link.get());
    LocalScreen() = ScreenModel();  // the whole screen is the window
    CallerInfo.ConnectSpeed = "19200";
    CallerInfo.TimeLimit = 999;
    CallerInfo.TimeLeft = 999;
    // The start times come from the current time of day, not a fixed minute, so the caller has
    // just logged on whenever the test is run.
    CallerInfo.LogonMinute = static_cast<std::int16_t>(MinuteOfDay());
    DoorState.UseFossil = 1;
    DoorState.KeyboardTimeout = 240;
    DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
  }
  // The link goes after the base class has finished and before its descriptor is closed, so
  // neither is left using something already gone.
  void TearDown() override {
    DoorVisitTest::TearDown();
    link.reset();
    close(fds[0]);
    close(fds[1]);
  }

  static double CpuSeconds() {
    rusage use{};
    // Counts the calling thread alone, user and system time together, so other threads of the test
    // program do not blur the figure.
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  }

  int fds[2] = {-1, -1};
  std::unique_ptr<SerialLink> link;
};

TEST_F(SystemLinkInput, IdlePromptUsesAlmostNoProcessor) {
  const double cpu = CpuSeconds();
  const auto wall = std::chrono::steady_clock::now();
  GetInput(0, 2, 15, 0, 0, "", 15, 0, 0, 0, 1);
  EXPECT_EQ(Terminal.InputText, "-1");
  EXPECT_GE(std::chrono::steady_clock::now() - wall, std::chrono::seconds(2));
  // The two seconds must be spent asleep. A loop that kept polling would use close to two seconds
  // of processor time.
  EXPECT_LT(CpuSeconds() - cpu, 0.1);
}

TEST_F(SystemLinkInput, KeyFromThePeerWakesTheWaitAndIsEchoed) {
  std::thread peer([this] {
    // The delay lets the input go to sleep first, so the bytes have to wake it and are not simply
    // found waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(fds[1], "x\r", 2), 2);
  });
  const auto wall = std::chrono::steady_clock::now();
  GetInput(0, 10, 15, 0, 0, "", 15, 0, 0, 0, 1);
  // Joined before the checks that can leave the test early: destroying a thread that was not
  // joined ends the whole program.
  peer.join();
  // The input's own limit is 10 seconds, so returning within 2 shows that the key woke it.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(2));
  EXPECT_EQ(Terminal.InputText, "x");
  char buf[16];
  // Does not block, so a missing echo fails the test instead of hanging it. The echo and the new
  // line were sent before GetInput returned, so one read gets both.
  ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(SameBytes("x\r\n", std::string(buf, static_cast<std::size_t>(n))));
}

}  // namespace
