// Whether the caller's terminal shows UTF-8: the switches, the cursor question
// after the terminal probe and its clean-up, and the output that follows.
#include <string>
#include <vector>

#include "callercharset.h"
#include "callerinfo.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "testsupport.h"
#include "trelis.h"

namespace {

// Checks how the door settles whether the caller's terminal shows UTF-8, and what Display then
// sends. The question asks for the cursor position, goes to column 1, sends the bytes C2 A0 and
// asks again. Read as UTF-8 they are one character and leave the cursor in column 2; in code page
// 437 they are two and leave it in column 3. DoorState holds the switch that can force the answer,
// and the link keeps the result that later output follows.
const std::string Question = "\x1b[6n\r\xC2\xA0\x1b[6n";

// A terminal that answers the two cursor questions with the given reports.
class ReportingLink : public FakeLink {
 public:
  // Answers only when the whole question arrives in one Send, and the reports then wait as input.
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    if (bytes == Question) incoming += answers;
  }
  std::string answers;
};

class CallerCharsetTest : public DoorTestWith<ReportingLink> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    CallerInfo.LocalMode = 0;
    CallerInfo.AnsiEnabled = -1;
    OpenLink();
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
  // Only a second report in column 2 means UTF-8. The clean-up returns to column 1, writes one
  // blank for UTF-8 and two otherwise, and goes back to the position in the first report; without
  // one it ends with a plain carriage return.
  for (const Case& c : std::vector<Case>{
           {"UTF-8: one column", CharsetSwitch::Ask, -1, "\x1b[5;10R\x1b[5;2R", true,
            Question + "\r \x1b[5;10H"},
           {"code page 437: two columns", CharsetSwitch::Ask, -1, "\x1b[5;10R\x1b[5;3R", false,
            Question + "\r  \x1b[5;10H"},
           {"keys typed meanwhile are passed over", CharsetSwitch::Ask, -1,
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
    // Starts from the opposite of the expected result, so a detection that sets nothing fails.
    link.SetUtf8Output(!c.utf8);
    DoorState.CallerCharset = c.sw;
    CallerInfo.AnsiEnabled = static_cast<std::int16_t>(c.ansi);
    DetectCallerCharset();
    EXPECT_EQ(link.Utf8Output(), c.utf8);
    EXPECT_TRUE(SameBytes(c.sent, link.sent));
    EXPECT_EQ(link.InputWaiting(), 0) << "the answers are purged";
  }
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
