// Drop files in the shapes that widely used BBSes really write, each read and
// written back whole: bare port and speed numbers, lines after a format's
// last one, node letters in DORINFO names, a logon line that is no time, and
// the caller's name as the BBS spelled it.
#include <string>

#include "getsys.h"
#include "textdroptest.h"
#include "userlog.h"

namespace {

class RealBbsTest : public TextDropTest {
 protected:
  // What a visit that credited the caller 15 minutes hands back.
  static void CreditFifteenMinutes() {
    AsStartUpDoes();
    CallerInfo.TimeAdjustment = -15;
    CallerInfo.TimeLeft = static_cast<std::int16_t>(CallerInfo.TimeLimit + 15);
  }
};

TEST_F(RealBbsTest, EachShapeIsReadAndWrittenBackWhole) {
  const struct {
    const char* name;
    const char* input;
    const char* stored;  // the name the BBS gave the file
    const char* expected;
    void (*read)();
    void (*write)();
  } cases[] = {
      {"CALLINFO.BBS, bare port", "callinfo_bareport.bbs", "callinfo_bareport.bbs",
       "callinfo_bareport.out", ReadCallinfoBbs, WriteCallinfoBbs},
      {"SFDOORS.DAT of 39 lines", "sfdoors39.dat", "sfdoors.dat", "sfdoors39.out", ReadSfdoorsDat,
       WriteSfdoorsDat},
      {"TRIBBS.SYS with an alias", "tribbs19.sys", "tribbs.sys", "tribbs19.out", ReadTribbsSys,
       WriteTribbsSys},
      {"DORINFOA.DEF, bare speed", "dorinfoa.def", "dorinfoa.def", "dorinfoa.out", ReadDorinfoDef,
       WriteDorinfoDef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    Give(c.stored, FixtureBytes(c.input));
    c.read();
    CreditFifteenMinutes();
    c.write();
    EXPECT_TRUE(SameBytes(FixtureBytes(c.expected), Written()));
  }
}

TEST_F(RealBbsTest, BarePortNumberOnCallinfoLine29IsThePort) {
  const struct {
    const char* line29;
    int port;
    int local;
    const char* written2;
  } cases[] = {
      {"1", 1, 0, "3"},   {"2", 2, 0, "3"},     {"15", 15, 0, "3"},
      {"0", 0, 1, "5"},   {"16", 0, 1, "5"},    {"COM1", 1, 0, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line29);
    CallerInfo = CallerRecord{};
    Give("callinfo.bbs", FixtureWith("callinfo_bareport.bbs", {{29, c.line29}}));
    ReadCallinfoBbs();
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    EXPECT_EQ(CallerInfo.LocalMode, c.local);
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteCallinfoBbs();
    EXPECT_TRUE(SameBytes(FixtureWith("callinfo_bareport.bbs", {{2, c.written2}, {29, c.line29}}),
                          Written()));
  }
}

TEST_F(RealBbsTest, LogonThatIsNoTimeOfDayCountsFromTheDoorsStart) {
  clock.Set(LocalTime{2026, 12, 24, 21, 7, 30});
  const struct {
    const char* line11;
    const char* logon;
    int minute;
  } cases[] = {
      {"0", "21:07", 21 * 60 + 7},        {"", "21:07", 21 * 60 + 7},
      {"99:99", "21:07", 21 * 60 + 7},    {"14:02  03-15-94", "14:02", 14 * 60 + 2},
      {"9:05 extra", "9:05", 9 * 60 + 5}, {"14:02:59", "14:02", 14 * 60 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line11);
    CallerInfo = CallerRecord{};
    Give("callinfo.bbs", FixtureWith("callinfo_bareport.bbs", {{11, c.line11}}));
    ReadCallinfoBbs();
    EXPECT_EQ(CallerInfo.LogonTime, c.logon);
    EXPECT_EQ(CallerInfo.LogonMinute, c.minute);
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteCallinfoBbs();
    EXPECT_EQ(WrittenLine(11), c.line11) << "line 11 goes back as the BBS wrote it";
  }
}

TEST_F(RealBbsTest, LinesAfterTheLastOneTheFormatNamesGoBackInTheirPlaces) {
  // Line 33 of SFDOORS.DAT and line 13 of DORINFOx.DEF are optional: empty,
  // they are still written when lines follow them, so nothing moves up.
  const struct {
    const char* name;
    const char* fixture;
    int optionalLine;
    void (*read)();
    void (*write)();
  } cases[] = {
      {"SFDOORS.DAT", "sfdoors.dat", 33, ReadSfdoorsDat, WriteSfdoorsDat},
      {"DORINFOA.DEF", "dorinfoa.def", 13, ReadDorinfoDef, WriteDorinfoDef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    const std::string bytes = FixtureWith(c.fixture, {{c.optionalLine, ""},
                                                      {c.optionalLine + 1, " extra, kept as is "},
                                                      {c.optionalLine + 2, ""},
                                                      {c.optionalLine + 3, "last"}});
    Give(std::string(c.fixture), bytes);
    c.read();
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    c.write();
    EXPECT_TRUE(SameBytes(bytes, Written()));
  }
}

TEST_F(RealBbsTest, DorinfoPortGoesBackAsReadAfterTheCarrierWasLost) {
  Give("dorinfo1.def", FixtureBytes("dorinfo1.def"));
  ReadDorinfoDef();
  AsStartUpDoes();
  CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  // What the carrier-loss path does to the record before the write-back.
  CallerInfo.LocalMode = 1;
  WriteDorinfoDef();
  EXPECT_EQ(WrittenLine(4), "COM2");
}

TEST_F(RealBbsTest, NameGoesBackAsTheBbsWroteIt) {
  // The door shows the name capitals first; the BBS gets its own spelling.
  const struct {
    const char* name;
    const char* fixture;
    int line;
    void (*read)();
    void (*write)();
  } cases[] = {
      {"CALLINFO.BBS", "callinfo.bbs", 1, ReadCallinfoBbs, WriteCallinfoBbs},
      {"SFDOORS.DAT", "sfdoors.dat", 2, ReadSfdoorsDat, WriteSfdoorsDat},
      {"TRIBBS.SYS", "tribbs.sys", 2, ReadTribbsSys, WriteTribbsSys},
      {"DOOR.SYS", "door52.sys", 10, ReadDoorSys, WriteDoorSys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    const std::string bytes = FixtureWith(c.fixture, {{c.line, "JOHN Q SMITH"}});
    Give(c.fixture, bytes);
    c.read();
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    FormatCallerName();
    EXPECT_EQ(CallerInfo.UserName, "John Q smith");
    c.write();
    EXPECT_EQ(WrittenLine(c.line), "JOHN Q SMITH");
  }
}

}  // namespace
