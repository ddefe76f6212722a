// DORINFOx.DEF: its fields, the node from the file name, the port and speed
// lines and what a local run writes back, and the signed number lines.
#include <string>

#include "getsys.h"
#include "textdroptest.h"

namespace {

// GiveDorinfo stores the fixture with chosen lines replaced, ReadDorinfoDef fills CallerInfo, and
// WriteBack writes it out for comparison. The pairs in `changes` hold a 1-based line number and
// its new text.
class DorinfoTest : public TextDropTest {
 protected:
  void GiveDorinfo(const std::vector<std::pair<int, std::string>>& changes = {}) {
    Give("dorinfo1.def", FixtureWith("dorinfo1.def", changes));
  }
  void WriteBack() {
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteDorinfoDef();
  }
};

TEST_F(DorinfoTest, ReadsEveryFieldAndTheValuesTheFileDoesNotGive) {
  // A time other than the 10:00 set for every test shows that the logon time is taken from the
  // clock, as the file has none.
  clock.Set(LocalTime{2026, 3, 15, 9, 41, 7});
  GiveDorinfo();
  ReadDorinfoDef();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::DorinfoDef);
  EXPECT_EQ(c.DropBbsName, "THE MAIN BOARD");
  EXPECT_EQ(c.DorinfoSysopFirst, "JANE");
  EXPECT_EQ(c.DorinfoSysopLast, "SYSOP");
  EXPECT_EQ(c.ComPortText, "COM2");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.ConnectSpeed, "19200");
  EXPECT_EQ(c.PortSpeed, "19200");
  EXPECT_EQ(c.FirstName, "JOHN");
  EXPECT_EQ(c.LastName, "PUBLIC");
  EXPECT_EQ(c.UserName, "JOHN PUBLIC");
  EXPECT_EQ(c.City, "SPRINGFIELD, IL");
  EXPECT_EQ(c.GraphicsText, "1");
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.TrailingLine, "-1");
  EXPECT_EQ(c.Node, 1);
  EXPECT_EQ(c.LocalMode, 0);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LogonTime, "09:41");
  EXPECT_EQ(c.LogonMinute, 9 * 60 + 41);
  // The file gives neither a call count nor a last date, so the reader fills in 1 and 01-01-80.
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.LastDateOn, "01-01-80");
  // The configured sysop is not replaced by the file's.
  EXPECT_EQ(c.SysopFirstName, "");
}

// Digits 1 to 9 stand for themselves, "0" is 10, and letters count on from A = 10, so Z is 10 + 25
// = 35. Without a character there, as in "dorinfo.def", the node is 1.
TEST_F(DorinfoTest, NodeIsTheCharacterAfterDorinfoInTheFileName) {
  const struct {
    const char* fileName;
    int node;
  } cases[] = {
      {"dorinfo1.def", 1}, {"dorinfo2.def", 2}, {"dorinfo9.def", 9},
      {"dorinfo.def", 1},  {"dorinfoa.def", 10}, {"dorinfo0.def", 10},
      // Past node 9 BBSes go on with letters (A is 10) or write node 10 as 0.
      {"dorinfob.def", 11}, {"dorinfoz.def", 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    CallerInfo = CallerRecord{};
    // The contents are the same for every name, so the node can only come from the path.
    Give(c.fileName, FixtureBytes("dorinfo1.def"));
    ReadDorinfoDef();
    EXPECT_EQ(CallerInfo.Node, c.node);
  }
  // Names without a directory, shorter than the 12 characters looked at.
  dir.Write("dorinfo.def", FixtureBytes("dorinfo1.def"));
  dir.Write("dorinfo", FixtureBytes("dorinfo1.def"));
  // These paths have no directory part, so the scratch directory must be the working directory for
  // the files to be found.
  InDirectory(dir.Path(), [&] {
    for (const char* path : {"DORINFO.DEF", "DORINFO"}) {
      SCOPED_TRACE(path);
      CallerInfo = CallerRecord{};
      CallerInfo.DropFilePath = path;
      ReadDorinfoDef();
      EXPECT_EQ(CallerInfo.Node, 1);
    }
  });
}

// The port alone decides whether a run is local. "COM16" is out of range, so it gives port 0,
// speed "LOCAL" and "COM0" on the way back, while "FAST" on a valid port merely leaves the speed
// empty.
TEST_F(DorinfoTest, PortAndSpeedLinesDecideTheLineAndALocalRunWritesComZero) {
  const struct {
    const char* line4;
    const char* line5;
    int port;
    const char* speed;
    int local;
    const char* written4;
  } cases[] = {
      {"COM2", "19200 BAUD,N,8,1", 2, "19200", 0, "COM2"},
      {"COM1", "2400 BAUD,N,8,1", 1, "2400", 0, "COM1"},
      {"COM15", "38400 BAUD,N,8,1", 15, "38400", 0, "COM15"},
      {"COM2", "19200", 2, "19200", 0, "COM2"},  // a bare number is the speed
      {"COM2", "FAST", 2, "", 0, "COM2"},        // another word gives none, and not a local run
      {"COM0", "0 BAUD,N,8,1", 0, "LOCAL", 1, "COM0"},
      {"COM0", "19200 BAUD,N,8,1", 0, "LOCAL", 1, "COM0"},
      {"COM16", "19200 BAUD,N,8,1", 0, "LOCAL", 1, "COM0"},
      {"LOCAL", "", 0, "LOCAL", 1, "COM0"},
      {"COM", "19200 BAUD,N,8,1", 0, "LOCAL", 1, "COM0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line4) + " | " + c.line5);
    CallerInfo = CallerRecord{};
    GiveDorinfo({{4, c.line4}, {5, c.line5}});
    ReadDorinfoDef();
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
    EXPECT_EQ(CallerInfo.PortSpeed, c.speed);
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    WriteBack();
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    EXPECT_EQ(WrittenLine(4), c.written4);
    EXPECT_EQ(WrittenLine(5), c.line5);
  }
}

TEST_F(DorinfoTest, PortLineTooShortToCutIsIllegalFunctionCall) {
  for (const char* line4 : {"CO", "2", ""}) {
    SCOPED_TRACE(line4);
    GiveDorinfo({{4, line4}});
    EXPECT_EQ(RunErrorOf(ReadDorinfoDef), 5);
  }
  Give("dorinfo1.def", "THE MAIN BOARD\r\nJANE\r\nSYSOP\r\n");
  EXPECT_EQ(RunErrorOf(ReadDorinfoDef), 5);
}

// The line is compared as text and not as a number: "00" and an empty line both mean colour.
TEST_F(DorinfoTest, GraphicsLineZeroAloneMeansNoColour) {
  const struct {
    const char* line10;
    int color;
  } cases[] = {{"0", 0}, {"1", -1}, {"2", -1}, {"", -1}, {"00", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line10);
    CallerInfo = CallerRecord{};
    GiveDorinfo({{10, c.line10}});
    ReadDorinfoDef();
    EXPECT_EQ(CallerInfo.ColorEnabled, c.color);
    WriteBack();
    EXPECT_EQ(WrittenLine(10), c.line10);
  }
}

// Numbers of zero and above carry a blank in the place of the sign, so 30 is written " 30" and -1
// is written "-1".
TEST_F(DorinfoTest, LevelAndMinutesGoBackInSignedForm) {
  const struct {
    int level;
    int timeLeft;
    const char* line11;
    const char* line12;
  } cases[] = {{30, 30, " 30", " 30"}, {0, 0, " 0", " 0"}, {-1, 5, "-1", " 5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line11);
    CallerInfo = CallerRecord{};
    GiveDorinfo();
    ReadDorinfoDef();
    CallerInfo.SecurityLevel = c.level;
    CallerInfo.TimeLeft = static_cast<std::int16_t>(c.timeLeft);
    // The writer is called directly because WriteBack would overwrite the chosen TimeLeft with
    // TimeLimit.
    WriteDorinfoDef();
    EXPECT_TRUE(SameBytes(FixtureWith("dorinfo1.def", {{11, c.line11}, {12, c.line12}}), Written()));
  }
}

TEST_F(DorinfoTest, LastLineIsWrittenOnlyWhenTheBbsGaveOne) {
  for (const char* line13 : {"-1", ""}) {
    SCOPED_TRACE(line13);
    CallerInfo = CallerRecord{};
    GiveDorinfo({{13, line13}});
    ReadDorinfoDef();
    WriteBack();
    EXPECT_EQ(WrittenLines().size(), std::string(line13).empty() ? 12u : 13u);
  }
}

}  // namespace
