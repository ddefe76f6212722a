// TRIBBS.SYS: its fields, lines taken without trimming, the Y/N lines, the
// local speed marks and the sysop's name.
#include <string>

#include "getsys.h"
#include "textdroptest.h"

namespace {

// Hands the reader a file made from the shared fixture with chosen lines replaced, then checks the
// fields it leaves in the global CallerInfo. Tests that care about output go on to write the
// record back and compare the result with the text they expect. CallerInfo outlives a single pass
// of a loop, so the loops reset it before giving the next file; otherwise a value could come from
// the case before.
class TribbsTest : public TextDropTest {
 protected:
  void GiveTribbs(const std::vector<std::pair<int, std::string>>& changes = {}) {
    Give("tribbs.sys", FixtureWith("tribbs.sys", changes));
  }
  void WriteBack() {
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteTribbsSys();
  }
};

TEST_F(TribbsTest, ReadsEveryFieldAndTheValuesTheFileDoesNotGive) {
  // The file has no logon time, so the reader takes it from the clock, which has to be set first:
  // 09:41 becomes minute 581 and the 7 seconds are dropped.
  clock.Set(LocalTime{2026, 3, 15, 9, 41, 7});
  GiveTribbs();
  ReadTribbsSys();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::TribbsSys);
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.FirstName, "John");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.AnsiEnabled, -1);
  EXPECT_EQ(c.ColorEnabled, 0);  // left to the terminal probe
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.HomePhone, "217-555-1212");
  EXPECT_EQ(c.City, "Springfield, IL");
  EXPECT_EQ(c.BirthDate, "01/01/60");
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.TribbsLine15, "0");
  EXPECT_EQ(c.ErrorCorrected, -1);
  EXPECT_EQ(c.DropBbsName, "The Main Board");
  EXPECT_EQ(c.SysopName, "Jane Q Sysop");
  EXPECT_EQ(c.SysopFirstName, "Jane");
  EXPECT_EQ(c.SysopLastName, "Q Sysop");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LogonTime, "09:41");
  EXPECT_EQ(c.LogonMinute, 9 * 60 + 41);
  EXPECT_EQ(c.TimesOn, 1);
  EXPECT_EQ(c.LastDateOn, "01-01-80");
}

TEST_F(TribbsTest, LinesAreTakenAsTheyStandBlanksAndAll) {
  const struct {
    int line;
    const char* text;
    const char* written;
  } cases[] = {
      {2, "  John Q Public  ", "  John Q Public  "},
      {3, " SECRET ", " SECRET "},
      {9, "Springfield, IL ", "Springfield, IL "},
      {17, " The Main Board", " The Main Board"},
      {4, " 110 ", "110"},
      {5, " Y ", "Y"},
      {6, " Y ", "Y"},
      {13, "0 ", "0 "},  // not exactly 0: not a local mark
  };
  // Text lines keep their blanks in both directions, while the level and the Y/N lines are written
  // anew from their values and so lose them. The whole file is compared, so a change to a
  // neighbouring line would fail too.
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.text + "\"");
    CallerInfo = CallerRecord{};
    GiveTribbs({{c.line, c.text}});
    ReadTribbsSys();
    WriteBack();
    EXPECT_TRUE(SameBytes(FixtureWith("tribbs.sys", {{c.line, c.written}}), Written()));
  }
}

TEST_F(TribbsTest, FirstNameIsTheNameUpToItsFirstBlank) {
  const struct {
    const char* line2;
    const char* first;
  } cases[] = {{"John Q Public", "John"}, {"Sysop", ""}, {" John Public", ""}, {"", ""}};
  // A name without a blank gives an empty first name, not the whole name, and so does one that
  // starts with a blank.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line2);
    CallerInfo = CallerRecord{};
    GiveTribbs({{2, c.line2}});
    ReadTribbsSys();
    EXPECT_EQ(CallerInfo.UserName, c.line2);
    EXPECT_EQ(CallerInfo.FirstName, c.first);
  }
}

TEST_F(TribbsTest, OnlyACapitalYSwitchesOn) {
  const struct {
    const char* text;
    int on;
    const char* written;
  } cases[] = {{"Y", -1, "Y"}, {"  Y", -1, "Y"}, {"y", 0, "N"}, {"N", 0, "N"}, {"", 0, "N"}, {"YES", 0, "N"}};
  // Blanks around the letter are dropped before the whole text is compared with Y, so YES counts
  // as off. A y is read as 0 and therefore comes back as N.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CallerInfo = CallerRecord{};
    GiveTribbs({{6, c.text}, {16, c.text}});
    ReadTribbsSys();
    EXPECT_EQ(CallerInfo.AnsiEnabled, c.on);
    EXPECT_EQ(CallerInfo.ErrorCorrected, c.on);
    WriteBack();
    EXPECT_EQ(WrittenLine(6), c.written);
    EXPECT_EQ(WrittenLine(16), c.written);
  }
}

TEST_F(TribbsTest, SpeedZeroMarksALocalCaller) {
  const struct {
    const char* line13;
    const char* line14;
    const char* speed;
    const char* portSpeed;
    int local;
    const char* written13;
    const char* written14;
  } cases[] = {
      {"0", "0", "LOCAL", "LOCAL", 1, "0", "0"},
      {"0", "38400", "LOCAL", "38400", 1, "0", "38400"},
      {"14400", "38400", "14400", "38400", 0, "14400", "38400"},
      {"14400", "0", "14400", "14400", 0, "14400", "14400"},
      {"", "", "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line13) + " | " + c.line14);
    CallerInfo = CallerRecord{};
    GiveTribbs({{13, c.line13}, {14, c.line14}});
    ReadTribbsSys();
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
    EXPECT_EQ(CallerInfo.PortSpeed, c.portSpeed);
    WriteBack();
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    EXPECT_EQ(WrittenLine(13), c.written13);
    EXPECT_EQ(WrittenLine(14), c.written14);
  }
}

TEST_F(TribbsTest, SysopNameOfSeveralWordsReplacesTheConfiguredOne) {
  const struct {
    const char* line18;
    const char* name;
    const char* first;
    const char* last;
  } cases[] = {
      {"Jane Q Sysop", "Jane Q Sysop", "Jane", "Q Sysop"},
      {"  Jane Sysop  ", "Jane Sysop", "Jane", "Sysop"},
      {"Jane", "Jane", "Conf", "Igured"},  // one word: the configured names stay
      {"", "", "Conf", "Igured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line18);
    CallerInfo = CallerRecord{};
    CallerInfo.SysopFirstName = "Conf";
    CallerInfo.SysopLastName = "Igured";
    CallerInfo.SysopName = "Conf Igured";
    GiveTribbs({{18, c.line18}});
    ReadTribbsSys();
    EXPECT_EQ(CallerInfo.SysopName, c.name);
    EXPECT_EQ(CallerInfo.SysopFirstName, c.first);
    EXPECT_EQ(CallerInfo.SysopLastName, c.last);
    WriteBack();
    EXPECT_EQ(WrittenLine(18), c.name);
  }
}

TEST_F(TribbsTest, ShortFileIsRewrittenWithEighteenLines) {
  std::vector<std::string> lines = FixtureLines("tribbs.sys");
  lines.resize(7);
  Give("tribbs.sys", CrLfText(lines));
  ReadTribbsSys();
  EXPECT_EQ(CallerInfo.ConnectSpeed, "");
  EXPECT_EQ(CallerInfo.DropBbsName, "");
  WriteBack();
  std::vector<std::string> expected = {"17", "John Q Public", "SECRET", "110", "N", "Y", "45",
                                       "",   "",              "",       "0",   "0", "",  "",
                                       "",   "N",             "",       ""};
  EXPECT_EQ(WrittenLines(), expected);
}

}  // namespace
