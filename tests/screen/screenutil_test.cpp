// Screen utilities: partial line blanking on both screens, the saved screen,
// the banner letters, the local backspace and colour attributes.
#include "screenutil.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "display.h"
#include "doorfixture.h"
#include "screenmodel.h"
#include "testsupport.h"

namespace {

// Starts each test with a remote colour caller and a local screen full of 'x', so that a blanked,
// drawn or untouched cell can be told apart.
class ScreenUtilTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    LocalScreen() = ScreenModel();  // the whole screen is the window
    AnsiColourCaller();
    OpenLink();
    FillScreen('x', 0x07);
  }

  // Writes straight into the screen model, so nothing goes out on the link.
  static void FillScreen(char ch, std::uint8_t attr) {
    for (int r = 1; r <= ScreenModel::Rows; ++r) {
      for (int c = 1; c <= ScreenModel::Cols; ++c) {
        LocalScreen().Put(r, c, Cell{static_cast<std::uint8_t>(ch), attr});
      }
    }
  }

  // The row's characters from `from` to `to`.
  static std::string Span(int row, int from, int to) {
    // Columns count from 1 and both ends are included: 10 to 80 gives 71 characters.
    return LocalScreen().RowText(row).substr(from - 1, to - from + 1);
  }

};

// ---- ClrEol and ClrMol -----------------------------------------------

TEST_F(ScreenUtilTest, ClrEolBlanksToTheEndOfTheLineOnBothScreens) {
  // The output position starts away from the target, so a move to (5,10) can be seen.
  Terminal.CursorRow = 3;
  Terminal.CursorCol = 7;
  ClrEol(5, 10, 1);

  // The caller's cursor goes to (5,10), the blanking follows, and the output
  // position is placed again where it now is, (5,10).
  const std::string place = "\x1b[5;10f\x1b[0;30;40m\x1b[0m";
  // Background 1 is blue in a DOS attribute but 44 in the ANSI sequence, as the two number their
  // colours differently. ESC[0K then erases from the cursor to the end of the line in that colour.
  EXPECT_TRUE(SameBytes(place + "\x1b[1;37;44m\x1b[0K" + place, link.sent));

  EXPECT_EQ(Span(5, 1, 9), std::string(9, 'x'));
  EXPECT_EQ(Span(5, 10, 80), std::string(71, ' '));
  EXPECT_EQ(LocalScreen().Read(5, 80).Attr, 0x1F);  // white on blue
  EXPECT_EQ(Span(6, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(Terminal.CursorRow, 5);
  EXPECT_EQ(Terminal.CursorCol, 10);
  EXPECT_EQ(LocalScreen().CursorRow(), 5);
  EXPECT_EQ(LocalScreen().CursorCol(), 10);
}

TEST_F(ScreenUtilTest, ClrEolOfALocalVisitSendsNothingAndKeepsTheOutputPosition) {
  // With nobody on the link there is no remote cursor to move, so the output position stays at
  // (3,7) and the local cursor is put back there after the blanking.
  CallerInfo.LocalMode = 1;
  Terminal.CursorRow = 3;
  Terminal.CursorCol = 7;
  ClrEol(5, 10, 0);
  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(Span(5, 10, 80), std::string(71, ' '));
  EXPECT_EQ(Terminal.CursorRow, 3);
  EXPECT_EQ(Terminal.CursorCol, 7);
  EXPECT_EQ(LocalScreen().CursorRow(), 3);
  EXPECT_EQ(LocalScreen().CursorCol(), 7);
}

// The local screen follows the caller's also with the local display off.
TEST_F(ScreenUtilTest, ClrEolWithTheLocalDisplayOffStillBlanksTheLocalScreen) {
  CallerInfo.LocalDisplay = 0;
  ClrEol(5, 10, 0);
  EXPECT_NE(link.sent.find("\x1b[0K"), std::string::npos);
  EXPECT_EQ(Span(5, 1, 80), std::string(9, 'x') + std::string(71, ' '));
}

TEST_F(ScreenUtilTest, ClrMolBlanksCountCells) {
  ClrMol(4, 50, 30, 2);
  const std::string place = "\x1b[4;50f\x1b[0;30;40m\x1b[0m";
  // Blanks are sent, not the erase sequence, which would have taken column 80 as well.
  EXPECT_TRUE(SameBytes(place + "\x1b[1;37;42m" + std::string(30, ' ') + place, link.sent));
  // The neighbours in columns 49 and 80 keep their 'x': 30 cells from column 50 end in column 79.
  EXPECT_EQ(Span(4, 49, 49), "x");
  EXPECT_EQ(Span(4, 50, 79), std::string(30, ' '));
  EXPECT_EQ(LocalScreen().Read(4, 79).Attr, 0x2F);  // the blanks take the green background
  EXPECT_EQ(Span(4, 80, 80), "x");
}

struct OutOfBounds {
  // Also becomes part of the test's name, so it may hold letters and digits only.
  const char* name;
  int row, col, count;  // count < 0: ClrEol
};

// gtest finds this by argument type and uses it to describe a failing case.
void PrintTo(const OutOfBounds& c, std::ostream* os) { *os << c.name; }

class ScreenUtilBoundsTest : public ScreenUtilTest,
                             public ::testing::WithParamInterface<OutOfBounds> {};

TEST_P(ScreenUtilBoundsTest, DoesNothingOnEitherScreen) {
  const OutOfBounds& c = GetParam();
  Terminal.CursorRow = 3;
  Terminal.CursorCol = 7;
  // The local cursor and the output position stand at different places, so moving either one, or
  // setting one from the other, would be noticed.
  LocalScreen().SetCursor(2, 2);
  if (c.count < 0) {
    ClrEol(c.row, c.col, 0);
  } else {
    ClrMol(c.row, c.col, c.count, 0);
  }
  EXPECT_EQ(link.sent, "");
  for (int r = 1; r <= ScreenModel::Rows; ++r) EXPECT_EQ(Span(r, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(Terminal.CursorRow, 3);
  EXPECT_EQ(Terminal.CursorCol, 7);
  EXPECT_EQ(LocalScreen().CursorRow(), 2);
  EXPECT_EQ(LocalScreen().CursorCol(), 2);
}

// Row 24 exists on the 25-row local screen and is refused all the same. For the count, 50 + 31
// gives 81 and nothing is drawn, while 50 + 30 gives 80 and is accepted, as ClrMolBlanksCountCells
// shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenUtilBoundsTest,
    ::testing::Values(OutOfBounds{"EolRow24", 24, 1, -1}, OutOfBounds{"EolRow0", 0, 1, -1},
                      OutOfBounds{"EolCol0", 5, 0, -1}, OutOfBounds{"EolCol81", 5, 81, -1},
                      OutOfBounds{"MolPastColumn80", 4, 50, 31},
                      OutOfBounds{"MolRow24", 24, 1, 5}, OutOfBounds{"MolCol0", 4, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ScrSave ----------------------------------------------------------

TEST_F(ScreenUtilTest, ScrSaveCopiesEveryCellRowByRow) {
  LocalScreen().Put(1, 1, Cell{'A', 0x1E});
  LocalScreen().Put(2, 1, Cell{'B', 0x8C});
  LocalScreen().Put(25, 80, Cell{0xDB, 0x4F});
  ScreenBuffer buffer{};
  ScrSave(buffer, 0, 1);
  // The attribute is the high byte and the character the low byte: 0x1E and 'A' (0x41) give
  // 0x1E41.
  EXPECT_EQ(buffer[0], 0x1E41);
  EXPECT_EQ(buffer[1], 0x0778);  // 'x' in light grey
  // The index is (row - 1) * 80 + col - 1, so row 2, column 1 is element 80 and row 25, column 80
  // is element 1999. An attribute from 0x80 on sets the top bit, so the elements must be unsigned
  // for these comparisons to hold.
  EXPECT_EQ(buffer[80], 0x8C42);
  EXPECT_EQ(buffer[1999], 0x4FDB);
}

// ---- BigText ------------------------------------------------------------

// Cells of the screen that differ from the 'x' fill.
std::vector<std::pair<int, int>> ChangedCells() {
  // Pairs of row and column, both from 1. A cell counts when its character or its attribute
  // differs.
  std::vector<std::pair<int, int>> cells;
  for (int r = 1; r <= ScreenModel::Rows; ++r) {
    for (int c = 1; c <= ScreenModel::Cols; ++c) {
      if (!(LocalScreen().Read(r, c) == Cell{'x', 0x07})) cells.push_back({r, c});
    }
  }
  return cells;
}

TEST_F(ScreenUtilTest, BigTextDrawsTheErrorBannerInItsBox) {
  BigText("ERROR!", "#", 8, 20, 207);
  const std::string text = "ERROR!";
  int drawn = 0;
  // Glyphs are 8 by 8 cells: six letters from column 20 fill columns 20 to 67, and rows 8 to 15.
  for (int r = 8; r <= 15; ++r) {
    for (int c = 20; c <= 67; ++c) {
      // The letter and the bit within it. Column 29 is 9 cells in, so k is 1 and b is 1, which
      // tests bit 0x40 of the letter's row; the top bit is the leftmost cell.
      const int k = (c - 20) / 8, b = (c - 20) % 8;
      const bool set = Font8x8[static_cast<int>(text[k])][r - 8] & (0x80 >> b);
      const Cell cell = LocalScreen().Read(r, c);
      if (set) {
        ++drawn;
        EXPECT_EQ(cell, (Cell{'#', 207})) << "row " << r << " col " << c;
      } else {
        // A clear bit leaves the cell as it was; the letters have no background of their own.
        EXPECT_EQ(cell, (Cell{'x', 0x07})) << "row " << r << " col " << c;
      }
    }
  }
  // An empty font would pass the loop above, as no bit would be set.
  EXPECT_GT(drawn, 100);
  for (auto [r, c] : ChangedCells()) {
    EXPECT_TRUE(r >= 8 && r <= 15 && c >= 20 && c <= 67) << "row " << r << " col " << c;
  }
  // Every letter leaves its mark in its own 8 columns.
  for (int k = 0; k < 6; ++k) {
    // Counts the changed cells whose column falls into letter k; the comparison adds 1 or 0.
    int inLetter = 0;
    for (auto [r, c] : ChangedCells()) inLetter += (c - 20) / 8 == k;
    EXPECT_GT(inLetter, 0) << "letter " << k;
  }
}

TEST_F(ScreenUtilTest, BigTextWithoutAFillUsesFullBlocks) {
  BigText("I", "", 1, 1, 0x4F);
  const auto cells = ChangedCells();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(cells.empty());
  // 219 is the full block in the DOS character set.
  for (auto [r, c] : cells) EXPECT_EQ(LocalScreen().Read(r, c), (Cell{219, 0x4F}));
}

TEST_F(ScreenUtilTest, BigTextUsesTheFirstFillCharacterAndDrawsNothingForEmptyText) {
  // Empty text comes first, while the screen is still untouched, so the cells found later belong
  // to the second call.
  BigText("", "#", 1, 1, 0x4F);
  EXPECT_TRUE(ChangedCells().empty());
  BigText("-", "*#", 1, 1, 0x4F);
  const auto cells = ChangedCells();
  ASSERT_FALSE(cells.empty());
  for (auto [r, c] : cells) EXPECT_EQ(LocalScreen().Read(r, c).Char, '*');
}

TEST_F(ScreenUtilTest, BigTextStopsAtTheScreenEdge) {
  // The first letter would need rows 20 to 27 and columns 75 to 82, so it is cut on both sides.
  // The second would start in column 83, wholly off the screen.
  BigText("WW", "#", 20, 75, 0x4F);
  for (auto [r, c] : ChangedCells()) {
    EXPECT_TRUE(r >= 20 && r <= 25 && c >= 75 && c <= 80) << "row " << r << " col " << c;
  }
}

TEST(Font8x8Test, PrintableCharactersHaveDistinctVisibleGlyphs) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int ch = 33; ch <= 126; ++ch) {
    std::vector<std::uint8_t> glyph(Font8x8[ch], Font8x8[ch] + 8);
    EXPECT_NE(glyph, std::vector<std::uint8_t>(8, 0)) << "character " << ch;
    // insert reports false when the same eight bytes are already in the set, so two characters
    // that look alike fail here.
    EXPECT_TRUE(seen.insert(glyph).second) << "character " << ch << " repeats another glyph";
  }
  // The blank is left out of the loop because its glyph has to be empty.
  EXPECT_EQ(std::vector<std::uint8_t>(Font8x8[' '], Font8x8[' '] + 8),
            std::vector<std::uint8_t>(8, 0));
}

// ---- LocalBackspace -------------------------------------------------------

struct BackspaceCase {
  // The wanted position is both the cell that must be blank and what comes back in row and col.
  int row, col, wantRow, wantCol;
};

void PrintTo(const BackspaceCase& c, std::ostream* os) { *os << "from " << c.row << "," << c.col; }

class LocalBackspaceTest : public ScreenUtilTest,
                           public ::testing::WithParamInterface<BackspaceCase> {};

TEST_P(LocalBackspaceTest, BlanksTheCellBeforeTheLocalCursor) {
  const BackspaceCase& c = GetParam();
  LocalScreen().SetCursor(c.row, c.col);
  int row = c.row, col = c.col;
  LocalBackspace(row, col);
  EXPECT_EQ(row, c.wantRow);
  EXPECT_EQ(col, c.wantCol);
  EXPECT_EQ(LocalScreen().Read(c.wantRow, c.wantCol).Char, ' ');
  // Just one cell may differ from the fill.
  EXPECT_EQ(ChangedCells().size(), 1u);
  EXPECT_EQ(link.sent, "");  // the line input sends the caller's backspace itself
}

// From column 1 the step goes to column 80 of the row above. At (1,1) there is nothing before the
// cursor, so the position stays and that cell itself is blanked.
INSTANTIATE_TEST_SUITE_P(Cases, LocalBackspaceTest,
                         ::testing::Values(BackspaceCase{7, 12, 7, 11}, BackspaceCase{5, 1, 4, 80},
                                           BackspaceCase{1, 1, 1, 1}, BackspaceCase{1, 2, 1, 1}));

TEST_F(ScreenUtilTest, LocalBackspaceLeavesTheCursorRightOfTheBlank) {
  LocalScreen().SetCursor(7, 12);
  // The zeros show that row and col are results only: the position is taken from the local
  // screen's cursor.
  int row = 0, col = 0;
  LocalBackspace(row, col);
  EXPECT_EQ(LocalScreen().CursorRow(), 7);
  EXPECT_EQ(LocalScreen().CursorCol(), 12);
}

// ---- MakeAttr and SplitAttr ----------------------------------------------

struct AttrCase {
  // Foregrounds from 16 to 31 are colours 0 to 15 with blinking.
  int fg, bg, attr;
};

void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.fg << " on " << c.bg; }

class AttrTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttrTest, PacksAndUnpacks) {
  const AttrCase& c = GetParam();
  EXPECT_EQ(MakeAttr(c.fg, c.bg), c.attr);
  int fg = -1, bg = -1;
  SplitAttr(fg, bg, c.attr);
  EXPECT_EQ(fg, c.fg);
  EXPECT_EQ(bg, c.bg);
}

// For 31 on 4, 31 is 16 + 15: blink 0x80, background 0x40 and foreground 0x0F make 0xCF, which is
// 207. With backgrounds from 0 to 7 the values split back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, AttrTest,
                         ::testing::Values(AttrCase{31, 4, 207}, AttrCase{28, 0, 140},
                                           AttrCase{15, 0, 15}, AttrCase{7, 1, 0x17},
                                           AttrCase{16, 7, 0xF0}));

TEST(MakeAttrTest, ABrightBackgroundAlsoSetsTheBlinkBit) {
  // 9 shifted into the high half is 0x90, whose top bit is the blink bit. Splitting 0x97 therefore
  // gives 7 + 16 = 23 on 1, not the 7 on 9 that went in.
  EXPECT_EQ(MakeAttr(7, 9), 0x97);
  int fg = 0, bg = 0;
  SplitAttr(fg, bg, 0x97);
  EXPECT_EQ(fg, 23);
  EXPECT_EQ(bg, 1);
}

}  // namespace
