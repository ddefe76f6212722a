// CHAIN.TXT read at start-up: the fixture as a BBS writes it, the lines that are
// more than a field, a short file, the missing file, and that it is never written back.
#include <string>
#include <vector>

#include "dropfiletest.h"
#include "errors.h"
#include "getsys.h"

namespace {

class ChainTxtTest : public DropFileTest {
 protected:
  // Stores `bytes` as the BBS would (lower-case name) and points the door at it.
  void GiveChainTxt(const std::string& bytes) {
    dir.Write("chain.txt", bytes);
    CallerInfo.DropFilePath = DropPath("CHAIN.TXT");
  }
  // The fixture with line `n` (1-based) replaced, read through the kind table.
  void ReadWithLine(int n, const std::string& text) {
    std::vector<std::string> lines = CrLfLines(FixtureBytes("chain.txt"));
    lines[static_cast<size_t>(n - 1)] = text;
    CallerInfo = CallerRecord{};
    GiveChainTxt(CrLfText(lines));
    RunReader(DropFileKind::ChainTxt);
  }
};

TEST_F(ChainTxtTest, ReadsTheFieldsOfAFullFile) {
  GiveChainTxt(FixtureBytes("chain.txt"));
  CallerInfo.BbsName = "Config BBS";  // the configuration's names stay
  CallerInfo.SysopName = "Sam Sysop";
  RunReader(DropFileKind::ChainTxt);
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::ChainTxt);
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.Alias, "JOHNNY Q");  // line 2, the handle
  EXPECT_EQ(c.LastDateOn, "03/15/94");
  EXPECT_EQ(c.PageLength, 25);
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.AnsiEnabled, 0);
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.ConnectSpeed, "9600");
  EXPECT_EQ(c.PortSpeed, "");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.LogonTime, "14:2");
  EXPECT_EQ(c.LogonMinute, 842);
  EXPECT_EQ(c.TimeUsed, 7);
  EXPECT_EQ(c.Uploads, 12);
  EXPECT_EQ(c.Downloads, 48);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.Node, 1);
  EXPECT_EQ(c.BbsName, "Config BBS");
  EXPECT_EQ(c.SysopName, "Sam Sysop");
  EXPECT_EQ(c.LocalMode, 0);  // start-up decides it from the speed
}

TEST_F(ChainTxtTest, SecondsBecomeWholeMinutesWithTheRemainderDropped) {
  const struct {
    int line;
    const char* text;
    int minutes;
  } cases[] = {
      {16, "3599", 59},  {16, "3600", 60},     {16, "59", 0},        {16, "", 0},
      {16, "3599.6", 60},  // the value is rounded before it is divided
      {16, "-61", -1},   {16, "99999999", 32767}, {25, "420", 7},   {25, "119", 1},
      {25, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.text + "\"");
    ReadWithLine(c.line, c.text);
    EXPECT_EQ(c.line == 16 ? CallerInfo.TimeLimit : CallerInfo.TimeUsed, c.minutes);
  }
}

TEST_F(ChainTxtTest, KbAnywhereInTheSpeedLineMakesTheCallerLocal) {
  const struct {
    const char* text;
    const char* speed;
  } cases[] = {{"KB", "LOCAL"}, {"0KB", "LOCAL"}, {"9600", "9600"}, {"kb", "kb"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadWithLine(20, c.text);
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
  }
}

TEST_F(ChainTxtTest, AnsiLineWithAOneGivesColour) {
  const struct {
    const char* text;
    int color;
  } cases[] = {{"1", -1}, {"0", 0}, {"", 0}, {"10", -1}, {"Y", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadWithLine(14, c.text);
    EXPECT_EQ(CallerInfo.ColorEnabled, c.color);
  }
}

TEST_F(ChainTxtTest, LogonSecondsGiveTheLogonTimeOrElseTheDoorStart) {
  const struct {
    const char* text;
    const char* time;
    int minute;
  } cases[] = {
      {"37815", "10:30", 630}, {"3600", "1:0", 60},  {"59", "0:0", 0},
      {"86399", "23:59", 1439}, {"50520.00", "14:2", 842},
      // No time of day: counted from the door's start (the clock shows 10:00).
      // 0 is what one widely used BBS always writes, not a call from midnight.
      {"", "10:00", 600},      {"86400", "10:00", 600}, {"-5", "10:00", 600},
      {"noon", "10:00", 600},  {"0", "10:00", 600},     {"0.00", "10:00", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadWithLine(24, c.text);
    EXPECT_EQ(CallerInfo.LogonTime, c.time);
    EXPECT_EQ(CallerInfo.LogonMinute, c.minute);
  }
}

TEST_F(ChainTxtTest, ShortFileLeavesTheMissingFieldsEmpty) {
  GiveChainTxt(CrLfText({"17", "JOHNNY Q", "John Q Public"}));
  RunReader(DropFileKind::ChainTxt);
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.SecurityLevel, 0);
  EXPECT_EQ(c.TimeLimit, 0);
  EXPECT_EQ(c.ConnectSpeed, "");
  EXPECT_EQ(c.ComPort, 0);
  EXPECT_EQ(c.Downloads, 0);
  EXPECT_EQ(c.LogonTime, "10:00");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.Node, 1);
}

TEST_F(ChainTxtTest, MissingFileEndsInErrorFiftyThreeAtItsLocation) {
  CallerInfo.DropFilePath = DropPath("CHAIN.TXT");
  InDirectory(dir.Path(), [&] {
    EXPECT_THROW(RunReader(DropFileKind::ChainTxt), ProcessExit);
  });
  std::string expected = ErrorLogLine(53, 130);
  expected.erase(expected.find(" ON "));
  EXPECT_EQ(dir.Read("TRELIS.ERR").rfind(expected, 0), 0u) << dir.Read("TRELIS.ERR");
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::ChainTxt);
  EXPECT_EQ(CallerInfo.UserName, "");
}

TEST(ReadOnlyKinds, ChainTxtAndGtuserBbsAreNeverWrittenBack) {
  for (DropFileKind kind : {DropFileKind::ChainTxt, DropFileKind::GtuserBbs}) {
    SCOPED_TRACE(std::string(DropFileKindName(kind)));
    EXPECT_FALSE(HasWriter(kind));
    EXPECT_THROW(RunWriter(kind), RunError);
  }
}

}  // namespace
