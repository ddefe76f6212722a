// Terminal output: the exact bytes a caller receives, and the local screen
// showing what the caller sees.
#include "display.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"
#include "console.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "status.h"
#include "testsupport.h"

namespace {

// Colour sequences as the caller receives them.
const std::string R = "\x1b[0m";
// Seq("1;31", "40") gives ESC [1;31;40m, light red on black. The parts are written as ANSI
// numbers, so the expected bytes do not depend on ColorSequence, which is itself under test.
std::string Seq(const char* fg, const char* bg) {
  return std::string("\x1b[") + fg + ";" + bg + "m";
}

class DisplayTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AnsiColourCaller();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.Node = 1;
    CallerInfo.ConnectSpeed = "2400";
    OpenLink();
  }
};

// ---- Display byte streams ---------------------------------------------

struct Flags {
  int ansi, color;
};
// -1 is on and 0 is off. AnsiMono is the middle case: the caller gets cursor positions and the
// final reset, but no colour sequences. Plain gets none of these.
constexpr Flags AnsiColor{-1, -1}, AnsiMono{-1, 0}, Plain{0, 0};

void PrintTo(const Flags& f, std::ostream* os) {
  *os << (f.ansi == 0 ? "plain" : f.color == 0 ? "ANSI mono" : "ANSI colour");
}

struct DisplayCase {
  const char* name;
  Flags flags;
  std::string text;
  // Same order as Display's parameters after the text. Row or col 0 means the current position,
  // which the test sets to 1 and 7. Other values are brought onto the screen: row -3 becomes 1,
  // row 30 becomes 23, column 95 becomes 80.
  int fg, bg, blink, beep, row, col, newline, centre, caseMode, codes;
  std::string expected;
  int rowAfter, colAfter;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

// 30 characters with the codes, 27 without: %} starts a blinking bright white stretch and the next
// } ends it.
const std::string PressEnter = " Press (%}ENTER}) to Continue ";

// Centring starts at (80 - length) / 2, counted without codes: 10 characters start in column 35,
// and 79 would give 0, which becomes column 1. A centre value of 2 does not centre and leaves the
// given column.
const DisplayCase DisplayCases[] = {
    {"PressEnterPlainCaller", Plain, PressEnter, 12, 0, 0, 0, 12, 5, 0, 0, 0, 1,
     " Press (ENTER) to Continue ", 12, 32},
    {"PressEnterAnsiColour", AnsiColor, PressEnter, 12, 0, 0, 0, 12, 5, 0, 0, 0, 1,
     "\x1b[12;5f" + Seq("1;31", "40") + " Press (" + R + Seq("1;37", "40") + Seq("5;37", "40") +
         "ENTER" + R + Seq("1;31", "40") + ") to Continue " + R,
     12, 32},
    {"PressEnterAnsiWithoutColour", AnsiMono, PressEnter, 12, 0, 0, 0, 12, 5, 0, 0, 0, 1,
     "\x1b[12;5f Press (ENTER) to Continue " + R, 12, 32},
    {"CodesLeftAloneWhenNotAsked", Plain, PressEnter, 12, 0, 0, 0, 12, 5, 0, 0, 0, 0, PressEnter,
     12, 35},

    {"CentredTenCharacters", AnsiColor, "0123456789", 7, 0, 0, 0, 5, 0, 0, 1, 0, 0,
     "\x1b[5;35f" + Seq("0;37", "40") + "0123456789" + R, 5, 45},
    {"CentredSeventyNine", AnsiMono, std::string(79, 'x'), 7, 0, 0, 0, 5, 0, 0, 1, 0, 0,
     "\x1b[5;1f" + std::string(79, 'x') + R, 5, 80},
    {"CentredCountsThePlainForm", AnsiMono, "@0123456789@", 7, 0, 0, 0, 5, 0, 0, 1, 0, 1,
     "\x1b[5;35f0123456789" + R, 5, 45},
    {"CentreOnlyWhenExactlyOne", AnsiMono, "abc", 7, 0, 0, 0, 5, 9, 0, 2, 0, 0, "\x1b[5;9fabc" + R,
     5, 12},
    {"TooLongToCentre", Plain, std::string(81, 'y'), 7, 0, 0, 0, 5, 9, 0, 1, 0, 0,
     std::string(81, 'y'), 5, 80},

    {"RowClampedKeepsColumn", AnsiMono, "z", 7, 0, 0, 0, 30, 0, 0, 0, 0, 0, "\x1b[23;7fz" + R, 23,
     8},
    {"ColumnClamped", AnsiMono, "z", 7, 0, 0, 0, 4, 95, 0, 0, 0, 0, "\x1b[4;80fz" + R, 4, 80},
    {"NegativeRowClamped", AnsiMono, "z", 7, 0, 0, 0, -3, 2, 0, 0, 0, 0, "\x1b[1;2fz" + R, 1, 3},
    {"SeventyEightAtColumnTen", Plain, std::string(78, 'q'), 7, 0, 0, 0, 2, 10, 0, 0, 0, 0,
     std::string(78, 'q'), 2, 80},

    {"EmptyTextPositionsOnly", AnsiColor, "", 14, 4, 0, 0, 3, 4, 0, 0, 0, 0,
     "\x1b[3;4f" + Seq("1;33", "41") + R, 3, 4},
    {"EmptyTextWithoutColour", AnsiMono, "", 14, 4, 0, 0, 3, 4, 0, 0, 0, 0, "\x1b[3;4f" + R, 3, 4},
    {"EmptyTextPlainCallerGetsNothing", Plain, "", 14, 4, 0, 0, 3, 4, 0, 0, 0, 0, "", 3, 4},

    {"BeepFollowsText", Plain, "hi", 7, 0, 0, 1, 2, 2, 0, 0, 0, 0, "hi\a", 2, 4},
    {"NewLineAfterBeep", Plain, "hi", 7, 0, 0, 1, 2, 2, 1, 0, 0, 0, "hi\a\r\n", 3, 1},

    {"BlinkDim", AnsiColor, "X", 4, 1, 1, 0, 1, 1, 0, 0, 0, 0,
     "\x1b[1;1f" + Seq("5;31", "44") + "X" + R, 1, 2},
    {"BlinkBrightDoublesTheSequence", AnsiColor, "X", 12, 0, 1, 0, 1, 1, 0, 0, 0, 0,
     "\x1b[1;1f" + Seq("1;31", "40") + Seq("5;31", "40") + "X" + R, 1, 2},
    {"ColoursOutsideTheTables", AnsiColor, "X", 40, 9, 0, 0, 1, 1, 0, 0, 0, 0,
     "\x1b[1;1f" + Seq("1;37", "40") + "X" + R, 1, 2},

    {"UpperCase", Plain, "aBz-\x84", 7, 0, 0, 0, 1, 1, 0, 0, 1, 0, "ABZ-\x84", 1, 6},
    {"LowerCase", Plain, "aBZ-\x8e", 7, 0, 0, 0, 1, 1, 0, 0, -1, 0, "abz-\x8e", 1, 6},
    {"OtherCaseModeLeavesText", Plain, "aBz", 7, 0, 0, 0, 1, 1, 0, 0, 2, 0, "aBz", 1, 4},
};

class DisplayBytes : public DisplayTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayBytes, CallerReceives) {
  const DisplayCase& c = GetParam();
  CallerInfo.AnsiEnabled = static_cast<std::int16_t>(c.flags.ansi);
  CallerInfo.ColorEnabled = static_cast<std::int16_t>(c.flags.color);
  // No case asks for column 7 itself, so a 7 in the expected bytes shows that column 0 kept the
  // current one.
  Terminal.CursorRow = 1;
  Terminal.CursorCol = 7;
  Display(c.text, c.fg, c.bg, c.blink, c.beep, c.row, c.col, c.newline, c.centre, c.caseMode,
          c.codes);
  EXPECT_TRUE(SameBytes(c.expected, link.sent));
  EXPECT_EQ(Terminal.CursorRow, c.rowAfter);
  EXPECT_EQ(Terminal.CursorCol, c.colAfter);
  // Whatever colours the call had, the local text colour goes back to bright white on black.
  EXPECT_EQ(LocalScreen().Attr(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayBytes, ::testing::ValuesIn(DisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Colour codes -----------------------------------------------------

struct CodeCase {
  const char* name;
  std::string text;
  int fg, bg, blink;
  std::string coloured;  // what an ANSI colour caller receives after the positioning
  std::string plain;     // what a plain caller receives
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// A marker needs a partner of its own kind to count. * makes the stretch dark and % makes it
// blink; both together give one sequence, 5;33 for {, where a bright blinking stretch needs two,
// 1;34 and 5;34 for ~. A stretch that ends goes back to the call's colours and not to those of a
// surrounding stretch: in "@a^b^c@" the c is grey again.
const CodeCase CodeCases[] = {
    {"UnpairedMarkerStays", "50@ off", 7, 0, 0, Seq("0;37", "40") + "50@ off", "50@ off"},
    {"PrefixWithoutPartner", "50%} off", 7, 0, 0, Seq("0;37", "40") + "50%} off", "50 off"},
    {"DarkPrefix", "*@x@!", 15, 0, 0,
     Seq("1;37", "40") + R + Seq("0;36", "40") + "x" + R + Seq("1;37", "40") + "!", "x!"},
    {"DarkBlinkPrefix", "%*{y{", 7, 2, 0,
     Seq("0;37", "42") + R + Seq("5;33", "42") + "y" + R + Seq("0;37", "42"), "y"},
    {"BlinkDarkPrefix", "*%{y{", 7, 2, 0,
     Seq("0;37", "42") + R + Seq("5;33", "42") + "y" + R + Seq("0;37", "42"), "y"},
    {"BlinkPrefixBright", "%~go~", 7, 0, 0,
     Seq("0;37", "40") + R + Seq("1;34", "40") + Seq("5;34", "40") + "go" + R + Seq("0;37", "40"),
     "go"},
    {"NestedStretchReturnsToCallColours", "@a^b^c@", 7, 1, 0,
     Seq("0;37", "44") + R + Seq("1;36", "44") + "a" + R + Seq("1;31", "44") + "b" + R +
         Seq("0;37", "44") + "c" + R + Seq("0;37", "44"),
     "abc"},
    {"EveryMarker", "|m|`g`", 0, 0, 0,
     Seq("0;30", "40") + R + Seq("1;35", "40") + "m" + R + Seq("0;30", "40") + R +
         Seq("1;32", "40") + "g" + R + Seq("0;30", "40"),
     "mg"},
    {"CallBlinkKeptAfterStretch", "a}b}c", 12, 0, 1,
     Seq("1;31", "40") + Seq("5;31", "40") + "a" + R + Seq("1;37", "40") + "b" + R +
         Seq("1;31", "40") + Seq("5;31", "40") + "c",
     "abc"},
    {"PrefixBeforeClosingMarkerLeavesPlainForm", "@x*@", 7, 0, 0,
     Seq("0;37", "40") + R + Seq("1;36", "40") + "x*" + R + Seq("0;37", "40"), "x"},
    {"ThirdMarkerWithoutPartner", "@a@b@", 7, 0, 0,
     Seq("0;37", "40") + R + Seq("1;36", "40") + "a" + R + Seq("0;37", "40") + "b@", "ab@"},
};

class ColorCodes : public DisplayTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ColorCodes, BothForms) {
  const CodeCase& c = GetParam();
  Display(c.text, c.fg, c.bg, c.blink, 0, 2, 3, 0, 0, 0, 1);
  EXPECT_TRUE(SameBytes("\x1b[2;3f" + c.coloured + R, link.sent));
  // The column follows the plain form for a colour caller as well: "%~go~" starts in column 3 and
  // ends at 5.
  EXPECT_EQ(Terminal.CursorCol, 3 + static_cast<int>(c.plain.size()));

  link.sent.clear();
  // The second pass must send no position, no colour and no final reset, just the plain form.
  CallerInfo.AnsiEnabled = 0;
  Display(c.text, c.fg, c.bg, c.blink, 0, 2, 3, 0, 0, 0, 1);
  EXPECT_TRUE(SameBytes(c.plain, link.sent));
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorCodes, ::testing::ValuesIn(CodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Colour sequences ---------------------------------------------------

TEST_F(DisplayTest, ColorSequenceMapsPcColoursToAnsi) {
  // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so 1 becomes 34 and
  // 4 becomes 31. 8 to 15 repeat the eight colours with "1;" for bright.
  const char* fgParts[] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                           "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                           "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  const char* bgParts[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  for (int fg = 0; fg < 16; ++fg) {
    EXPECT_EQ(ColorSequence(fg, 0).Fg, std::string("\x1b") + fgParts[fg]) << fg;
  }
  for (int bg = 0; bg < 8; ++bg) EXPECT_EQ(ColorSequence(7, bg).Bg, bgParts[bg]) << bg;
  // A foreground outside 0 to 15 falls back to bright white and a background outside 0 to 7 to
  // black, instead of indexing past a table.
  EXPECT_EQ(ColorSequence(16, 8).Fg, "\x1b[1;37;");
  EXPECT_EQ(ColorSequence(-1, -1).Bg, "40m");

  // Without colour the arguments no longer matter: 4 on 1 comes back as white on black.
  CallerInfo.ColorEnabled = 0;
  EXPECT_EQ(ColorSequence(4, 1).Fg, "\x1b[1;37;");
  EXPECT_EQ(ColorSequence(4, 1).Bg, "40m");
}

// ---- Local mode and local display ----------------------------------------

TEST_F(DisplayTest, LocalModeSendsNothingNotEvenBel) {
  CallerInfo.LocalMode = 1;
  Display("hello", 14, 1, 1, 1, 3, 3, 1, 0, 0, 1);
  ClearScreen(1);
  NewLines(3);
  // The bottom row is a case of its own in NewLines, with an additional line end for the caller,
  // so it is tried as well.
  Terminal.CursorRow = 23;
  NewLines(1);
  SendRemote("x");
  EXPECT_TRUE(SameBytes("", link.sent));
  // 0x1F is what ClearScreen(1) leaves, white on blue; the hello shown before it has been wiped.
  EXPECT_EQ(LocalScreen().Read(1, 1).Attr, 0x1F);  // the local screen still shows it
}

// With the local display off the console shows nothing, but the local screen
// is kept as the caller's, so that a chat or shell can give it back.
TEST_F(DisplayTest, LocalDisplayOffKeepsTheLocalScreenButDarkensTheConsole) {
  CallerInfo.AnsiEnabled = -1;
  CallerInfo.LocalDisplay = 0;
  ClearScreen(2);
  Display("hello", 14, 1, 0, 0, 3, 3, 1, 0, 0, 0);
  EXPECT_TRUE(TheConsole().Dark());
  EXPECT_TRUE(CallerSees(LocalScreen(), link.sent, 1, 23));
  // The Display in row 3 asked for a new line, so the local cursor must be at row 4, column 1,
  // although the console shows nothing.
  WriteLocal("x");
  EXPECT_EQ(LocalScreen().Read(4, 1).Char, 'x');
  CallerInfo.LocalDisplay = -1;
  Display("on", 14, 1, 0, 0, 5, 1, 0, 0, 0, 0);
  EXPECT_FALSE(TheConsole().Dark());
}

TEST_F(DisplayTest, PlainCallerIsWrittenLocallyAtTheCursor) {
  CallerInfo.AnsiEnabled = 0;
  Display("abc", 14, 1, 0, 0, 6, 20, 0, 0, 0, 0);
  EXPECT_EQ(LocalScreen().Read(6, 20).Char, 'a');
  EXPECT_EQ(LocalScreen().Read(6, 22).Char, 'c');
}

// ---- NewLines ---------------------------------------------------------

struct NewLinesCase {
  const char* name;
  int startRow, startCol, count;
  // Goes into Terminal.InputText. On row 23 a lone CR there saves the additional line end, while
  // "\r\r" does not, so the whole text has to be one CR.
  std::string inputText;
  std::string expected;
  int rowAfter, colAfter;
};

void PrintTo(const NewLinesCase& c, std::ostream* os) { *os << c.name; }

// From row 22 two lines send three line ends: the first moves to row 23, and the second, now on
// the bottom row, is sent twice. The row stays at 23, and the column becomes 1 unless the count is
// 0 or less.
const NewLinesCase NewLinesCases[] = {
    {"ZeroChangesNothing", 5, 9, 0, "", "", 5, 9},
    {"NegativeChangesNothing", 5, 9, -2, "", "", 5, 9},
    {"TwoLines", 5, 9, 2, "", "\r\n\r\n", 7, 1},
    {"BottomRowSendsOneMore", 23, 9, 1, "", "\r\n\r\n", 23, 1},
    {"BottomRowAfterLoneCr", 23, 9, 1, "\r", "\r\n", 23, 1},
    {"BottomRowAfterLongerInput", 23, 9, 1, "\r\r", "\r\n\r\n", 23, 1},
    {"ReachingTheBottom", 22, 9, 2, "", "\r\n\r\n\r\n", 23, 1},
};

class NewLinesBytes : public DisplayTest, public ::testing::WithParamInterface<NewLinesCase> {};

TEST_P(NewLinesBytes, CallerReceives) {
  const NewLinesCase& c = GetParam();
  Terminal.CursorRow = static_cast<std::int16_t>(c.startRow);
  Terminal.CursorCol = static_cast<std::int16_t>(c.startCol);
  Terminal.InputText = c.inputText;
  NewLines(c.count);
  EXPECT_TRUE(SameBytes(c.expected, link.sent));
  EXPECT_EQ(Terminal.CursorRow, c.rowAfter);
  EXPECT_EQ(Terminal.CursorCol, c.colAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewLinesBytes, ::testing::ValuesIn(NewLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, NewLinesScrollsOnlyTheDoorRows) {
  // Gives row 24 something to lose: it lies below the door's rows and must not scroll with them.
  DrawStatusLine();
  Display("top", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  Display("bottom", 7, 0, 0, 0, 23, 1, 0, 0, 0, 0);
  std::string row24 = LocalScreen().RowText(24);
  NewLines(1);
  EXPECT_EQ(LocalScreen().Read(1, 1).Char, ' ');  // "top" scrolled away
  // The text moves up by exactly one row. The table above has two line ends sent from the bottom
  // row, but locally the screen scrolls once.
  EXPECT_EQ(LocalScreen().Read(22, 1).Char, 'b');
  EXPECT_EQ(LocalScreen().Read(23, 1).Char, ' ');
  EXPECT_EQ(LocalScreen().RowText(24), row24);
  EXPECT_EQ(LocalScreen().CursorRow(), 23);
}

// ---- ClearScreen ---------------------------------------------------------

struct ClearCase {
  int bg;
  // The cases up to 31 keep the lowest three bits: 12 = 8 + 4 gives 4, 31 gives 7. The values
  // outside, 32 and -5, give 0; masking -5 would have given 3.
  int flatBg;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << "background " << c.bg; }

class ClearScreenBg : public DisplayTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearScreenBg, BackgroundBroughtIntoRange) {
  const char* bgParts[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  const ClearCase& c = GetParam();
  Terminal.CursorRow = 9;
  Terminal.CursorCol = 9;
  // Goes to the local screen alone, so it adds nothing to link.sent, and it leaves a text and a
  // moved cursor for ClearScreen to undo.
  LocalScreen().Write("\x1b[5;5fjunk");
  ClearScreen(c.bg);
  EXPECT_TRUE(SameBytes(std::string("\x1b[1;37;") + bgParts[c.flatBg] + "\x1b[2J", link.sent));
  EXPECT_EQ(Terminal.CursorRow, 1);
  EXPECT_EQ(Terminal.CursorCol, 1);
  Cell cell = LocalScreen().Read(5, 5);
  EXPECT_EQ(cell.Char, ' ');
  EXPECT_EQ((cell.Attr >> 4) & 7, c.flatBg);
  EXPECT_EQ(LocalScreen().CursorRow(), 1);
  EXPECT_EQ(LocalScreen().CursorCol(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearScreenBg,
                         ::testing::Values(ClearCase{0, 0}, ClearCase{3, 3}, ClearCase{12, 4},
                                           ClearCase{20, 4}, ClearCase{31, 7}, ClearCase{32, 0},
                                           ClearCase{-5, 0}));

TEST_F(DisplayTest, ClearScreenForPlainCallerIsFormFeed) {
  CallerInfo.AnsiEnabled = 0;
  LocalScreen().Write("\x1b[5;5fjunk");
  ClearScreen(12);
  EXPECT_TRUE(SameBytes("\f", link.sent));
  EXPECT_EQ(LocalScreen().Read(5, 5).Char, ' ');
  // The form feed carries no colour, but locally 12 is still brought to background 4, with white
  // text.
  EXPECT_EQ(LocalScreen().Read(5, 5).Attr, 0x4F);
}

TEST_F(DisplayTest, ClearScreenRedrawsTheStatusLine) {
  CallerInfo.UserName = "ANN LEE";
  ClearScreen(0);
  EXPECT_NE(LocalScreen().RowText(24).find("ANN LEE"), std::string::npos);
  // Drawing row 24 must leave the window ending at 23, or the next scroll would take the status
  // line with it.
  EXPECT_EQ(LocalScreen().WindowBottom(), 23);
  EXPECT_EQ(LocalScreen().CursorRow(), 1);
  EXPECT_EQ(LocalScreen().CursorCol(), 1);
}

// ---- The local screen shows what the caller sees ---------------------------

// A short screen of the door: positioned, centred, continued, blinking,
// case-converted and colour-coded texts.
void PlayScreen() {
  ClearScreen(1);
  Display("Required downloads", 14, 1, 0, 0, 2, 0, 1, 1, 0, 0);
  Display("Press @A@ to add, `Q` to quit, *^C^ for protocol", 7, 1, 0, 0, 4, 3, 1, 0, 0, 1);
  // Row and column 0 continue where the text before left off, row 5, column 1, and case mode 1
  // shows it in upper case.
  Display("queue:", 11, 1, 0, 0, 0, 0, 0, 0, 1, 0);
  Display(" two files", 15, 1, 1, 0, 0, 0, 1, 0, 0, 0);
  Display("nested @outer ^inner^ back@ end", 10, 4, 0, 1, 9, 5, 0, 0, 0, 1);
  // Last and without a new line: one on row 23 would scroll the screen and move the texts that the
  // tests look up in row 4.
  Display(PressEnter, 12, 0, 0, 0, 23, 0, 0, 1, 0, 1);
}

class MirrorTest : public DisplayTest, public ::testing::WithParamInterface<Flags> {};

TEST_P(MirrorTest, LocalRowsMatchTheCallersScreen) {
  CallerInfo.AnsiEnabled = static_cast<std::int16_t>(GetParam().ansi);
  CallerInfo.ColorEnabled = static_cast<std::int16_t>(GetParam().color);
  PlayScreen();

  ScreenModel caller;
  // A fresh screen replays just the sent bytes, so it shows what the caller has without taking
  // anything from the local screen.
  caller.Write(link.sent);
  // Without colour the caller's terminal is back in its default colour after
  // every ESC "[0m" while the local text colour is white: compare characters.
  bool compareAttrs = GetParam().color == -1;
  for (int r = 1; r <= 23; ++r) {
    EXPECT_EQ(LocalScreen().RowText(r), caller.RowText(r)) << "row " << r;
    if (!compareAttrs) continue;
    for (int c = 1; c <= 80; ++c) {
      // ASSERT ends the test at the first differing cell, where EXPECT could report up to 23 * 80
      // = 1840 of them.
      ASSERT_EQ(LocalScreen().Read(r, c).Attr, caller.Read(r, c).Attr)
          << "row " << r << " col " << c;
    }
  }
  // Guards against two empty screens, which would match each other as well.
  EXPECT_NE(caller.RowText(4).find("Press A to add, Q to quit, C for protocol"), std::string::npos);
}

// A plain caller is not in the list: it gets no position sequences, so its rows would not line up
// with the local ones.
INSTANTIATE_TEST_SUITE_P(Modes, MirrorTest, ::testing::Values(AnsiColor, AnsiMono),
                         [](const auto& info) {
                           return std::string(info.param.color == -1 ? "AnsiColour" : "AnsiMono");
                         });

TEST_F(DisplayTest, MirroredColoursAreTheCodeColours) {
  PlayScreen();
  // "*^C^": dark red (4) on blue (1); "@A@": light cyan on blue.
  std::string row4 = LocalScreen().RowText(4);
  size_t a = row4.find("A to add");
  size_t c = row4.find("C for");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_EQ(LocalScreen().Read(4, static_cast<int>(a) + 1).Attr, 0x1B);
  EXPECT_EQ(LocalScreen().Read(4, static_cast<int>(c) + 1).Attr, 0x14);
  // The blank after the C shows that the dark stretch has ended and the call's 7 on 1 is back.
  EXPECT_EQ(LocalScreen().Read(4, static_cast<int>(c) + 2).Attr, 0x17);
}

}  // namespace
