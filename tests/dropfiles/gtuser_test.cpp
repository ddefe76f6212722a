// GTUSER.BBS read at start-up: the fixture as a BBS writes it, the cutting at
// blanks, the privilege table, the time-limit arithmetic and the broken line.
#include <string>

#include "dropfiletest.h"
#include "errors.h"
#include "getsys.h"

namespace {

const std::string FixtureLine = "A John Smith 17 19200,2400 ANSI 03-15-94 60 45 09:50";

class GtuserTest : public DropFileTest {
 protected:
  // Stores `bytes` as the BBS would and reads it through the kind table, with
  // the port and node that start-up took from the configuration.
  void ReadGtuser(const std::string& bytes) {
    CallerInfo = CallerRecord{};
    CallerInfo.ComPort = 3;
    CallerInfo.Node = 2;
    dir.Write("gtuser.bbs", bytes);
    CallerInfo.DropFilePath = DropPath("GTUSER.BBS");
    RunReader(DropFileKind::GtuserBbs);
  }
  void ReadLine(const std::string& line) { ReadGtuser(line + "\r\n"); }
  // The fixture line with the text `from` replaced by `to`.
  static std::string FixtureWith(const std::string& from, const std::string& to) {
    std::string line = FixtureLine;
    line.replace(line.find(from), from.size(), to);
    return line;
  }
};

TEST_F(GtuserTest, ReadsTheFieldsOfTheFixture) {
  ReadGtuser(FixtureBytes("gtuser.bbs"));
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::GtuserBbs);
  EXPECT_EQ(c.SecurityLevel, 52);
  EXPECT_EQ(c.FirstName, "John");
  EXPECT_EQ(c.LastName, "Smith");
  EXPECT_EQ(c.UserName, "John Smith");
  EXPECT_EQ(c.PortSpeed, "19200");
  EXPECT_EQ(c.ConnectSpeed, "2400");
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.LogonTime, "09:50");
  EXPECT_EQ(c.LogonMinute, 590);
  EXPECT_EQ(c.TimeLimit, 35);  // the smaller limit, 45, less 10 minutes since logon
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.ComPort, 3);  // the configuration's, untouched
  EXPECT_EQ(c.Node, 2);
  EXPECT_EQ(c.UserRecord, 0);  // the field between blanks 3 and 4 is not used
}

TEST_F(GtuserTest, FirstCharacterGivesTheLevelByThePrivilegeTable) {
  const struct {
    const char* first;
    int level;
  } cases[] = {
      {"A", 52}, {"Z", 27}, {"a", 26}, {"z", 1}, {"0", 62}, {"5", 57},
      {"9", 53}, {"*", 63}, {"@", 63}, {"[", 63}, {"\x82", 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapeBytes(c.first));
    ReadLine(c.first + FixtureLine.substr(1));
    EXPECT_EQ(CallerInfo.SecurityLevel, c.level);
  }
}

TEST_F(GtuserTest, SpeedFieldGivesPortAndConnectSpeed) {
  const struct {
    const char* field;
    const char* port;
    const char* connect;
  } cases[] = {
      {"19200,2400", "19200", "2400"}, {"2400", "", "2400"},        {"LOCAL", "", "LOCAL"},
      {"38400,LOCAL", "38400", "LOCAL"}, {"LOCAL,0", "LOCAL", "LOCAL"}, {",2400", "", "2400"},
      {"local", "", "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ReadLine(FixtureWith("19200,2400", c.field));
    EXPECT_EQ(CallerInfo.PortSpeed, c.port);
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.connect);
  }
}

TEST_F(GtuserTest, OnlyExactlyAnsiGivesColour) {
  const struct {
    const char* field;
    int color;
  } cases[] = {{"ANSI", -1}, {"ansi", 0}, {"ASCII", 0}, {"ANSI-G", 0}, {"RIP", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ReadLine(FixtureWith("ANSI", c.field));
    EXPECT_EQ(CallerInfo.ColorEnabled, c.color);
  }
}

TEST_F(GtuserTest, TimeLimitIsTheSmallerLimitLessTheMinutesSinceLogon) {
  const struct {
    const char* limits;
    const char* logon;
    LocalTime now;
    int minutes;
  } cases[] = {
      {"60 45", "09:50", {2026, 3, 15, 10, 0, 0}, 35},
      {"30 90", "09:50", {2026, 3, 15, 10, 0, 59}, 20},
      {"60 45", "10:00", {2026, 3, 15, 10, 0, 0}, 45},
      {"60 45", "10:20", {2026, 3, 15, 10, 0, 0}, 65},  // a logon "later" than the clock
      // No correction at midnight: a call from before it gains the day's minutes.
      {"60 45", "23:50", {2026, 3, 16, 0, 10, 0}, 1465},
      {"99999 99999", "09:50", {2026, 3, 15, 10, 0, 0}, 32767},
      {"-99999 45", "09:50", {2026, 3, 15, 10, 0, 0}, -32768},
      {"none 45", "09:50", {2026, 3, 15, 10, 0, 0}, -10},  // not a number counts 0
      {"45.5 60", "09:50", {2026, 3, 15, 10, 0, 0}, 36},   // limits are rounded, halves to even
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limits) + " from " + c.logon);
    clock.Set(c.now);
    ReadLine(FixtureWith("60 45 09:50", std::string(c.limits) + " " + c.logon));
    EXPECT_EQ(CallerInfo.TimeLimit, c.minutes);
  }
}

TEST_F(GtuserTest, FieldsAreCutAtTheBlanksAsTheyFall) {
  const struct {
    std::string bytes;
    const char* last;
    const char* date;
    const char* logon;
    int timeLimit;
  } cases[] = {
      {FixtureWith("Smith", ";") + "\r\n", " ", "03-15-94", "09:50", 35},
      // A blank right after the sixth is passed over, so an extra one there is harmless...
      {FixtureWith(" 03-15-94", "  03-15-94") + "\r\n", "Smith", "03-15-94", "09:50", 35},
      // ... and the logon time is the last five characters, blank and all.
      {FixtureWith("09:50", "9:50") + "\r\n", "Smith", "03-15-94", " 9:50", 35},
      {FixtureWith("45 ", "45 X ") + "\r\n", "Smith", "03-15-94", "09:50", 35},
      {"   " + FixtureLine + "   \r\n", "Smith", "03-15-94", "09:50", 35},
      // Only the first line counts; one without a line end is read too.
      {FixtureLine + "\r\nB Jane Doe 18 2400 ASCII 01-01-94 10 10 08:00\r\n", "Smith", "03-15-94",
       "09:50", 35},
      {FixtureLine, "Smith", "03-15-94", "09:50", 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapeBytes(c.bytes));
    ReadGtuser(c.bytes);
    EXPECT_EQ(CallerInfo.FirstName, "John");
    EXPECT_EQ(CallerInfo.LastName, c.last);
    EXPECT_EQ(CallerInfo.UserName, std::string("John ") + c.last);
    EXPECT_EQ(CallerInfo.LastDateOn, c.date);
    EXPECT_EQ(CallerInfo.LogonTime, c.logon);
    EXPECT_EQ(CallerInfo.TimeLimit, c.timeLimit);
  }
}

TEST_F(GtuserTest, LineWithTooFewBlanksIsIllegalFunctionCall) {
  const std::string cases[] = {
      "",
      "A",
      "A John Smith 17 19200,2400 ANSI 03-15-94 60 45",  // eight blanks
      // Nine blanks, but an empty date field hides the sixth's neighbour.
      "A John Smith 17 19200,2400 ANSI  60 45 09:50",
  };
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    try {
      ReadLine(line);
      ADD_FAILURE() << "no error raised";
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, 5);
      EXPECT_EQ(e.Line, 45);
    }
  }
}

TEST_F(GtuserTest, MissingFileEndsInErrorFiftyThreeAtItsLocation) {
  CallerInfo.DropFilePath = DropPath("GTUSER.BBS");
  InDirectory(dir.Path(), [&] {
    EXPECT_THROW(RunReader(DropFileKind::GtuserBbs), ProcessExit);
  });
  std::string expected = ErrorLogLine(53, 45);
  expected.erase(expected.find(" ON "));
  EXPECT_EQ(dir.Read("TRELIS.ERR").rfind(expected, 0), 0u) << dir.Read("TRELIS.ERR");
  EXPECT_EQ(CallerInfo.UserName, "");
}

}  // namespace
