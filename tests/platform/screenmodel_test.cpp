// Tests for the local screen model: a differential run against libvterm, and
// what an emulator cannot judge (text window, direct writes, change counting).
#include "screenmodel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "vtermscreen.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/ansi/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every glyph byte: the PC symbols in the control range (those that are not
// console controls, and not form feed, which a caller's terminal takes as a
// clear screen), DEL, and 0x80-0xFF, in rows of 64.
std::string GlyphChart() {
  std::string out = "\x1b[2;1H";
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27) continue;
    out.push_back(static_cast<char>(b));
    if (b % 64 == 63) out += "\r\n";
  }
  return out;
}

struct StreamCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Streams as the door writes them locally: positioning with ESC [ row ; col f,
// colour sequences ESC [ 0|1 ; 3x ; 4x m (blink turns the leading 0 or a second
// copy's 1 into 5), ESC [ 0 m after every text, clears, line erases and new
// lines; plus the sequences and controls of prepared ANSI screens.
std::vector<StreamCase> Streams() {
  return {
      {"positioned text in every colour",
       "\x1b[1;1f\x1b[0;30;47mblack\x1b[0m\x1b[1;10f\x1b[0;34;40mblue\x1b[0m"
       "\x1b[1;20f\x1b[0;32;40mgreen\x1b[0m\x1b[1;30f\x1b[0;36;40mcyan\x1b[0m"
       "\x1b[2;1f\x1b[0;31;40mred\x1b[0m\x1b[2;10f\x1b[0;35;40mmagenta\x1b[0m"
       "\x1b[2;20f\x1b[0;33;40mbrown\x1b[0m\x1b[2;30f\x1b[0;37;40mgrey\x1b[0m"
       "\x1b[3;1f\x1b[1;30;40mdark grey\x1b[0m\x1b[3;12f\x1b[1;34;41mlight blue\x1b[0m"
       "\x1b[3;24f\x1b[1;32;42mlight green\x1b[0m\x1b[3;36f\x1b[1;36;43mlight cyan\x1b[0m"
       "\x1b[4;1f\x1b[1;31;44mlight red\x1b[0m\x1b[4;12f\x1b[1;35;45mlight magenta\x1b[0m"
       "\x1b[4;27f\x1b[1;33;46myellow\x1b[0m\x1b[4;35f\x1b[1;37;47mwhite\x1b[0m"
       "\x1b[23;80f\x1b[1;37;44m!\x1b[0m"},
      {"blinking text, dark and bright",
       "\x1b[5;1f\x1b[5;33;40mdark blink\x1b[0m"
       "\x1b[6;1f\x1b[1;37;40m\x1b[5;37;40mbright blink\x1b[0m"
       "\x1b[7;1f\x1b[1;31;40m Press (\x1b[0m\x1b[1;37;40m\x1b[5;37;40mENTER\x1b[0m"
       "\x1b[1;31;40m) to Continue \x1b[0m"},
      {"clear screen to a background, then text",
       "garbage everywhere\r\n\x1b[1;37;41m\x1b[2Jon red\x1b[0m after"},
      {"erase to end of line and blanks in a colour",
       "\x1b[3;1f0123456789012345678901234567890123456789"
       "\x1b[3;11f\x1b[1;37;44m\x1b[0K\x1b[0m"
       "\x1b[4;1f0123456789012345678901234567890123456789"
       "\x1b[4;5f\x1b[1;37;42m     \x1b[0m\x1b[4;20f\x1b[K"},
      {"CR, LF and CR LF",
       "\x1b[2;5fabc\ndef\r\nghi\r\n\r\njkl\rX"},
      {"backspace stops at column 1",
       "\x1b[3;1fabcd\b\bX\r\b\bY\x1b[4;1fline\b \b"},
      {"bell draws nothing", "\x1b[2;2fa\x07" "b\x07\x07"},
      {"tab stops",
       "\tA\tB\r\n\x1b[2;8f\tC\x1b[2;9f\tD\x1b[2;70f\t\tE\x1b[3;80f\tF"},
      {"new lines scroll past row 25",
       "\x1b[23;1f\x1b[1;33;44mrow 23\x1b[0m\r\nrow 24\r\nrow 25\r\n"
       "\x1b[0;31;46mscrolled once\r\nand twice\x1b[0m\r\n"},
      {"line feed at the bottom keeps the column and scrolls",
       "\x1b[1;1ftop\x1b[25;10fbottom\n\nnext"},
      {"wrap after column 80",
       "\x1b[5;75f0123456789\x1b[8;1f"
       "0123456789012345678901234567890123456789012345678901234567890123456789012345678X"
       "\r\nafter a full line\x1b[12;80fZ\x1b[12;1f"},
      {"full last row then more text scrolls once",
       "\x1b[1;1ffirst\x1b[25;1f\x1b[0;32;40m"
       "================================================================================"
       "more\x1b[0m"},
      {"full last row, line feed, then text",
       "\x1b[25;1f"
       "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ"
       "\nZ\x1b[10;1f"
       "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"
       "\b\bQ\x1b[12;1f"
       "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"
       "\x1b[CR\x1b[0mS"},
      {"cursor movement and clamping",
       "\x1b[10;10fX\x1b[3AU\x1b[2BD\x1b[5CR\x1b[4DL\x1b[AU\x1b[0Bd"
       "\x1b[HH\x1b[;5Hs\x1b[7Hr\x1b[0;0Ho\x1b[99;99Hz\x1b[1;1f\x1b[9Dq\x1b[99Aw"
       "\x1b[25;1f\x1b[9Bb\x1b[99Cc"},
      {"erase in display and line",
       "\x1b[1;1f\x1b[1;37;44m\x1b[2J\x1b[0m"
       "\x1b[3;1fkeep this line\x1b[5;1fmiddle of the screen\x1b[5;7f\x1b[0;30;43m\x1b[1J"
       "\x1b[0m\x1b[8;1fpart of the line\x1b[8;6f\x1b[1K\x1b[9;1fwhole line\x1b[9;4f\x1b[2K"
       "\x1b[15;1fbelow\x1b[12;40f\x1b[0;37;41m\x1b[0J\x1b[0mx\x1b[20;1f\x1b[J"},
      {"graphic renditions on and off",
       "\x1b[2;1f\x1b[0;33;44mplain\x1b[1mbold\x1b[22mnormal\x1b[5mblink\x1b[25msteady"
       "\x1b[7mreverse\x1b[1mbold reverse\x1b[27mbold\x1b[39mdefault fg\x1b[49mdefault bg"
       "\x1b[3;1f\x1b[;1;;36mempty parameters\x1b[mreset\x1b[1;5;7;31;42mall\x1b[0m"},
      {"cursor visibility, position request and unknown sequences",
       "\x1b[?25lhidden\x1b[6n\x1b[1;2;3z\x1b[=5hstill here\x1b[?25h"
       "\x1b[2;1f\x1b[?25l"},
      {"code page 437 glyphs", GlyphChart()},
      {"menu screen with line-drawing boxes", Fixture("box.ans")},
      {"colour blocks and shades", Fixture("blocks.ans")},
      {"picture taller than the screen", Fixture("scroll.ans")},
  };
}

class ScreenDifferential : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ScreenDifferential, MatchesAnIndependentTerminal) {
  const std::string& bytes = GetParam().bytes;
  ASSERT_FALSE(bytes.empty());
  ScreenModel local;
  ReferenceTerminal remote;
  local.Write(bytes);
  remote.Feed(bytes);

  EXPECT_TRUE(SameCells(local, remote));
  EXPECT_EQ(local.CursorRow(), remote.CursorRow());
  EXPECT_EQ(local.CursorCol(), remote.CursorCol());
  EXPECT_EQ(local.CursorVisible(), remote.CursorVisible());
  EXPECT_EQ(local.BellCount(), remote.BellCount());

  // The same stream one byte per call gives the same screen: parser state
  // survives between writes on both sides.
  ScreenModel bytewise;
  ReferenceTerminal remoteBytewise;
  for (const char ch : bytes) {
    bytewise.Write(std::string_view(&ch, 1));
    remoteBytewise.Feed(std::string_view(&ch, 1));
  }
  EXPECT_TRUE(SameCells(bytewise, remoteBytewise));
  EXPECT_EQ(bytewise.CursorRow(), local.CursorRow());
  EXPECT_EQ(bytewise.CursorCol(), local.CursorCol());
  for (int r = 1; r <= ScreenModel::Rows; ++r)
    for (int c = 1; c <= ScreenModel::Cols; ++c)
      ASSERT_EQ(bytewise.Read(r, c), local.Read(r, c)) << "row " << r << ", column " << c;
}

INSTANTIATE_TEST_SUITE_P(Streams, ScreenDifferential, ::testing::ValuesIn(Streams()),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

// The comparison itself must catch a difference and say where it is.
TEST(SameCells, ReportsTheFirstDifferingCell) {
  ScreenModel local;
  ReferenceTerminal remote;
  local.Write("\x1b[3;5fab\x1b[1;31mc");
  remote.Feed("\x1b[3;5fab\x1b[1;32mc");
  const auto result = SameCells(local, remote);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("row 3, column 7"), std::string::npos)
      << result.message();
}

// Long text written at once (where the lines that scroll away unseen are
// skipped) leaves the same cells and cursor as the same bytes written one at
// a time: lines of every length, exactly 80 columns (the deferred wrap), CR
// or LF alone, controls shown as glyphs, colours and tabs between, in
// windows of several sizes and from cursors inside and outside them.
TEST(ScreenModel, LongTextAtOnceEqualsByteByByte) {
  struct Case {
    const char* name;
    int top, bottom, row, col;
    std::string line;  // repeated with a counter
  };
  const Case cases[] = {
      {"short lines, full screen", 1, 25, 1, 1, "line\r\n"},
      {"80 columns", 1, 23, 23, 1, std::string(80, 'w') + "\r\n"},
      {"80 columns, no line end", 1, 23, 5, 40, std::string(80, 'n')},
      {"longer than a row", 1, 23, 10, 1, std::string(130, 'l') + "\r\n"},
      {"line feeds alone", 2, 20, 2, 70, "ab\n"},
      {"carriage returns between", 1, 25, 25, 80, "progress\rdone\r\n"},
      {"cursor below the window", 1, 23, 25, 1, "status\r\n"},
      {"glyph controls", 1, 23, 12, 1, "\x01\x02\xb3\x0c\x7f x\r\n"},
      {"colours and tabs", 1, 23, 1, 1, "\x1b[1;3" "1mred\tafter tab\x1b[0m\r\n"},
      {"bells and backspaces", 3, 22, 22, 1, "ab\b\ac\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (int n = 0; text.size() < 20000; ++n) text += std::to_string(n) + c.line;
    ScreenModel whole, bytewise;
    for (ScreenModel* m : {&whole, &bytewise}) {
      m->SetWindow(c.top, c.bottom);
      m->SetCursor(c.row, c.col);
    }
    whole.Write(text);
    for (const char ch : text) bytewise.Write(std::string_view(&ch, 1));
    for (int r = 1; r <= ScreenModel::Rows; ++r) {
      for (int col = 1; col <= ScreenModel::Cols; ++col) {
        ASSERT_EQ(whole.Read(r, col), bytewise.Read(r, col)) << "row " << r << ", column " << col;
      }
    }
    EXPECT_EQ(whole.CursorRow(), bytewise.CursorRow());
    EXPECT_EQ(whole.CursorCol(), bytewise.CursorCol());
    EXPECT_EQ(whole.BellCount(), bytewise.BellCount());
    // The same next glyph lands in the same cell (a pending wrap is kept).
    whole.Write("Z");
    bytewise.Write("Z");
    EXPECT_EQ(whole.CursorRow(), bytewise.CursorRow());
    EXPECT_EQ(whole.RowText(whole.CursorRow()), bytewise.RowText(bytewise.CursorRow()));
  }
}

// --- What the emulator cannot judge --------------------------------------

TEST(ScreenModel, TextWindowScrollsOnlyItsRows) {
  ScreenModel screen;
  screen.PutText(24, 1, "status line one", 0x70);
  screen.PutText(25, 1, "status line two", 0x70);
  screen.SetWindow(1, 23);
  screen.Write("\x1b[1;1ffirst row\x1b[23;1flast row\r\nnew row");
  EXPECT_EQ(screen.RowText(1).substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(screen.RowText(22).substr(0, 8), "last row");
  EXPECT_EQ(screen.RowText(23).substr(0, 7), "new row");
  EXPECT_EQ(screen.RowText(24).substr(0, 15), "status line one");
  EXPECT_EQ(screen.RowText(25).substr(0, 15), "status line two");
  EXPECT_EQ(screen.Read(24, 1).Attr, 0x70);
  EXPECT_EQ(screen.CursorRow(), 23);

  // A full row 23 followed by more text wraps into the window, not into row 24.
  screen.Write("\x1b[23;1f" + std::string(80, '=') + "wrapped");
  EXPECT_EQ(screen.RowText(22), std::string(80, '='));
  EXPECT_EQ(screen.RowText(23).substr(0, 7), "wrapped");
  EXPECT_EQ(screen.RowText(24).substr(0, 15), "status line one");

  // Below the window a line feed stops at the last row and scrolls nothing.
  screen.Write("\x1b[25;20f\n\nX");
  EXPECT_EQ(screen.CursorRow(), 25);
  EXPECT_EQ(screen.RowText(24).substr(0, 15), "status line one");

  screen.ClearWindow(0x17);
  EXPECT_EQ(screen.Read(1, 1), (Cell{' ', 0x17}));
  EXPECT_EQ(screen.Read(23, 80), (Cell{' ', 0x17}));
  EXPECT_EQ(screen.RowText(24).substr(0, 15), "status line one");
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorCol(), 1);
}

TEST(ScreenModel, PutTextStopsAtColumn80AndLeavesTheCursor) {
  ScreenModel screen;
  screen.SetCursor(5, 5);
  screen.PutText(2, 75, "ab\r\ncdefgh", 0x1F);
  EXPECT_EQ(screen.Read(2, 75), (Cell{'a', 0x1F}));
  EXPECT_EQ(screen.Read(2, 77), (Cell{'\r', 0x1F}));  // no controls: stored as is
  EXPECT_EQ(screen.Read(2, 80), (Cell{'d', 0x1F}));
  EXPECT_EQ(screen.Read(3, 1), Cell{});
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_EQ(screen.CursorCol(), 5);
}

TEST(ScreenModel, OutOfRangeCellsAreIgnored) {
  ScreenModel screen;
  const auto before = screen.RowText(1);
  screen.Put(0, 1, Cell{'x', 0x4F});
  screen.Put(26, 1, Cell{'x', 0x4F});
  screen.Put(1, 81, Cell{'x', 0x4F});
  screen.PutText(0, 1, "xyz", 0x4F);
  EXPECT_EQ(screen.Read(0, 0), Cell{});
  EXPECT_EQ(screen.Read(25, 81), Cell{});
  EXPECT_EQ(screen.RowText(1), before);
  EXPECT_EQ(screen.RowText(26), "");
}

TEST(ScreenModel, CursorVisibility) {
  ScreenModel screen;
  EXPECT_TRUE(screen.CursorVisible());
  screen.Write("\x1b[?25l");
  EXPECT_FALSE(screen.CursorVisible());
  screen.Write("\x1b[?25h");
  EXPECT_TRUE(screen.CursorVisible());
  screen.SetCursorVisible(false);
  EXPECT_FALSE(screen.CursorVisible());
}

TEST(ScreenModel, VersionCountsChangesOnly) {
  ScreenModel screen;
  auto version = screen.Version();
  auto changed = [&] {
    const bool moved = screen.Version() != version;
    version = screen.Version();
    return moved;
  };
  (void)screen.Read(1, 1);
  (void)screen.RowText(1);
  (void)screen.CursorRow();
  EXPECT_FALSE(changed());
  screen.Write("A");
  EXPECT_TRUE(changed());
  screen.Write("\x1b[5;5H");
  EXPECT_TRUE(changed());
  screen.Put(3, 3, Cell{'x', 0x07});
  EXPECT_TRUE(changed());
  screen.PutText(4, 1, "text", 0x07);
  EXPECT_TRUE(changed());
  screen.SetCursor(1, 1);
  EXPECT_TRUE(changed());
  screen.Write("\x1b[?25l");
  EXPECT_TRUE(changed());
  screen.SetCursorVisible(false);  // already hidden
  EXPECT_FALSE(changed());
  screen.Write("\x07");
  EXPECT_TRUE(changed());
  EXPECT_EQ(screen.BellCount(), 1);
  screen.Clear(0x07);
  EXPECT_TRUE(changed());
  screen.ScrollUp(1, 25, 0x07);
  EXPECT_TRUE(changed());
}

TEST(ScreenModel, EscapeSequenceSplitBetweenWrites) {
  ScreenModel screen;
  screen.Write("\x1b");
  screen.Write("[1;3");
  screen.Write("1");
  screen.Write("mX\x1b[");
  EXPECT_EQ(screen.Read(1, 1), (Cell{'X', 0x0C}));
  screen.Write("3;4");
  screen.Write("fY");
  EXPECT_EQ(screen.Read(3, 4), (Cell{'Y', 0x0C}));
  EXPECT_EQ(screen.Read(1, 2).Char, ' ');  // no parameter byte leaked out as a glyph
}

// Behaviour of the DOS console that a caller's terminal does not share.
TEST(ScreenModel, ConsoleOnlyBehaviour) {
  ScreenModel screen;
  // Form feed is a glyph on the PC screen (the door clears the local screen
  // directly instead of writing one).
  screen.Write("a\x0c" "b");
  EXPECT_EQ(screen.RowText(1).substr(0, 3), "a\x0c" "b");

  // ESC [ s and ESC [ u save and restore the position.
  screen.Write("\x1b[5;10f\x1b[s\x1b[20;1fmoved\x1b[uback");
  EXPECT_EQ(screen.RowText(5).substr(9, 4), "back");

  // Concealed text takes the background colour.
  screen.Write("\x1b[7;1f\x1b[0;1;33;44;8mhidden\x1b[28mshown\x1b[0m");
  EXPECT_EQ(screen.Read(7, 1), (Cell{'h', 0x11}));
  EXPECT_EQ(screen.Read(7, 7), (Cell{'s', 0x1E}));

  // Setting the attribute directly also sets the pen that later sequences
  // change: only bold goes, yellow on blue stays.
  screen.SetAttr(0x1E);
  screen.Write("\x1b[9;1f\x1b[22mx");
  EXPECT_EQ(screen.Read(9, 1), (Cell{'x', 0x16}));
}

// --- Code page 437 -------------------------------------------------------

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t cp;
  } cases[] = {
      {0x00, U' '},     {0x01, U'\u263A'}, {0x0C, U'\u2640'}, {0x1B, U'\u2190'},
      {'A', U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'},
      {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.cp) << int(c.byte);
}

// Every byte but 0x00 is its own printable character: no two alike, none a
// control that would act on the sysop's terminal instead of being shown.
TEST(Cp437, DistinctPrintableCharacters) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const char32_t cp = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) << b;
    EXPECT_TRUE(seen.insert(cp).second) << b;
  }
}

}  // namespace
