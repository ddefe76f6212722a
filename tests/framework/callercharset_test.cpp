// Whether the caller's terminal shows UTF-8: the switches, the cursor question
// after the terminal probe and its clean-up, and the output that follows.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "callercharset.h"
#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "screenmodel.h"
#include "testsupport.h"
#include "startup.h"

namespace {

// Checks how the door settles whether the caller's terminal shows UTF-8, and what Display then
// sends. The question asks for the cursor position, goes to column 1, sends the bytes C2 A0 and
// asks again. Read as UTF-8 they are one character and leave the cursor in column 2; in code page
// 437 they are two and leave it in column 3. DoorState holds the switch that can force the answer,
// and the link keeps the result that later output follows.
const std::string Question = "\x1b[6n\r\xC2\xA0\x1b[6n";

// A terminal that answers the two cursor questions with the given reports,
// `delayMs` after the question; or, with `flood`, a caller who sends "a" for
// ever, one byte each millisecond.
class ReportingLink : public LateAnswerLink {
 public:
  ReportingLink() : LateAnswerLink('a') {}
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    if (bytes != Question) return;
    if (delayMs <= 0) {
      incoming += answers;
    } else {
      ArriveLater(answers, delayMs);
    }
  }
  std::string answers;
  std::int64_t delayMs = 0;
};

class CallerCharsetTest : public DoorTestWith<ReportingLink> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    CallerInfo.LocalMode = 0;
    CallerInfo.AnsiEnabled = -1;
    OpenLink();
  }

  // For a prompt after the question: time enough left, no time-out.
  static void ReadyForInput() {
    CallerInfo.TimeLimit = 999;
    CallerInfo.TimeLeft = 999;
    DoorState.KeyboardTimeout = 240;
  }
};

TEST_F(CallerCharsetTest, CursorReportsTellUtf8FromCodePage437) {
  struct Case {
    const char* name;
    CharsetSwitch sw;
    int ansi;
    std::string answers;
    bool utf8;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{
           {"UTF-8: one column", CharsetSwitch::Ask, -1, "\x1b[5;10R\x1b[5;2R", true,
            Question + "\r \x1b[5;10H"},
           {"code page 437: two columns", CharsetSwitch::Ask, -1, "\x1b[5;10R\x1b[5;3R", false,
            Question + "\r  \x1b[5;10H"},
           {"keys typed meanwhile are no answer", CharsetSwitch::Ask, -1,
            "x\x1b[12;1Ry\x1b[12;2R", true, Question + "\r \x1b[12;1H"},
           {"no answer: code page 437", CharsetSwitch::Ask, -1, "", false, Question + "\r  \r"},
           {"one answer only", CharsetSwitch::Ask, -1, "\x1b[3;4R", false,
            Question + "\r  \x1b[3;4H"},
           {"the fixed answer of a simple terminal", CharsetSwitch::Ask, -1, "\x1b[1;1R\x1b[1;1R",
            false, Question + "\r  \x1b[1;1H"},
           {"not ANSI: not asked", CharsetSwitch::Ask, 0, "", false, ""},
           {"/UTF8: not asked", CharsetSwitch::Utf8, -1, "", true, ""},
           {"/CP437: not asked", CharsetSwitch::Cp437, -1, "\x1b[5;10R\x1b[5;2R", false, ""},
       }) {
    SCOPED_TRACE(c.name);
    link.sent.clear();
    link.incoming.clear();
    link.answers = c.answers;
    link.SetUtf8Output(!c.utf8);
    DoorState.CallerCharset = c.sw;
    CallerInfo.AnsiEnabled = static_cast<std::int16_t>(c.ansi);
    DetectCallerCharset();
    EXPECT_EQ(link.Utf8Output(), c.utf8);
    EXPECT_TRUE(SameBytes(c.sent, link.sent));
    EXPECT_EQ(link.InputWaiting(), 0) << "the answers are taken";
  }
}

// What the caller types while the question waits is kept for the prompt
// that follows, in order, also what comes after the answers; the answers
// themselves are not.
TEST_F(CallerCharsetTest, KeysTypedDuringTheQuestionReachTheNextPrompt) {
  ReadyForInput();
  for (const auto& [name, answers, typed] : std::vector<std::tuple<const char*, std::string, std::string>>{
           {"Enter between the answers", "\x1b[12;1R\r\x1b[12;2R", ""},
           {"keys around the answers", "a\x1b[12;1Rb\x1b[12;2Rc\r", "abc"},
           {"an arrow key among them", "\x1b[A\x1b[12;1Rx\x1b[12;2R\r", "x"},
           {"no answer at all", "xy\r", "xy"},
       }) {
    SCOPED_TRACE(name);
    link.sent.clear();
    link.incoming.clear();
    link.answers = answers;
    DetectCallerCharset();
    GetInput(0, 0, 15, 0, 0, "", 15, 0, 0, 0, 0);
    EXPECT_EQ(Terminal.InputText, typed);
    EXPECT_EQ(link.incoming, "");
  }
}

// A terminal that did not answer the terminal probe is not asked; one on a
// slow line gets twice the round trip the probe measured, never less than
// 2 seconds.
TEST_F(CallerCharsetTest, WaitsInProportionToTheMeasuredRoundTrip) {
  struct Case {
    const char* name;
    std::int32_t measuredMs;
    std::int64_t delayMs;
    bool asked, utf8;
    std::int64_t tookMs;
  };
  for (const Case& c : std::vector<Case>{
           {"fast line, quick answer", 40, 40, true, true, 40},
           {"fast line, answer after 1.9 s", 40, 1900, true, true, 1900},
           {"fast line, answer after 2.5 s: too late", 40, 2500, true, false, 2000},
           {"slow line, answer after 3 s", 3000, 3000, true, true, 3000},
           {"slow line, answer after 5 s", 2600, 5000, true, true, 5000},
           {"slow line, no answer", 3000, -1, true, false, 6000},
           {"the probe got no answer: not asked", -1, 40, false, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    link.sent.clear();
    link.incoming.clear();
    link.answers = c.delayMs < 0 ? "" : "\x1b[5;10R\x1b[5;2R";
    link.delayMs = c.delayMs;
    DoorState.CursorAnswerMs = c.measuredMs;
    const std::int64_t start = clock.SteadyMs();
    DetectCallerCharset();
    EXPECT_EQ(link.Utf8Output(), c.utf8);
    EXPECT_EQ(link.sent.rfind(Question, 0) == 0, c.asked);
    EXPECT_GE(clock.SteadyMs() - start, c.tookMs);
    EXPECT_LE(clock.SteadyMs() - start, c.tookMs + 1000);
  }
}

// On a line slower than the probe's first waits, the probe sent a second
// request whose report may come in front of the question's two: the last two
// reports are the question's.
TEST_F(CallerCharsetTest, AReportTheProbeAskedForIsNoAnswer) {
  struct Case {
    const char* name;
    std::string answers;
    bool utf8;
    std::int64_t tookMs;
  };
  for (const Case& c : std::vector<Case>{
           {"the probe's report first: UTF-8", "\x1b[5;10R\x1b[5;10R\x1b[5;2R", true, 0},
           {"the probe's report first: code page 437", "\x1b[5;10R\x1b[5;10R\x1b[5;3R", false, 0},
           {"it never came: the two at the deadline", "\x1b[5;10R\x1b[5;2R", true, 6000},
       }) {
    SCOPED_TRACE(c.name);
    link.sent.clear();
    link.incoming.clear();
    link.answers = c.answers;
    DoorState.CursorAnswerMs = 3000;
    DoorState.CursorReportsDue = 1;
    const std::int64_t start = clock.SteadyMs();
    DetectCallerCharset();
    EXPECT_EQ(link.Utf8Output(), c.utf8);
    EXPECT_EQ(clock.SteadyMs() - start, c.tookMs);
    EXPECT_TRUE(SameBytes(Question + (c.utf8 ? "\r " : "\r  ") + "\x1b[5;10H", link.sent));
  }
}

// A caller who floods the line while the question waits: the question ends
// by its deadline and only a few of the bytes are kept.
TEST_F(CallerCharsetTest, AFloodEndsByTheDeadlineAndIsNotKept) {
  ReadyForInput();
  link.flood = true;
  const std::int64_t start = clock.SteadyMs();
  DetectCallerCharset();
  EXPECT_LE(clock.SteadyMs() - start, 2100);
  EXPECT_FALSE(link.Utf8Output());
  link.flood = false;
  link.incoming = "\r";
  GetInput(0, 0, 15, 0, 0, "", 15, 0, 0, 0, 0);
  EXPECT_LE(Terminal.InputText.size(), 32u);
  EXPECT_EQ(Terminal.InputText.find_first_not_of('a'), std::string::npos);
}

TEST_F(CallerCharsetTest, LocalRunAsksNothing) {
  CallerInfo.LocalMode = 1;
  DetectCallerCharset();
  EXPECT_FALSE(link.Utf8Output());
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(CallerCharsetTest, Utf8CallerGetsUtf8WhileTheLocalScreenKeepsCodePage437) {
  link.SetUtf8Output(true);
  // With colour and ANSI off no escape sequences are sent, so the bytes can be compared exactly.
  CallerInfo.ColorEnabled = 0;
  CallerInfo.AnsiEnabled = 0;
  CallerInfo.LocalDisplay = -1;
  Display("\xC9\xCD\xBB \xB0\xDB A", 7, 0, 0, 0, 2, 1, 0, 0, 0, 0);
  EXPECT_TRUE(SameBytes("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x91\xE2\x96\x88 A", link.sent));
  EXPECT_EQ(LocalScreen().Read(2, 1).Char, 0xC9);
  EXPECT_EQ(LocalScreen().Read(2, 6).Char, 0xDB);
  link.sent.clear();
  link.SetUtf8Output(false);
  Display("\xC9", 7, 0, 0, 0, 2, 1, 0, 0, 0, 0);
  EXPECT_TRUE(SameBytes("\xC9", link.sent)) << "a code page 437 caller gets the bytes as they are";
}

class CharsetSwitchTest : public DoorTestWith<> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    ReadyForStartUp();
  }
};

TEST_F(CharsetSwitchTest, WholeWordSwitchesForceTheCharacterSet) {
  const struct {
    const char* tail;
    CharsetSwitch sw;
  } cases[] = {
      {"DOOR.CFG LOCAL", CharsetSwitch::Ask},       {"DOOR.CFG LOCAL /UTF8", CharsetSwitch::Utf8},
      {"door.cfg /utf8 local", CharsetSwitch::Utf8}, {"DOOR.CFG LOCAL /CP437", CharsetSwitch::Cp437},
      {"DOOR.CFG LOCAL /UTF8X", CharsetSwitch::Ask}, {"DOOR.CFG LOCAL X/CP437", CharsetSwitch::Ask},
      {"DOOR.CFG /FD/UTF8 LOCAL", CharsetSwitch::Ask},
  };
  // A switch counts in either case but only as a word between blanks, so /FD/UTF8 sets nothing.
  // DoorState is not reset here: the Ask cases after /CP437 also show that a run does not keep the
  // switch of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    SetCommandLineTail(c.tail);
    RunToEnd(StartDoor);
    EXPECT_EQ(DoorState.CallerCharset, c.sw);
  }
}

}  // namespace
