// CALLINFO.BBS: its fields, the speed codes both ways and the local marks that
// override them, and the lines only some BBSes write.
#include <string>

#include "getsys.h"
#include "textdroptest.h"

namespace {

// Feeds ReadCallinfoBbs copies of one full fixture with single lines changed and checks the global
// CallerInfo it fills. Tests of the way back go on through AsStartUpDoes and WriteCallinfoBbs,
// then compare the written file with the fixture, often byte for byte. CallerInfo outlives a read,
// so loops that check fields or output clear it before each case; the clearing comes before the
// file is given.
class CallinfoTest : public TextDropTest {
 protected:
  // Each change pairs a 1-based line number with its new text; without changes the fixture is used
  // as it stands.
  void GiveCallinfo(const std::vector<std::pair<int, std::string>>& changes = {}) {
    Give("callinfo.bbs", FixtureWith("callinfo.bbs", changes));
  }
  void ReadAndWriteBack() {
    ReadCallinfoBbs();
    AsStartUpDoes();
    // Acts as if the caller had used no time since the read, so that the rewritten file can match
    // the one given.
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteCallinfoBbs();
  }
};

TEST_F(CallinfoTest, ReadsEveryFieldOfAFullFile) {
  GiveCallinfo();
  ReadCallinfoBbs();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::CallinfoBbs);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.ConnectSpeed, "9600");
  EXPECT_EQ(c.City, "Springfield, IL");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.GraphicsText, "COLOR");
  // Flags such as this one use -1 for true and 0 for false, whereas LocalMode becomes 1 for a
  // local caller.
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.TimeUsed, 12);
  EXPECT_EQ(c.LogonTime, "14:02");
  // 14 * 60 + 2 = 842.
  EXPECT_EQ(c.LogonMinute, 842);
  EXPECT_EQ(c.ConferenceText, "0,1,2,5");
  EXPECT_EQ(c.FilesToday, 3);
  EXPECT_EQ(c.DailyDownloadLimitK, 2048);
  EXPECT_EQ(c.DailyDownloadK, 512);
  EXPECT_EQ(c.CallinfoLine16, 1024);
  EXPECT_EQ(c.HomePhone, "217-555-1212");
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.LastScanDate, "03/14/94");
  EXPECT_EQ(c.TimesOn, 1024);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.Uploads, 37);
  EXPECT_EQ(c.Downloads, 412);
  EXPECT_EQ(c.ComPortText, "COM2");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.BirthDate, "01/01/60");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.ErrorCorrectionText, "V42BIS/MNP");
  EXPECT_EQ(c.ErrorCorrected, -1);
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.LocalMode, 0);
}

TEST_F(CallinfoTest, ThirtyLineFileReadsTheMissingLinesAsEmpty) {
  Give("callinfo.bbs", FixtureBytes("callinfo30.bbs"));
  ReadCallinfoBbs();
  EXPECT_EQ(CallerInfo.PortSpeed, "");
  EXPECT_EQ(CallerInfo.ErrorCorrected, 0);
  EXPECT_EQ(CallerInfo.Node, 1);
  EXPECT_EQ(CallerInfo.BirthDate, "01/01/60");
}

TEST_F(CallinfoTest, SpeedCodeAndLocalMarksDecideTheSpeedAndLineTwoFollows) {
  const struct {
    const char* line2;
    const char* line28;
    const char* line29;
    const char* speed;
    int local;
    int port;
    const char* written2;
  } cases[] = {
      {"0", "REMOTE", "COM2", "2400", 0, 2, "0"},
      {"1", "REMOTE", "COM2", "300", 0, 2, "1"},
      {"2", "REMOTE", "COM2", "1200", 0, 2, "2"},
      {"3", "REMOTE", "COM2", "9600", 0, 2, "3"},
      {"4", "REMOTE", "COM2", "19200", 0, 2, "4"},
      {"5", "REMOTE", "COM2", "LOCAL", 1, 2, "5"},
      // Not a code: kept as the speed and put back as it came, in its place.
      {"7", "REMOTE", "COM2", "7", 0, 2, "7"},
      {"03", "REMOTE", "COM2", "03", 0, 2, "03"},
      {"", "REMOTE", "COM2", "", 0, 2, ""},
      // A speed text that the table knows goes back as its code.
      {"2400", "REMOTE", "COM2", "2400", 0, 2, "0"},
      // The local marks of lines 28 and 29 win over a remote code.
      {"3", "local", "COM2", "LOCAL", 1, 2, "5"},
      {"3", "Local", "COM2", "LOCAL", 1, 2, "5"},
      {"3", "LOCALLY", "COM2", "9600", 0, 2, "3"},
      {"3", "REMOTE", "COM0", "LOCAL", 1, 0, "5"},
      {"3", "REMOTE", "COM16", "LOCAL", 1, 0, "5"},
      {"3", "REMOTE", "COM", "LOCAL", 1, 0, "5"},
      {"3", "REMOTE", "COM15", "9600", 0, 15, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line2) + " | " + c.line28 + " | " + c.line29);
    CallerInfo = CallerRecord{};
    GiveCallinfo({{2, c.line2}, {28, c.line28}, {29, c.line29}});
    ReadCallinfoBbs();
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.speed);
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteCallinfoBbs();
    // Only line 2 may differ; 28 and 29 go back as read.
    EXPECT_TRUE(SameBytes(FixtureWith("callinfo.bbs", {{2, c.written2}, {28, c.line28}, {29, c.line29}}),
                          Written()));
  }
}

// "COM" alone is long enough to cut and gives port 0, which means a local caller. With fewer than
// three characters only a number is accepted, and the rest raises error 5.
TEST_F(CallinfoTest, PortLineTooShortToCutIsIllegalFunctionCall) {
  // A bare number ("1") is a port; other short lines are broken files.
  for (const char* line29 : {"CO", "X", ""}) {
    SCOPED_TRACE(line29);
    GiveCallinfo({{29, line29}});
    EXPECT_EQ(RunErrorOf(ReadCallinfoBbs), 5);
  }
  // A file that ends before line 29 has an empty one.
  std::vector<std::string> lines = FixtureLines("callinfo.bbs");
  lines.resize(28);
  Give("callinfo.bbs", CrLfText(lines));
  EXPECT_EQ(RunErrorOf(ReadCallinfoBbs), 5);
}

TEST_F(CallinfoTest, LinesWithTheirOwnRules) {
  const struct {
    int line;
    const char* text;
    const char* written;  // the line as written back
  } cases[] = {
      {4, "0110", "110"},
      {9, "", "0"},
      {16, "0045", "45"},
      {16, "99999999999", "99999999999"},  // left alone: the BBS's value
      {35, "", "1"},  // no node line: node 1
      {35, "0", "1"},
      {35, "-4", "1"},
      {35, "12", "12"},
      {31, "", ""},
      {18, "03/15/94 10:30", "03/15/94 10:30"},
      {11, "9:05 extra", "9:05 extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.text + "\"");
    CallerInfo = CallerRecord{};
    GiveCallinfo({{c.line, c.text}});
    ReadAndWriteBack();
    EXPECT_TRUE(SameBytes(FixtureWith("callinfo.bbs", {{c.line, c.written}}), Written()));
  }
}

TEST_F(CallinfoTest, DateLogonGraphicsNodeAndErrorCorrectionAreTakenFromTheirLines) {
  struct Case {
    int line;
    const char* text;
    // A pointer to member lets one table check different fields of CallerRecord.
    std::string CallerRecord::*field;
    const char* value;
  };
  // The date takes the first eight characters and turns slashes into dashes, so a four-digit year
  // is cut: "03-15-1994" gives "03-15-19". The time takes the first five, which drops the seconds
  // of "14:02:59".
  const Case texts[] = {
      {18, "03/15/94 10:30", &CallerRecord::LastDateOn, "03-15-94"},
      {18, "3/5/94", &CallerRecord::LastDateOn, "3-5-94"},
      {18, "03-15-1994", &CallerRecord::LastDateOn, "03-15-19"},
      {11, "9:05", &CallerRecord::LogonTime, "9:05"},
      {11, "14:02:59", &CallerRecord::LogonTime, "14:02"},
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(c.text);
    CallerInfo = CallerRecord{};
    GiveCallinfo({{c.line, c.text}});
    ReadCallinfoBbs();
    EXPECT_EQ(CallerInfo.*c.field, c.value);
  }

  // "9:05" is 9 * 60 + 5 = 545. Colour needs COLOR in capitals, and error correction depends on
  // MNP in the line, so V42BIS alone does not count.
  const struct {
    int line;
    const char* text;
    std::int16_t CallerRecord::*field;
    int value;
  } numbers[] = {
      {11, "9:05", &CallerRecord::LogonMinute, 545},
      {6, "COLOR", &CallerRecord::ColorEnabled, -1},
      {6, "color", &CallerRecord::ColorEnabled, 0},
      {6, "MONO", &CallerRecord::ColorEnabled, 0},
      {33, "V42BIS/MNP", &CallerRecord::ErrorCorrected, -1},
      {33, "MNP5", &CallerRecord::ErrorCorrected, -1},
      {33, "V42BIS", &CallerRecord::ErrorCorrected, 0},
      {33, "", &CallerRecord::ErrorCorrected, 0},
      {35, "", &CallerRecord::Node, 1},
      {35, "0", &CallerRecord::Node, 1},
      {35, "7", &CallerRecord::Node, 7},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.text + "\"");
    CallerInfo = CallerRecord{};
    GiveCallinfo({{c.line, c.text}});
    ReadCallinfoBbs();
    EXPECT_EQ(CallerInfo.*c.field, c.value);
  }
}

TEST_F(CallinfoTest, RewriteHasThirtySixLinesWhateverWasRead) {
  for (int length : {30, 31, 33, 36}) {
    SCOPED_TRACE(length);
    CallerInfo = CallerRecord{};
    std::vector<std::string> lines = FixtureLines("callinfo.bbs");
    lines.resize(static_cast<size_t>(length));
    Give("callinfo.bbs", CrLfText(lines));
    ReadAndWriteBack();
    // Stops the test on a wrong count, since the checks below pick lines by number.
    ASSERT_EQ(WrittenLines().size(), 36u);
    EXPECT_EQ(WrittenLine(35), length >= 35 ? "3" : "1");
    EXPECT_EQ(WrittenLine(31), length >= 31 ? "38400" : "");
  }
}

}  // namespace
