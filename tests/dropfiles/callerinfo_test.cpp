// The rules all drop-file formats share: numbers from text, minute of the day,
// trimming, line reading and writing, and the missing-file path.
#include <string>
#include <vector>

#include "dropfiletest.h"
#include "errors.h"

namespace {

// Checks the number, time and trimming helpers against tables of inputs and results, then the
// drop-file line functions and CheckDropFile on real files in the fixture's directory. Tests store
// a file under one spelling and ask for it through DropPath in another, so finding it must not
// depend on letter case. When the file is missing, CheckDropFile leaves by a ProcessExit, which
// the tests catch before they look at the clock and TRELIS.ERR.
struct NumberCase {
  const char* text;
  // Holds the rounded number before any clamping: 99999 stays 99999 here but becomes 32767 in
  // value16.
  double value;
  std::int16_t value16;
  std::int32_t value32;
};

TEST(NumericValue, ReadsTheLeadingNumberRoundedHalfToEven) {
  const NumberCase cases[] = {
      {"0045", 45, 45, 45},
      {"12:30", 12, 12, 12},
      {"COM2", 0, 0, 0},
      {"", 0, 0, 0},
      {"   ", 0, 0, 0},
      {" -3.5", -4, -4, -4},
      {"2.5", 2, 2, 2},
      {"3.5", 4, 4, 4},
      {"-2.5", -2, -2, -2},
      {"0.49", 0, 0, 0},
      {".5", 0, 0, 0},
      {"1e2", 100, 100, 100},
      {"1.5E1", 15, 15, 15},
      {"1e", 1, 1, 1},          // an exponent without digits is not part of the number
      {"+7 minutes", 7, 7, 7},
      {"2400 BPS", 2400, 2400, 2400},
      {"-", 0, 0, 0},
      {".", 0, 0, 0},
      {"- 5", 0, 0, 0},         // no blanks between sign and digits
      {"inf", 0, 0, 0},         // only decimal numbers count
      {"nan", 0, 0, 0},
      {"0x1F", 0, 0, 0},
      {"99999", 99999, 32767, 99999},  // "unlimited" minutes saturate, never wrap
      {"-99999", -99999, -32768, -99999},
      {"32768", 32768, 32767, 32768},
      {"4294967296", 4294967296.0, 32767, 2147483647},
      {"-1e300", -1e300, -32768, -2147483647 - 1},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(NumericValue(c.text), c.value);
    EXPECT_EQ(NumericValue16(c.text), c.value16);
    EXPECT_EQ(NumericValue32(c.text), c.value32);
  }
  // Exponents beyond the range of a double: the huge one must still clamp to 32767 and the tiny
  // one end as 0. The double itself is not checked.
  EXPECT_EQ(NumericValue16("1e999"), 32767);
  EXPECT_EQ(NumericValue16("1e-999"), 0);
}

TEST(MinuteOfDayText, TakesHoursFromTheFirstTwoAndMinutesFromTheLastTwoCharacters) {
  const struct {
    const char* text;
    int minute;
  } cases[] = {
      {"14:02", 842}, {"00:00", 0}, {"23:59", 1439}, {"7:30", 450}, {"", 0}, {"12", 732},
  };
  // "7:30" works although its first two characters are "7:", because the number stops at the
  // colon: 7 * 60 + 30 = 450. In "12" the same two characters serve as hours and minutes: 12 * 60
  // + 12 = 732.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MinuteOfDayText(c.text), c.minute);
  }
}

TEST(TextRules, TrimOnlyBlanksAndUpperCaseOnlyAsciiLetters) {
  EXPECT_EQ(TrimBlanks("  John Doe  "), "John Doe");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("\tX\t"), "\tX\t");
  EXPECT_EQ(UpperCase("rip ng \x82z"), "RIP NG \x82Z");  // code page 437 bytes stay as they are
  EXPECT_EQ(PlainNumber(100), "100");
  EXPECT_EQ(PlainNumber(-5), "-5");
  EXPECT_EQ(SignedNumber(100), " 100");
  EXPECT_EQ(SignedNumber(0), " 0");
  EXPECT_EQ(SignedNumber(-5), "-5");
}

class DropLinesTest : public DropFileTest {};

TEST_F(DropLinesTest, ReadsSlotsOneToMaxWithMissingLinesEmpty) {
  dir.Write("drop.txt", "  first  \r\nsecond\n\r\n  \r\nlast without end");
  // A maximum of 7 gives eight elements: slot 0 stays empty so that the index equals the line
  // number. The file has five lines with mixed line ends, so slots 6 and 7 are filled up with
  // empty text.
  const std::vector<std::string> slots = ReadDropLines(DropPath("DROP.TXT"), 7);
  const std::vector<std::string> expected = {"", "first", "second", "", "", "last without end", "", ""};
  EXPECT_EQ(slots, expected);

  // With false the blanks around "first" survive, and the lines after the second are left out.
  const std::vector<std::string> raw = ReadDropLines(DropPath("Drop.Txt"), 2, false);
  const std::vector<std::string> expectedRaw = {"", "  first  ", "second"};
  EXPECT_EQ(raw, expectedRaw);
}

TEST_F(DropLinesTest, ReadingAFileThatCannotBeOpenedRaisesFileNotFound) {
  try {
    ReadDropLines(DropPath("NOPE.SYS"), 3);
    FAIL() << "no error raised";
  } catch (const RunError& e) {
    EXPECT_EQ(e.Number, 53);
  }
}

TEST_F(DropLinesTest, WritesCrLfAfterEveryLineOverTheOldFile) {
  // The old text is longer than the new, so a writer that did not truncate would leave a tail
  // behind.
  dir.Write("door.sys", "old contents that are much longer than the new ones\r\n");
  WriteDropLines(DropPath("DOOR.SYS"), {"COM1:", "", "45"});
  EXPECT_TRUE(SameBytes("COM1:\r\n\r\n45\r\n", dir.Read("door.sys")));
  EXPECT_EQ(dir.Read("DOOR.SYS"), "");  // the BBS's own spelling of the name is kept
}

// Watches the local screen at the moment the missing-file notice starts waiting.
class SnapshotClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  // Copies the screen on the first wait only, before the base clock handles it, so later output
  // cannot change what the test sees.
  bool WaitReadable(std::span<const int> fds, int timeoutMs) override {
    if (!taken) {
      taken = true;
      row19 = LocalScreen().RowText(19);
      cell = LocalScreen().Read(19, 20);
      bells = LocalScreen().BellCount();
    }
    return FakeClock::WaitReadable(fds, timeoutMs);
  }
  bool taken = false;
  std::string row19;
  Cell cell;
  int bells = 0;
};

class CheckDropFileTest : public DropFileTest {};

TEST_F(CheckDropFileTest, ReturnsWhenTheFileIsThere) {
  dir.Write("door.sys", "COM1:\r\n");
  CheckDropFile(DropPath("DOOR.SYS"), 30);
  EXPECT_EQ(LocalScreen().BellCount(), 0);
}

TEST_F(CheckDropFileTest, MissingFileTellsTheSysopWaitsAndEndsInErrorFiftyThree) {
  SnapshotClock snap{LocalTime{2026, 3, 15, 10, 0, 0}};
  SetClock(&snap);
  LocalScreen().Write("left over from before");
  const std::int64_t start = snap.SteadyMs();
  // TRELIS.ERR is read from this directory afterwards, so the check has to run with it as the
  // current one.
  InDirectory(dir.Path(), [&] {
    try {
      CheckDropFile(DropPath("DOOR.SYS"), 30);
      ADD_FAILURE() << "CheckDropFile returned";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.Status, 0);
    }
  });
  ASSERT_TRUE(snap.taken);
  // A full row of 80 columns: 19 blanks, 27 characters of message, 34 blanks. The message starts
  // in column 20, the cell the snapshot reads.
  EXPECT_EQ(snap.row19, std::string(19, ' ') + "Error reading System File!!" + std::string(34, ' '));
  EXPECT_EQ(snap.cell.Attr, 0x0C);
  EXPECT_EQ(snap.bells, 1);
  // 72 ticks of about 54.9 ms each come to 3954 ms.
  EXPECT_GE(snap.SteadyMs() - start, 3954);  // 4 steps of 18 timer ticks

  const std::string expected = ErrorLogLine(53, 30);
  ASSERT_NE(expected.find(" ON "), std::string::npos);
  // Only the part before " ON " is compared; the rest of the log line is left out.
  EXPECT_NE(dir.Read("TRELIS.ERR").find(expected.substr(0, expected.find(" ON "))), std::string::npos)
      << dir.Read("TRELIS.ERR");
}

TEST_F(CheckDropFileTest, LocalKeyCutsTheWaitShort) {
  // The key is queued before the wait begins, so the notice finds it at once.
  console.PushKey(13);
  const std::int64_t start = clock.SteadyMs();
  InDirectory(dir.Path(), [&] {
    EXPECT_THROW(CheckDropFile(DropPath("USERINFO.DAT"), 75), ProcessExit);
  });
  EXPECT_LT(clock.SteadyMs() - start, 3954);
  EXPECT_NE(dir.Read("TRELIS.ERR").find("75"), std::string::npos);
}

}  // namespace
