// SFDOORS.DAT: its fields, times in seconds, TRUE/FALSE switches, the time
// credit of line 16 and the optional last line.
#include <string>

#include "getsys.h"
#include "textdroptest.h"

namespace {

// Helpers for the SFDOORS.DAT tests: the sample file goes in with chosen lines replaced,
// ReadSfdoorsDat fills the global CallerInfo, and WriteBack produces the file that a test
// compares.
class SfdoorsTest : public TextDropTest {
 protected:
  // Each pair is a line number, counted from 1, and the text to put there; with no pairs the
  // sample goes in unchanged.
  void GiveSfdoors(const std::vector<std::pair<int, std::string>>& changes = {}) {
    Give("sfdoors.dat", FixtureWith("sfdoors.dat", changes));
  }
  // TimeLeft is set equal to TimeLimit so that no minutes count as used, which lets a test expect
  // every line it did not change to come back as it was. Anything a test wants in the write, such
  // as TimeAdjustment, must be set before this call.
  void WriteBack() {
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteSfdoorsDat();
  }
};

TEST_F(SfdoorsTest, ReadsEveryFieldAndTheValuesTheFileDoesNotGive) {
  // The clock must be set before the read, which takes the logon minute and the last date on from
  // it.
  clock.Set(LocalTime{2026, 3, 15, 9, 41, 7});
  GiveSfdoors();
  ReadSfdoorsDat();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::SfdoorsDat);
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.FirstName, "John");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.TimeLimit, 45);
  // The limit is kept twice: 2700 seconds as the file has it, and 2700 / 60 = 45 minutes in
  // TimeLimit.
  EXPECT_EQ(c.SfdoorsLine8, 2700);
  // Switches differ in their "on" value: -1 here and in LocalDisplay, but 1 in ErrorCorrected.
  EXPECT_EQ(c.AnsiEnabled, -1);
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.Uploads, 37);
  EXPECT_EQ(c.Downloads, 412);
  EXPECT_EQ(c.TimeAllowed, 60);
  EXPECT_EQ(c.LogonSeconds, 50520);
  // 50520 seconds is 14 hours and 2 minutes; the minutes get no leading zero.
  EXPECT_EQ(c.LogonTime, "14:2");
  EXPECT_EQ(c.TimeCreditMinutes, 10);
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.FilesToday, 3);
  EXPECT_EQ(c.DailyDownloadLimitK, 2048);
  EXPECT_EQ(c.DailyDownloadK, 512);
  EXPECT_EQ(c.UploadK, 1200);
  EXPECT_EQ(c.DownloadK, 20480);
  EXPECT_EQ(c.HomePhone, "217-555-1212");
  EXPECT_EQ(c.City, "Springfield, IL");
  EXPECT_EQ(c.TrailingLine, "0");
  // Not in the file: the call counts from the door's start, today.
  EXPECT_EQ(c.LogonMinute, 9 * 60 + 41);
  EXPECT_EQ(c.LastDateOn, "03-15-26");
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LocalMode, 0);
}

// Zero and 0.4 count as local too, and all local forms go back as "0". Text after a real speed, as
// in "28800 ARQ", is kept.
TEST_F(SfdoorsTest, SpeedLineThatIsNoNumberMakesTheCallerLocal) {
  const struct {
    const char* line5;
    const char* speed;
    const char* written;
  } cases[] = {
      {"0", "LOCAL", "0"},   {"", "LOCAL", "0"},        {"LOCAL", "LOCAL", "0"},
      {"0.4", "LOCAL", "0"}, {"2400", "2400", "2400"}, {"28800 ARQ", "28800 ARQ", "28800 ARQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line5);
    // CallerInfo is global, so without this reset a value from the previous case could hide a
    // field the read failed to set.
    CallerInfo = CallerRecord{};
    GiveSfdoors({{5, c.line5}});
    ReadSfdoorsDat();
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
    WriteBack();
    // The std::string makes this compare text; two bare const char pointers would compare
    // addresses.
    EXPECT_EQ(CallerInfo.LocalMode, std::string(c.speed) == "LOCAL" ? 1 : 0);
    EXPECT_TRUE(SameBytes(FixtureWith("sfdoors.dat", {{5, c.written}}), Written()));
  }
}

TEST_F(SfdoorsTest, TrueFalseLines) {
  const struct {
    int line;
    const char* text;
    int ansi;
    int errorCorrected;
    const char* written;
  } cases[] = {
      {10, "TRUE", -1, 1, "TRUE"},    {10, "true", -1, 1, "true"},  {10, "True", -1, 1, "True"},
      {10, "FALSE", 0, 1, "FALSE"},   {10, "", 0, 1, ""},           {10, "Y", 0, 1, "Y"},
      {21, "true", -1, 1, "TRUE"},    {21, "FALSE", -1, 0, "FALSE"}, {21, "", -1, 0, "FALSE"},
      {21, "YES", -1, 0, "FALSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.text + "\"");
    CallerInfo = CallerRecord{};
    GiveSfdoors({{c.line, c.text}});
    ReadSfdoorsDat();
    EXPECT_EQ(CallerInfo.AnsiEnabled, c.ansi);
    EXPECT_EQ(CallerInfo.ColorEnabled, c.ansi);
    EXPECT_EQ(CallerInfo.ErrorCorrected, c.errorCorrected);
    WriteBack();
    EXPECT_TRUE(SameBytes(FixtureWith("sfdoors.dat", {{c.line, c.written}}), Written()));
  }
}

// The display drops odd seconds, but the write must not: 37815 shows as 10:30 and still goes back
// as 37815, not 37800. An empty line counts as 0 and is written so.
TEST_F(SfdoorsTest, LogonSecondsAreShownAsHoursAndMinutesAndGoBackAsRead) {
  const struct {
    const char* line15;
    const char* logon;
    const char* written;
  } cases[] = {
      {"37815", "10:30", "37815"}, {"3600", "1:0", "3600"}, {"0", "0:0", "0"},
      {"", "0:0", "0"},            {"86399", "23:59", "86399"}, {"59", "0:0", "59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line15);
    CallerInfo = CallerRecord{};
    GiveSfdoors({{15, c.line15}});
    ReadSfdoorsDat();
    EXPECT_EQ(CallerInfo.LogonTime, c.logon);
    EXPECT_EQ(CallerInfo.LogonMinute, 600);  // the clock's 10:00, never line 15
    WriteBack();
    EXPECT_EQ(WrittenLine(15), c.written);
  }
}

// The adjustment is subtracted, so a negative one adds credit: 600 seconds is 10 minutes, less -5
// gives 15, written as 900. In the last case 2147483647 / 60 gives 35791394 minutes, plus 32768 is
// 35824162, and times 60 that exceeds a signed 32-bit integer.
TEST_F(SfdoorsTest, TimeCreditTakesTheDownloadCreditInWholeMinutes) {
  const struct {
    const char* line16;
    int adjustment;
    const char* written;
  } cases[] = {
      {"600", -5, "900"},
      {"600", 0, "600"},
      {"630", 0, "600"},  // seconds short of a minute are dropped
      {"", -5, "300"},
      {"600", 3, "420"},  // a charge lowers it
      {"-120", 0, "-120"},
      // Near the 32-bit limit the seconds are still exact.
      {"2147483647", -32768, "2149449720"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line16) + " " + std::to_string(c.adjustment));
    CallerInfo = CallerRecord{};
    GiveSfdoors({{16, c.line16}});
    ReadSfdoorsDat();
    // The field holds 16 bits, so -32768 in the table is the largest credit it can carry.
    CallerInfo.TimeAdjustment = static_cast<std::int16_t>(c.adjustment);
    WriteBack();
    EXPECT_TRUE(SameBytes(FixtureWith("sfdoors.dat", {{16, c.written}}), Written()));
    // A second write gives the same file: the credit is not added twice.
    WriteSfdoorsDat();
    EXPECT_EQ(WrittenLine(16), c.written);
  }
}

TEST_F(SfdoorsTest, LastLineIsWrittenOnlyWhenTheBbsGaveOne) {
  const struct {
    int length;
    const char* line33;
    size_t written;
  } cases[] = {{33, "0", 33}, {33, "", 32}, {32, "", 32}, {20, "", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    CallerInfo = CallerRecord{};
    std::vector<std::string> lines = CrLfLines(FixtureWith("sfdoors.dat", {{33, c.line33}}));
    lines.resize(static_cast<size_t>(c.length));
    Give("sfdoors.dat", CrLfText(lines));
    ReadSfdoorsDat();
    WriteBack();
    EXPECT_EQ(WrittenLines().size(), c.written);
  }
}

}  // namespace
