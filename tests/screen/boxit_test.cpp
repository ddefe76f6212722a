// Boxes and lines: frames, titles, fills and shadows read back from the local
// screen; lines with joins, crossings and the direction check; and the caller
// seeing the same as the local screen.
#include "boxit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "callerrecord.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "lines.h"
#include "screenmodel.h"
#include "testsupport.h"

namespace {

// Takes an unsigned char because the frame characters lie above 127. n must not be negative, since
// the cast to size_t would turn it into a huge length.
std::string Rep(unsigned char c, int n) { return std::string(static_cast<size_t>(n), static_cast<char>(c)); }
std::string Ch(unsigned char c) { return std::string(1, static_cast<char>(c)); }

// Cells (row, from)..(row, from + length - 1) of the local screen as text.
std::string LocalText(int row, int from, int length) {
  // Screen columns count from 1 and string positions from 0, hence from - 1: LocalText(3, 5, 32)
  // takes positions 4 to 35, which are columns 5 to 36.
  return LocalScreen().RowText(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(length));
}

// Column `col` of rows from..to as text.
std::string LocalColumn(int col, int from, int to) {
  std::string out;
  for (int row = from; row <= to; ++row) out += static_cast<char>(LocalScreen().Read(row, col).Char);
  return out;
}

class BoxTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    AnsiColourCaller();
    CallerInfo.Kind = DropFileKind::DoorSys;
    OpenLink();
  }

  // Text on both screens, the way the door would have put it there.
  void Shown(const std::string& text, int fg, int bg, int row, int col) {
    // The zeros switch off blink, beep, new line, centring, case change and colour codes, so the
    // text lands unchanged at row and col. Going through Display also puts it in the sent bytes;
    // text put straight into LocalScreen() would be missing when the two screens are compared.
    Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
  }

  // The caller's terminal after everything sent so far.
  void ExpectCallerSeesTheLocalScreen() { EXPECT_TRUE(CallerSees(LocalScreen(), Sent(), 1, 23)); }
};

// ---- Frames and titles ------------------------------------------------------

struct TitleCase {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of letters
  // and digits.
  const char* name;
  // The label is the title with a blank on either side, and the two tees need a column each: 26
  // characters take 28 + 2 = 30, just the inner width, while 27 would take 31 and the title is
  // left out.
  std::string title;
  std::string top;  // row 3, columns 5-36, of the double frame
};

// inner is 30 for a box from column 5 to column 36.
const TitleCase TitleCases[] = {
    {"NoTitle", "", Ch(201) + Rep(205, 30) + Ch(187)},
    // Label of 7: 23 spare columns, the odd one to the right of the title.
    {"OddSpare", "Hello", Ch(201) + Rep(205, 10) + Ch(181) + " Hello " + Ch(198) + Rep(205, 11) + Ch(187)},
    {"EvenSpare", "Menu", Ch(201) + Rep(205, 11) + Ch(181) + " Menu " + Ch(198) + Rep(205, 11) + Ch(187)},
    {"LongestShown", std::string(26, 'T'), Ch(201) + Ch(181) + " " + std::string(26, 'T') + " " + Ch(198) + Ch(187)},
    {"TooLongIsDropped", std::string(27, 'T'), Ch(201) + Rep(205, 30) + Ch(187)},
};

// googletest finds this by its argument type, so it stays in the namespace of TitleCase; failure
// messages then show the case name instead of raw bytes.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class BoxTitleTest : public BoxTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(BoxTitleTest, TopBorderIsExactlyTheBoxWide) {
  const TitleCase& c = GetParam();
  Shown(std::string(80, '.'), 7, 0, 3, 1);

  BoxIt(3, 5, 12, 36, 2, 8, 7, 0, 7, 32, 0, c.title, 4, 7);

  ASSERT_EQ(c.top.size(), 32u);
  EXPECT_EQ(LocalText(3, 5, 32), c.top);
  EXPECT_EQ(LocalText(3, 1, 4), "....");
  EXPECT_EQ(LocalText(3, 37, 44), std::string(44, '.'));
  // Frame in dark grey on grey, the label in red on grey.
  EXPECT_EQ(LocalScreen().Read(3, 5).Attr, 0x78);
  EXPECT_EQ(LocalScreen().Read(3, 36).Attr, 0x78);
  // Cases without a visible title have no tee 181 in top, so find returns npos and the label
  // checks are skipped.
  const size_t tee = c.top.find(static_cast<char>(181));
  if (tee != std::string::npos) {
    // tee counts from 0 at column 5, and the label starts one column after it. For Hello tee is
    // 11: the tee is in column 16, the label in 17 to 23 and the closing tee in 24.
    const int labelCol = 5 + static_cast<int>(tee) + 1;
    EXPECT_EQ(LocalScreen().Read(3, labelCol - 1).Attr, 0x78);
    EXPECT_EQ(LocalScreen().Read(3, labelCol).Attr, 0x74);
    EXPECT_EQ(LocalScreen().Read(3, labelCol + static_cast<int>(c.title.size()) + 1).Attr, 0x74);
    EXPECT_EQ(LocalScreen().Read(3, labelCol + static_cast<int>(c.title.size()) + 2).Attr, 0x78);
  }
  ExpectCallerSeesTheLocalScreen();
}

INSTANTIATE_TEST_SUITE_P(Titles, BoxTitleTest, ::testing::ValuesIn(TitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StyleCase {
  // 1 to 4 pick a set of line characters; 0 and 9 stand for values outside that range, which draw
  // the frame in blanks.
  int style;
  unsigned char tl, tr, bl, br, v, h, teeBefore, teeAfter;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << "style " << c.style; }

class BoxStyleTest : public BoxTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(BoxStyleTest, DrawsTheStylesCharacters) {
  const StyleCase& s = GetParam();
  // inner 18, label " T ": 15 spare, 6 horizontals before the title and 7 after.
  BoxIt(2, 1, 4, 20, s.style, 7, 0, 0, 0, 32, -1, "T", 7, 0);

  EXPECT_EQ(LocalText(2, 1, 20), Ch(s.tl) + Rep(s.h, 6) + Ch(s.teeBefore) + " T " +
                                     Ch(s.teeAfter) + Rep(s.h, 7) + Ch(s.tr));
  EXPECT_EQ(LocalScreen().Read(3, 1).Char, s.v);
  EXPECT_EQ(LocalScreen().Read(3, 20).Char, s.v);
  EXPECT_EQ(LocalText(4, 1, 20), Ch(s.bl) + Rep(s.h, 18) + Ch(s.br));
}

INSTANTIATE_TEST_SUITE_P(Styles, BoxStyleTest,
                         ::testing::Values(StyleCase{1, 218, 191, 192, 217, 179, 196, 180, 195},
                                           StyleCase{2, 201, 187, 200, 188, 186, 205, 181, 198},
                                           StyleCase{3, 214, 183, 211, 189, 186, 196, 180, 195},
                                           StyleCase{4, 213, 184, 212, 190, 179, 205, 181, 198},
                                           StyleCase{0, 32, 32, 32, 32, 32, 32, 32, 32},
                                           StyleCase{9, 32, 32, 32, 32, 32, 32, 32, 32}),
                         [](const auto& info) { return "Style" + std::to_string(info.param.style); });

// Every piece is its own Display; the title and the rest of the top border
// continue where the piece before them ended.
TEST_F(BoxTest, SendsEachPieceThroughDisplay) {
  // inner is 8 and the label 3, so 5 columns are spare: two tees, one horizontal before and two
  // after. Fill 0 on 0 and shadow -1 keep other pieces out of the stream.
  BoxIt(1, 1, 3, 10, 1, 7, 0, 0, 0, 32, -1, "T", 4, 7);

  const std::string grey = "\x1b[0;37;40m", red = "\x1b[0;31;47m", end = "\x1b[0m";
  // The order counts as well as the content: top border in three pieces, left side, right side,
  // bottom. Each piece starts with its own position and ends with a reset, so no colour carries
  // over into the next one.
  EXPECT_TRUE(SameBytes("\x1b[1;1f" + grey + "\xDA\xC4\xB4" + end +  //
                            "\x1b[1;4f" + red + " T " + end +        //
                            "\x1b[1;7f" + grey + "\xC3\xC4\xC4\xBF" + end +
                            "\x1b[2;1f" + grey + "\xB3" + end +  //
                            "\x1b[2;10f" + grey + "\xB3" + end +
                            "\x1b[3;1f" + grey + "\xC0" + Rep(0xC4, 8) + "\xD9" + end,
                        link.sent));
}

// ---- Fill ---------------------------------------------------------------------

TEST_F(BoxTest, FillCoversTheInsideAndLeavesItsColourForTheLocalText) {
  Shown(std::string(80, 'x'), 7, 0, 5, 1);

  BoxIt(4, 10, 6, 20, 2, 8, 7, 1, 3, 176, -1, "", 4, 7);

  EXPECT_EQ(LocalText(5, 10, 11), Ch(186) + Rep(176, 9) + Ch(186));
  EXPECT_EQ(LocalScreen().Read(5, 11).Attr, 0x31);
  EXPECT_EQ(LocalText(5, 1, 9), std::string(9, 'x'));
  EXPECT_EQ(LocalText(5, 21, 60), std::string(60, 'x'));
  // Attr() is the colour that later local text will take. After a fill it stays at the fill's
  // colour and not at the 0x0F that Display leaves.
  EXPECT_EQ(LocalScreen().Attr(), 0x31);
  ExpectCallerSeesTheLocalScreen();
}

TEST_F(BoxTest, FillColoursZeroOnZeroLeaveTheInsideAlone) {
  Shown("inside", 14, 1, 5, 12);

  // Character 176 is passed but must not appear: colours 0 on 0 mean no fill, whatever the
  // character.
  BoxIt(4, 10, 6, 20, 2, 8, 7, 0, 0, 176, -1, "", 4, 7);

  EXPECT_EQ(LocalText(5, 10, 11), Ch(186) + " inside  " + Ch(186));
  EXPECT_EQ(LocalScreen().Read(5, 11).Attr, 0x07);  // never written
  EXPECT_EQ(LocalScreen().Read(5, 12).Attr, 0x1E);
  EXPECT_EQ(LocalScreen().Attr(), 0x0F);  // Display's own colour, no fill to leave
}

// ---- Shadow -------------------------------------------------------------------

struct ShadowCase {
  const char* name;
  std::uint8_t under;  // attribute of the text beside and below the box
  // 0 dims the foreground on black; 1 and 7 become the background of the dimmed text; 8 and -1
  // draw no shadow.
  int shadowColor;
  // As 0 is the mark for an untouched cell, black on black cannot be given as an expected result.
  std::uint8_t after;  // attribute of that text afterwards (0: untouched)
};

void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

class BoxShadowTest : public BoxTest, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(BoxShadowTest, DimsTheTextBesideAndBelow) {
  const ShadowCase& c = GetParam();
  // Column n holds the nth letter, so a shifted or overwritten cell shows in its character.
  // PutText bypasses the link, which is why this test does not compare with the caller.
  for (int row = 1; row <= 10; ++row) {
    LocalScreen().PutText(row, 1, "abcdefghijklmnopqrstuvwxyz", c.under);
  }

  BoxIt(2, 3, 6, 10, 2, 8, 7, 0, 7, 32, c.shadowColor, "", 4, 7);

  const std::uint8_t expected = c.after != 0 ? c.after : c.under;
  // Right of the box: columns 11 and 12 of rows 3 to 6 (not the top row).
  EXPECT_EQ(LocalScreen().Read(2, 11).Attr, c.under);
  for (int row = 3; row <= 6; ++row) {
    EXPECT_EQ(LocalScreen().Read(row, 11), (Cell{'k', expected})) << "row " << row;
    EXPECT_EQ(LocalScreen().Read(row, 12), (Cell{'l', expected})) << "row " << row;
    EXPECT_EQ(LocalScreen().Read(row, 13).Attr, c.under);
  }
  // Below: columns 5 to 12 of row 7, shifted right by two.
  EXPECT_EQ(LocalScreen().Read(7, 4).Attr, c.under);
  for (int col = 5; col <= 12; ++col) {
    EXPECT_EQ(LocalScreen().Read(7, col), (Cell{static_cast<std::uint8_t>('a' + col - 1), expected}))
        << "column " << col;
  }
  EXPECT_EQ(LocalScreen().Read(7, 13).Attr, c.under);
  EXPECT_EQ(LocalScreen().Read(8, 5).Attr, c.under);
}

// The bright foregrounds here drop by 8 (E to 6, B to 3), while 0, 7 and 8 become 8, dark grey.
// The shadow colour fills the high digit: 0x0B under shadow colour 1 gives 0x13.
INSTANTIATE_TEST_SUITE_P(
    Colours, BoxShadowTest,
    ::testing::Values(ShadowCase{"BrightTurnsDark", 0x1E, 0, 0x06},     // yellow -> brown on black
                      ShadowCase{"WhiteTurnsGrey", 0x0F, 0, 0x07},
                      ShadowCase{"DimTurnsDarkGrey", 0x07, 0, 0x08},
                      ShadowCase{"DarkGreyStays", 0x08, 0, 0x08},
                      ShadowCase{"BlackTurnsDarkGrey", 0x70, 0, 0x08},
                      ShadowCase{"ShadowColourIsTheBackground", 0x0B, 1, 0x13},
                      ShadowCase{"Colour7", 0x0B, 7, 0x73},
                      ShadowCase{"Colour8DrawsNone", 0x0B, 8, 0},
                      ShadowCase{"NegativeDrawsNone", 0x0B, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The dimmed colour comes from the last cell of each run, so a run over two
// colours takes the second one for both.
TEST_F(BoxTest, ShadowTakesItsColourFromTheLastCellOfTheRun) {
  Shown("AB", 15, 0, 3, 11);
  Shown("C", 7, 0, 3, 12);
  Shown("DE", 9, 0, 4, 11);

  BoxIt(2, 3, 4, 10, 2, 8, 7, 0, 7, 32, 0, "", 4, 7);

  // By its own colour the A would have become 0x07; the C's 7 turns into 8 for both cells.
  EXPECT_EQ(LocalScreen().Read(3, 11), (Cell{'A', 0x08}));
  EXPECT_EQ(LocalScreen().Read(3, 12), (Cell{'C', 0x08}));
  EXPECT_EQ(LocalScreen().Read(4, 11), (Cell{'D', 0x01}));
  EXPECT_EQ(LocalScreen().Read(4, 12), (Cell{'E', 0x01}));
  ExpectCallerSeesTheLocalScreen();
}

TEST_F(BoxTest, ShadowOverExistingTextKeepsItReadableForTheCaller) {
  for (int row = 1; row <= 12; ++row) Shown("Some text under the box " + std::to_string(row), 14, 1, row, 1);

  BoxIt(3, 5, 9, 20, 2, 8, 7, 0, 7, 32, 0, "Box", 4, 7);

  EXPECT_EQ(LocalText(5, 21, 2), "bo");
  EXPECT_EQ(LocalScreen().Read(5, 21).Attr, 0x06);
  EXPECT_EQ(LocalText(10, 7, 16), "ext under the bo");
  EXPECT_EQ(LocalScreen().Read(10, 7).Attr, 0x06);
  ExpectCallerSeesTheLocalScreen();
}

TEST_F(BoxTest, ShadowIsCutOffAtTheRightEdge) {
  LocalScreen().PutText(3, 71, "0123456789", 0x0F);
  LocalScreen().PutText(5, 71, "0123456789", 0x0F);
  LocalScreen().PutText(5, 61, "x", 0x0F);

  // The shadow would take columns 80 and 81 beside the box and 62 to 81 below it, but the screen
  // ends at 80.
  BoxIt(2, 60, 4, 79, 2, 8, 7, 0, 7, 32, 0, "", 4, 7);

  EXPECT_EQ(LocalScreen().Read(3, 80), (Cell{'9', 0x07}));  // one column left for it
  EXPECT_EQ(LocalScreen().Read(3, 79).Char, 186);
  EXPECT_EQ(LocalScreen().Read(5, 80), (Cell{'9', 0x07}));
  // This blank was 0x07 and would have dimmed to 0x08 by itself; it gets 0x07 from the white 9 at
  // the end of the run.
  EXPECT_EQ(LocalScreen().Read(5, 62), (Cell{' ', 0x07}));  // colour of the run's last cell
  EXPECT_EQ(LocalScreen().Read(5, 61), (Cell{'x', 0x0F}));

  link.sent.clear();
  BoxIt(2, 61, 4, 80, 2, 8, 7, 0, 7, 32, 0, "", 4, 7);  // no room at all beside it
  size_t atRow3Col80 = 0;
  // A shadow started in column 81 would not vanish: Display brings the column back to 80, right
  // onto the frame. Counting the position sequence catches that, as the frame's own side accounts
  // for exactly one match.
  for (size_t at = link.sent.find("\x1b[3;80f"); at != std::string::npos;
       at = link.sent.find("\x1b[3;80f", at + 1)) {
    ++atRow3Col80;
  }
  EXPECT_EQ(atRow3Col80, 1u);  // the frame only
  EXPECT_EQ(LocalScreen().Read(3, 80).Char, 186);
}

// ---- Lines --------------------------------------------------------------------

class LinesTest : public BoxTest {};

struct JoinCase {
  const char* name;
  const char* direction;
  // ends names the kind of line being joined: 0 none, 1 single, 2 double. The value 3 is drawn as
  // single into single even with style 2, and style 7 without ends as a plain single line.
  int ends, style;
  unsigned char first, middle, last;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class LinesJoinTest : public BoxTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(LinesJoinTest, UsesTheEndsAndStylesCharacters) {
  const JoinCase& c = GetParam();
  Lines(5, 10, 4, c.direction, c.ends, c.style, 0, 0, 15, 7);

  // Turned into std::string because == on two const char pointers would compare addresses.
  const bool horizontal = std::string(c.direction) == "H" || std::string(c.direction) == "h";
  const std::string drawn = horizontal ? LocalText(5, 10, 4) : LocalColumn(10, 5, 8);
  EXPECT_EQ(drawn, Ch(c.first) + Rep(c.middle, 2) + Ch(c.last));
  EXPECT_EQ(LocalScreen().Read(5, 10).Attr, 0x7F);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, LinesJoinTest,
    ::testing::Values(JoinCase{"PlainSingle", "H", 0, 1, 196, 196, 196},
                      JoinCase{"PlainDouble", "V", 0, 2, 186, 186, 186},
                      JoinCase{"PlainOtherStyle", "H", 0, 7, 196, 196, 196},
                      JoinCase{"DoubleIntoSingleH", "H", 1, 2, 198, 205, 181},
                      JoinCase{"DoubleIntoSingleV", "V", 1, 2, 210, 186, 208},
                      JoinCase{"SingleIntoDoubleH", "H", 2, 1, 199, 196, 182},
                      JoinCase{"SingleIntoDoubleV", "V", 2, 1, 209, 179, 207},
                      JoinCase{"DoubleIntoDoubleH", "H", 2, 2, 204, 205, 185},
                      JoinCase{"DoubleIntoDoubleV", "v", 2, 2, 203, 186, 202},
                      JoinCase{"SingleIntoSingleH", "h", 1, 1, 195, 196, 180},
                      JoinCase{"SingleIntoSingleV", "V", 1, 1, 194, 179, 193},
                      JoinCase{"OtherEndsV", "V", 3, 2, 194, 179, 193}),
    [](const auto& info) { return std::string(info.param.name); });

struct CrossCase {
  const char* name;
  const char* direction;
  int style;
  unsigned char under, crossing;
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

class LinesCrossTest : public BoxTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(LinesCrossTest, TurnsIntoACrossingOverAnExistingLine) {
  const CrossCase& c = GetParam();
  // Only the local screen gets this cell, so Lines has to look there to know what it is crossing.
  LocalScreen().Put(6, 12, Cell{c.under, 0x07});

  // Either way the third of five cells is row 6, column 12: columns 10 to 14 or rows 4 to 8. Only
  // a capital H is tested for here, so a lower case h in the table would put the line in row 4,
  // past the cell.
  Lines(c.direction[0] == 'H' ? 6 : 4, c.direction[0] == 'H' ? 10 : 12, 5, c.direction, 0,
        c.style, 0, 0, 15, 7);

  EXPECT_EQ(LocalScreen().Read(6, 12).Char, c.crossing);
}

// The result depends on the two lines and not on which was there first: double vertical with
// single horizontal is 215 in both orders. A line of the same direction is simply replaced.
INSTANTIATE_TEST_SUITE_P(Crossings, LinesCrossTest,
                         ::testing::Values(CrossCase{"DoubleHOverDoubleV", "H", 2, 186, 206},
                                           CrossCase{"SingleHOverDoubleV", "H", 1, 186, 215},
                                           CrossCase{"DoubleHOverSingleV", "H", 2, 179, 216},
                                           CrossCase{"SingleHOverSingleV", "H", 1, 179, 197},
                                           CrossCase{"DoubleVOverDoubleH", "V", 2, 205, 206},
                                           CrossCase{"SingleVOverDoubleH", "V", 1, 205, 216},
                                           CrossCase{"DoubleVOverSingleH", "V", 2, 196, 215},
                                           CrossCase{"SingleVOverSingleH", "V", 1, 196, 197},
                                           CrossCase{"HOverAHorizontal", "H", 2, 196, 205},
                                           CrossCase{"VOverAVertical", "V", 1, 186, 179}),
                         [](const auto& info) { return std::string(info.param.name); });

// A double box divided into four by single lines that join its frame and cross
// each other in the middle.
TEST_F(LinesTest, JoinsAndCrossesOverAnExistingFrame) {
  BoxIt(2, 10, 10, 40, 2, 8, 7, 0, 7, 32, -1, "", 4, 7);

  // Rows 2 to 10 take in both frame borders. There the end characters 209 and 207 win over a
  // crossing, which for a single vertical over 205 would be 216.
  Lines(2, 25, 9, "V", 2, 1, 0, 0, 15, 7);
  // Comes second, so in row 6 it meets the 179 of the line above and makes 197 in column 25.
  Lines(6, 10, 31, "H", 2, 1, 0, 0, 15, 7);

  EXPECT_EQ(LocalColumn(25, 2, 10), Ch(209) + Rep(179, 3) + Ch(197) + Rep(179, 3) + Ch(207));
  EXPECT_EQ(LocalText(6, 10, 31), Ch(199) + Rep(196, 14) + Ch(197) + Rep(196, 14) + Ch(182));
  EXPECT_EQ(LocalText(2, 24, 3), Ch(205) + Ch(209) + Ch(205));
  ExpectCallerSeesTheLocalScreen();
}

TEST_F(LinesTest, HorizontalLineStopsBeforeColumn80) {
  LocalScreen().PutText(5, 70, std::string(11, '.'), 0x07);

  // Ten cells would reach column 84. The line ends in column 79 after five cells, and the dot in
  // column 80 survives.
  Lines(5, 75, 10, "H", 0, 2, 0, 0, 15, 7);

  EXPECT_EQ(LocalText(5, 70, 11), "....." + Rep(205, 5) + ".");
}

TEST_F(LinesTest, VerticalLineStopsAboveRow23AndShortOnesGrowToTwo) {
  Lines(18, 3, 10, "V", 0, 1, 0, 0, 15, 7);
  Lines(30, 5, 1, "V", 0, 1, 0, 0, 15, 7);  // row brought to 22: one cell left
  // The negative length becomes 2, as does the 1 above, but here there is room to draw both cells.
  Lines(4, 7, -3, "H", 0, 1, 0, 0, 15, 7);

  EXPECT_EQ(LocalColumn(3, 17, 23), " " + Rep(179, 5) + " ");
  EXPECT_EQ(LocalColumn(5, 21, 23), " " + Ch(179) + " ");
  EXPECT_EQ(LocalText(4, 6, 4), " " + Rep(196, 2) + " ");
}

// Vertical lines go out one Display a cell; afterwards the cursor is put back
// where it was, in white on black.
TEST_F(LinesTest, SendsEachCellOfAVerticalLineAndRestoresTheCursor) {
  Terminal.CursorRow = 15;
  Terminal.CursorCol = 33;

  Lines(4, 36, 2, "V", 0, 2, 0, 0, 15, 7);

  // Three Displays: a cell in row 4, one in row 5, then an empty text in 15 on 0 that only moves
  // the cursor back. Each of them has its own position, colour and reset.
  EXPECT_TRUE(SameBytes("\x1b[4;36f\x1b[1;37;47m\xBA\x1b[0m"
                        "\x1b[5;36f\x1b[1;37;47m\xBA\x1b[0m"
                        "\x1b[15;33f\x1b[1;37;40m\x1b[0m",
                        link.sent));
  EXPECT_EQ(Terminal.CursorRow, 15);
  EXPECT_EQ(Terminal.CursorCol, 33);
}

TEST_F(LinesTest, HorizontalLineIsOneDisplay) {
  Terminal.CursorRow = 1;
  Terminal.CursorCol = 1;

  Lines(12, 6, 3, "h", 0, 2, 0, 0, 15, 7);

  EXPECT_TRUE(SameBytes("\x1b[12;6f\x1b[1;37;47m\xCD\xCD\xCD\x1b[0m"
                        "\x1b[1;1f\x1b[1;37;40m\x1b[0m",
                        link.sent));
}

TEST_F(LinesTest, AnyOtherDirectionShowsTheMessageAndDrawsNothing) {
  Terminal.CursorRow = 5;
  Terminal.CursorCol = 10;
  LocalScreen().SetCursor(5, 10);
  const std::string message = "Invalid Direction! Must be H or V string variable.";

  Lines(8, 20, 10, "X", 0, 2, 0, 0, 15, 7);

  EXPECT_EQ(LocalScreen().RowText(8), std::string(80, ' '));
  // One line down from the output position, centred, blinking light red.
  EXPECT_EQ(LocalText(6, 15, 50), message);
  EXPECT_EQ(LocalScreen().Read(6, 15).Attr, 0x8C);
  // The 50 characters are centred from column (80 - 50) / 2 = 15. A bright blinking colour is sent
  // as two sequences. find is used because the restored cursor position follows the message.
  EXPECT_NE(link.sent.find("\r\n\x1b[6;15f\x1b[1;31;40m\x1b[5;31;40m" + message + "\x1b[0m\r\n"),
            std::string::npos)
      << EscapeBytes(link.sent);
  EXPECT_EQ(Terminal.CursorRow, 5);
  EXPECT_EQ(Terminal.CursorCol, 10);
}

}  // namespace
