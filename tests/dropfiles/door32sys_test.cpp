// DOOR32.SYS read at start-up: the fields, the kinds of line the BBS hands over,
// the emulation line, a short file, the missing file, and that it is never
// written back.
#include <string>
#include <vector>

#include "errors.h"
#include "textdroptest.h"
#include "getsys.h"

namespace {

// Runs variants of one DOOR32.SYS fixture through kind selection and RunReader, and checks what
// arrives in the global CallerInfo. The comm type and handle lines together decide between a
// remote and a local caller, and the emulation line sets the ANSI and colour flags. Further tests
// cover the choice of reader by file name, the error log when the file is missing, and the refusal
// to write this kind.
class Door32SysTest : public TextDropTest {
 protected:
  void ReadWith(const std::vector<std::pair<int, std::string>>& changes) {
    // The reset must come before Give, which stores the path in CallerInfo; the other way round
    // would wipe the path that SelectDropFileKind needs.
    CallerInfo = CallerRecord{};
    Give("door32.sys", FixtureWith("door32.sys", changes));
    RunReader(SelectDropFileKind(CallerInfo.DropFilePath));
  }
};

TEST_F(Door32SysTest, ReadsTheFieldsOfATelnetCaller) {
  Give("door32.sys", FixtureBytes("door32.sys"));
  CallerInfo.BbsName = "Config BBS";  // the configuration's name stays
  RunReader(SelectDropFileKind(CallerInfo.DropFilePath));
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::Door32Sys);
  EXPECT_EQ(c.Door32CommType, 2);
  EXPECT_EQ(c.Door32Handle, 5);
  EXPECT_EQ(c.ConnectSpeed, "38400");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.DropBbsName, "Mystic BBS 1.12");
  EXPECT_EQ(c.BbsName, "Config BBS");
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.Alias, "Johnny");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.AnsiEnabled, -1);
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.ComPort, 1);
  EXPECT_EQ(c.LocalMode, 0);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LogonTime, "10:00");  // the file has none: the door's start
  EXPECT_EQ(c.TimesOn, 1);
}

// A caller is remote only with type 1 or 2 and a handle that is not negative; handle 0 is valid.
// "telnet" has no leading number and so counts as type 0. For a local caller the port is 0 and
// LOCAL replaces the speed from the file.
TEST_F(Door32SysTest, CommTypeAndHandleDecideWhetherTheCallerIsLocal) {
  const struct {
    const char* type;
    const char* handle;
    int port, local;
    const char* speed;
  } cases[] = {
      {"2", "5", 1, 0, "38400"},    {"1", "0", 1, 0, "38400"}, {"0", "5", 0, 1, "LOCAL"},
      {"3", "5", 0, 1, "LOCAL"},    {"", "", 0, 1, "LOCAL"},   {"2", "-1", 0, 1, "LOCAL"},
      {"telnet", "5", 0, 1, "LOCAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("type ") + c.type + ", handle " + c.handle);
    ReadWith({{1, c.type}, {2, c.handle}});
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
  }
}

// Line 9 is minutes, except from WWIV, which writes 60 times the minutes it
// means (bbs/dropfile.cpp) and names itself on line 4.
TEST_F(Door32SysTest, WwivsTimeLeftIsInSeconds) {
  const struct {
    const char* bbs;
    const char* timeLeft;
    int minutes;
  } cases[] = {
      {"WWIV 5.9.0", "1080", 18}, {"wwiv 5.7", "3599", 59}, {"WWIV 5.9.0", "0", 0},
      {"Mystic BBS 1.12", "45", 45}, {"Synchronet BBS for Linux  Version 3.22a", "56", 56},
      {"Max NG WWIV-compatible", "30", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bbs) + ", " + c.timeLeft);
    ReadWith({{4, c.bbs}, {9, c.timeLeft}});
    EXPECT_EQ(CallerInfo.TimeLimit, c.minutes);
  }
  // WWIV's own file, as a running WWIV 5.9 wrote it.
  CallerInfo = CallerRecord{};
  Give("door32.sys", "0\n4\n38400\nWWIV 5.9.0\n2\nTest Caller\nTEST CALLER\n20\n1080\n1\n1\n");
  RunReader(SelectDropFileKind(CallerInfo.DropFilePath));
  EXPECT_EQ(CallerInfo.TimeLimit, 18);
  EXPECT_EQ(CallerInfo.Door32CommType, 0);
  EXPECT_EQ(CallerInfo.Door32Handle, 4);
  EXPECT_EQ(CallerInfo.Door32Speed, "38400");
  EXPECT_EQ(CallerInfo.UserName, "Test Caller");
}

// Emulation 2 gives colour without ANSI, and the unlisted value 5 is treated like 0.
TEST_F(Door32SysTest, EmulationLineGivesAnsiAndColour) {
  const struct {
    const char* text;
    int ansi, color;
  } cases[] = {{"0", 0, 0}, {"1", -1, -1}, {"2", 0, -1}, {"3", -1, -1},
               {"4", -1, -1}, {"5", 0, 0}, {"", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadWith({{10, c.text}});
    EXPECT_EQ(CallerInfo.AnsiEnabled, c.ansi);
    EXPECT_EQ(CallerInfo.ColorEnabled, c.color);
  }
}

// The missing handle must not be read as 0, because 0 would be a valid handle and make this a
// remote caller.
TEST_F(Door32SysTest, ShortFileIsALocalCallerWithEmptyFields) {
  Give("door32.sys", CrLfText({"2"}));
  RunReader(DropFileKind::Door32Sys);
  EXPECT_EQ(CallerInfo.LocalMode, 1);  // no handle: nothing to talk over
  EXPECT_EQ(CallerInfo.UserName, "");
  EXPECT_EQ(CallerInfo.TimeLimit, 0);
  EXPECT_EQ(CallerInfo.Node, 1);
}

TEST_F(Door32SysTest, SelectedByItsNameAndNotTakenForDoorSys) {
  EXPECT_EQ(SelectDropFileKind("C:\\MYSTIC\\TEMP1\\DOOR32.SYS"), DropFileKind::Door32Sys);
  EXPECT_EQ(SelectDropFileKind(UpperCase("/bbs/node1/door32.sys")), DropFileKind::Door32Sys);
  EXPECT_EQ(SelectDropFileKind("C:\\BBS\\DOOR.SYS"), DropFileKind::DoorSys);
  EXPECT_EQ(DropFileKindName(DropFileKind::Door32Sys), "DOOR32.SYS");
}

TEST_F(Door32SysTest, MissingFileEndsInErrorFiftyThreeAtItsLocation) {
  CallerInfo.DropFilePath = DropPath("DOOR32.SYS");
  InDirectory(dir.Path(), [&] { EXPECT_THROW(RunReader(DropFileKind::Door32Sys), ProcessExit); });
  std::string expected = ErrorLogLine(53, 32);
  // Cuts the log line at " ON " so that only its beginning is compared; rfind with position 0 then
  // tests that the log starts with it.
  expected.erase(expected.find(" ON "));
  EXPECT_EQ(dir.Read("TRELIS.ERR").rfind(expected, 0), 0u) << dir.Read("TRELIS.ERR");
}

TEST_F(Door32SysTest, NeverWrittenBack) {
  EXPECT_FALSE(HasWriter(DropFileKind::Door32Sys));
  EXPECT_TRUE(IsReadOnlyKind(DropFileKind::Door32Sys));
  EXPECT_FALSE(IsReadOnlyKind(DropFileKind::DoorSys));
  // None has no file format, yet it is not reported as read-only.
  EXPECT_FALSE(IsReadOnlyKind(DropFileKind::None));
  EXPECT_THROW(RunWriter(DropFileKind::Door32Sys), RunError);
}

}  // namespace
