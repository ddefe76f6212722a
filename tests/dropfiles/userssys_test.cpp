// USERS.SYS read with the PCBOARD.SYS beside it and written back: the two
// record sizes, NUL padding, the day numbers, the elapsed time and the
// differences from the PCBOARD.SYS kind.
#include <string>
#include <vector>

#include "pcboardfixtures.h"

namespace {

// Installs a PCBoard directory, lets the reader fill CallerInfo from it, and checks byte by byte
// what the writer changes in USERS.SYS, PCBOARD.SYS and the USERS file. Read sets the time fields
// after the reader, so tests make their own changes once it is done. Errors and early ends are
// checked with a snapshot of the directory, which shows that nothing was written. Offsets are
// zero-based, and the USERS.SYS record is 258 bytes in version 1499 and 285 in version 1500.
class UsersSysTest : public PcboardTest {
 protected:
  void SetUp() override {
    PcboardTest::SetUp();
    PointAtUsersSys();
  }
  // The 17 minutes used are what the tests expect at offset 54 of PCBOARD.SYS and, on a hang-up,
  // added to the elapsed minutes of USERS.SYS.
  void Read() {
    ReadUsersSys();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    CallerInfo.TimeUsed = 17;
  }
};

// 2026-03-15, the fake clock's day: (2026 * 36525 - 69397500) / 100 + 15 + 59.
constexpr unsigned Today = 46095;

// The year part is a whole-number division, so 1996 gives 35064, and 1 March adds 1 for the day
// and 59 for the two months before it: 35124. Results from 32768 up do not fit a signed 16-bit
// field, which is why the tests read such fields back as unsigned.
TEST(DayNumber, CountsDaysFrom1900WithoutLeapYearCorrection) {
  const struct {
    int y, m, d;
    unsigned days;
  } cases[] = {
      {1999, 12, 31, 36524}, {1994, 3, 15, 34407}, {1900, 1, 1, 1},
      {2026, 3, 15, Today},  {1996, 3, 1, 35124},  // no extra day for 29 February
      {2000, 13, 5, 36530},  {2000, 0, 5, 36530},  // a month outside 1-12 adds nothing
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.y) + "-" + std::to_string(t.m) + "-" + std::to_string(t.d));
    EXPECT_EQ(DayNumber(static_cast<std::int16_t>(t.y), static_cast<std::int16_t>(t.m),
                        static_cast<std::int16_t>(t.d)),
              t.days);
  }
}

TEST_F(UsersSysTest, ReadsUsersSysThePcboardSysBesideItAndThreeUsersFileDates) {
  std::string sys = PcboardSysFixture();
  SetText(sys, 18, 5, "Local");
  InstallUsersSys(1500, sys);
  Read();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::UsersSys);
  EXPECT_EQ(c.UsersSysVersion, 1500);
  // From PCBOARD.SYS, but not its password, minutes used, language or name.
  EXPECT_EQ(c.ConnectSpeed, "LOCAL");
  EXPECT_EQ(c.LocalMode, 1);
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.PageBell, -1);
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.GraphicsText, "Y");
  EXPECT_EQ(c.NodeChatStatus, "U");
  EXPECT_EQ(c.UserRecord, 3);
  EXPECT_EQ(c.FirstName, "JOHN");
  EXPECT_EQ(c.LogonMinute, 842);
  EXPECT_EQ(c.LogonTime, "14:02");
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.Node, 2);
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.LanguageText, "");
  // From the USERS file: the dates alone.
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.LastScanDate, "940301");
  EXPECT_EQ(c.ExpirationDate, "991231");
  // From USERS.SYS.
  EXPECT_EQ(c.UserName, "JOHN DOE");
  EXPECT_EQ(c.City, "SPRINGFIELD");
  EXPECT_EQ(c.Password, "SECRET");
  // The length is given because a plain literal would end at the first NUL.
  EXPECT_EQ(c.DataPhone, std::string("217-555-3434\0\0", 14));  // NULs kept here
  EXPECT_EQ(c.HomePhone, "217-555-1212");
  EXPECT_EQ(c.ExpertMode, "Y");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimesOn, 1024);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.Uploads, 5);
  EXPECT_EQ(c.Downloads, 300);
  EXPECT_EQ(c.DailyDownloadBytes, 123456);
  EXPECT_EQ(c.Comment, "Likes the door");
  EXPECT_EQ(c.ElapsedTimeOn, 500);
  EXPECT_EQ(c.LastConference, 7);
  EXPECT_EQ(c.TotalDownloadBytes, 10000000);
  EXPECT_EQ(c.TotalUploadBytes, 2000000);
  EXPECT_EQ(c.DeleteFlag, 0);
  EXPECT_EQ(c.MessagesRead, -1234);
  EXPECT_EQ(c.MessagesLeft, 48);
  EXPECT_EQ(c.Alias, "JOHNNY");
}

// What each version changes on a normal return when nothing but the time
// moved: the updated flag, the clock of the previous call (09:15 -> 10:00)
// and the elapsed minutes (500 + a download credit of 5 = 495).
TEST_F(UsersSysTest, NormalReturnChangesExactlyTheNamedBytesOfEachVersion) {
  for (int version : {1499, 1500}) {
    SCOPED_TRACE(version);
    InstallUsersSys(version);
    const std::string area = PatternBytes(90, 7);  // conference data after the record
    // The area behind the record must survive the rewrite, and the list of changed offsets covers
    // it because the whole file is compared.
    dir.Write("users.sys", UsersSysFixture(version) + area);
    const std::string before = dir.Read("users.sys");
    const std::string pcb = dir.Read("pcboard.sys");
    Read();
    EXPECT_EQ(CallerInfo.Alias, version == 1500 ? "JOHNNY" : "");
    CallerInfo.TimeAdjustment = -5;
    CallerInfo.ExpertMode = "N";  // never written back
    WriteUsersSys();

    const std::string after = dir.Read("users.sys");
    // Version 1500 also writes the alias back blank-filled where USERS.SYS had NULs.
    const std::vector<size_t> alias = version == 1500 ? Span(265, 20) : std::vector<size_t>{};
    // Offset 39 is the updated flag. From 09:15 to 10:00 four digits change and the colon at 136
    // does not. The elapsed minutes go from 500 (0x01F4) to 495 (0x01EF), so only the low byte at
    // 220 differs. The alias JOHNNY fills 259 to 264, which leaves 20 bytes of padding from 265.
    EXPECT_EQ(ChangedOffsets(before, after), Joined({{39, 134, 135, 137, 138, 220}, alias}));
    EXPECT_EQ(after[39], 1);
    EXPECT_EQ(after.substr(134, 6), "10:00 ");
    EXPECT_EQ(ReadInt16(after, 220), 495);
    EXPECT_EQ(static_cast<std::uint16_t>(ReadInt16(after, 132)), 34400);  // the previous call's day stays

    // PCBOARD.SYS: the minutes used (7 -> 17 at 54); the language is not rewritten.
    EXPECT_EQ(ChangedOffsets(pcb, dir.Read("pcboard.sys")), std::vector<size_t>{54});
  }
}

TEST_F(UsersSysTest, ValuesTheDoorChangedAreWrittenToTheirFields) {
  InstallUsersSys(1500);
  const std::string before = dir.Read("users.sys");
  Read();
  CallerRecord& c = CallerInfo;
  c.SecurityLevel = 120;
  c.PageLength = 24;
  c.Uploads = 6;
  c.Downloads = 70000;  // low 16 bits: 4464
  c.Protocol = "X";
  c.Alias = "J";
  c.MessagesLeft = -2;  // widened with its sign
  c.DeleteFlag = 255;
  WriteUsersSys();
  const std::string after = dir.Read("users.sys");
  EXPECT_EQ(after[141], 'X');
  EXPECT_EQ(ReadInt16(after, 145), 120);
  EXPECT_EQ(after[149], 24);
  EXPECT_EQ(ReadInt16(after, 150), 6);
  EXPECT_EQ(ReadInt16(after, 152), 4464);
  EXPECT_EQ(ReadInt32(after, 254), -2);
  EXPECT_EQ(ReadByte(after, 236), 255);
  EXPECT_EQ(after.substr(259, 26), "J" + std::string(25, ' '));
  EXPECT_EQ(after.substr(0, 39), before.substr(0, 39));
  EXPECT_EQ(after.substr(189, 31), before.substr(189, 31));

  // The USERS file gets the USERS.SYS values, blank-filled or cut to its fields.
  const std::string rec = dir.Read("users").substr(CallerRecordOffset, 400);
  // The field here holds 24 characters, one fewer than the 25 of USERS.SYS.
  EXPECT_EQ(rec.substr(25, 24), "SPRINGFIELD" + std::string(13, ' '));
  EXPECT_EQ(rec[98], 'Y');  // from the expert byte
  EXPECT_EQ(rec[107], 120);
  EXPECT_EQ(ReadInt16(rec, 113), 4464);
}

TEST_F(UsersSysTest, HangUpStampsTodayAndCountsTheCallInTheElapsedTime) {
  InstallUsersSys(1500);
  const std::string before = dir.Read("users.sys");
  Read();
  CallerInfo.TimeAdjustment = -5;
  DoorState.SysopTimeAdjust = 0;
  DoorState.HangUpRequested = 1;
  WriteUsersSys();
  const std::string after = dir.Read("users.sys");
  // Unlike a normal return, a hang-up also stamps the day at 132. The elapsed minutes go from 500
  // (0x01F4) to 512 (0x0200), so both of their bytes change.
  EXPECT_EQ(ChangedOffsets(before, after),
            Joined({{39, 132, 133, 134, 135, 137, 138, 220, 221}, Span(265, 20)}));
  EXPECT_EQ(static_cast<std::uint16_t>(ReadInt16(after, 132)), Today);
  EXPECT_EQ(ReadInt16(after, 220), 500 + 17 - 5);

  EXPECT_TRUE(SameBytes("-1 0-1 0 " + std::string(119, ' '), dir.Read("pcboard.sys")));
  const std::string log = dir.Read("CALLER2");
  ASSERT_EQ(log.size(), 256u);
  // A log record is 62 characters, filled with blanks, plus CR LF: 64 bytes. The entry at 128 is
  // thus the third record of four.
  std::string entry = "03-15-26 (10:00) (2) JOHN DOE Off Normally";
  entry.resize(62, ' ');
  EXPECT_EQ(log.substr(128, 64), entry + "\r\n");
}

TEST_F(UsersSysTest, SysopTimeAdjustAndTimeUsedInTheElapsedMinutes) {
  const struct {
    int hangUp, sysopAdjust, adjustment;
    int elapsed;
  } cases[] = {
      {0, 0, 0, 500}, {0, 10, -5, 505}, {0, -30, 0, 470}, {1, 0, 0, 517}, {1, -30, -5, 482},
  };
  // The sysop's adjustment and the time credit are added on both kinds of return, the 17 minutes
  // used only on a hang-up: 500 + 17 - 30 - 5 = 482. The files are installed afresh for each case
  // because the writer has stored its sum in the old ones.
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.hangUp) + "/" + std::to_string(t.sysopAdjust) + "/" +
                 std::to_string(t.adjustment));
    InstallUsersSys(1499);
    Read();
    DoorState.HangUpRequested = static_cast<std::int16_t>(t.hangUp);
    DoorState.SysopTimeAdjust = static_cast<std::int16_t>(t.sysopAdjust);
    CallerInfo.TimeAdjustment = static_cast<std::int16_t>(t.adjustment);
    WriteUsersSys();
    EXPECT_EQ(ReadInt16(dir.Read("users.sys"), 220), t.elapsed);
  }
}

TEST_F(UsersSysTest, ExpirationDateBecomesItsDayNumber) {
  const struct {
    const char* date;
    unsigned days;
  } cases[] = {{"991231", 36524}, {"940315", 34407}, {"800101", 29221}, {"250630", 45837},
               {"000000", 0},      {"      ", 0},     {"", 0}};
  // Two-digit years are placed in a century first: 80 counts as 1980 and 25 as 2025. Zeros, blanks
  // and an empty text are stored as day 0.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.date);
    InstallUsersSys(1499);
    Read();
    CallerInfo.ExpirationDate = t.date;
    WriteUsersSys();
    EXPECT_EQ(static_cast<std::uint16_t>(ReadInt16(dir.Read("users.sys"), 222)), t.days);
  }
}

TEST_F(UsersSysTest, AliasNeedsVersion1500AndASupportByteOtherThanTheCharacterZero) {
  const struct {
    int version;
    char support;
    std::string field;
    const char* alias;
  } cases[] = {
      {1500, '1', "JOHNNY", "JOHNNY"},
      {1500, '0', "JOHNNY", ""},
      {1500, '\0', "JOHNNY", "JOHNNY"},  // a zero byte is not the character "0"
      {1500, '1', std::string(26, '\0'), ""},
      {1500, '1', "  BIG JOHN", "BIG JOHN"},
      {1499, '1', "JOHNNY", ""},  // the bytes lie after the short record
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.version) + "/" + std::to_string(t.support) + "/" + t.field);
    InstallUsersSys(t.version);
    std::string us = UsersSysFixture(t.version);
    // Filling up to 285 bytes puts an alias behind the short record as well, so version 1499 shows
    // that the record size, not the presence of the bytes, decides whether it is read.
    us.resize(285, '?');
    us[258] = t.support;
    SetText(us, 259, 26, t.field, '\0');
    dir.Write("users.sys", us);
    Read();
    EXPECT_EQ(CallerInfo.Alias, t.alias);
    // The support byte is never written; a 258-byte record leaves the rest alone.
    WriteUsersSys();
    const std::string after = dir.Read("users.sys");
    EXPECT_EQ(after[258], t.support);
    if (t.version < 1500) {
      EXPECT_EQ(after.substr(258), us.substr(258));
    }
  }
}

TEST_F(UsersSysTest, TextsLoseTheirNulPaddingAndTheExpertByteIsOneForYes) {
  const struct {
    int expertByte;
    const char* expert;
  } cases[] = {{1, "Y"}, {0, "N"}, {2, "N"}, {'Y', "N"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.expertByte);
    InstallUsersSys(1499);
    std::string us = UsersSysFixture(1499);
    us[140] = static_cast<char>(t.expertByte);
    // The explicit length of 12 keeps the NULs in the string. The blank between them checks that
    // padding made of both is removed.
    SetText(us, 40, 26, std::string("JOHN DOE\0\0 \0", 12), '\0');
    SetText(us, 66, 25, "", '\0');
    dir.Write("users.sys", us);
    Read();
    EXPECT_EQ(CallerInfo.ExpertMode, t.expert);
    EXPECT_EQ(CallerInfo.UserName, "JOHN DOE");
    EXPECT_EQ(CallerInfo.City, "");
    // The opposite of what was read, so a writer that stored the expert mode would change the byte
    // at 140.
    CallerInfo.ExpertMode = t.expertByte == 1 ? "N" : "Y";
    WriteUsersSys();
    const std::string after = dir.Read("users.sys");
    EXPECT_EQ(after[140], static_cast<char>(t.expertByte));
    EXPECT_EQ(after.substr(40, 51), us.substr(40, 51));  // names are not rewritten
  }
}

TEST_F(UsersSysTest, LocalHangUpWritesPcboardSysButNoCallerLog) {
  std::string sys = PcboardSysFixture();
  SetText(sys, 18, 5, "LOCAL");
  InstallUsersSys(1500, sys + "TAIL");
  Read();
  ASSERT_EQ(CallerInfo.LocalMode, 1);
  DoorState.HangUpRequested = 1;
  WriteUsersSys();
  EXPECT_TRUE(SameBytes("-1 0-1 0 " + std::string(119, ' ') + "TAIL", dir.Read("pcboard.sys")));
  EXPECT_FALSE(std::filesystem::exists(dir / "CALLER2"));
  EXPECT_EQ(static_cast<std::uint16_t>(ReadInt16(dir.Read("users.sys"), 132)), Today);
}

TEST_F(UsersSysTest, MissingOrShortPcboardSysTellsTheSysopAndEndsWritingNothing) {
  // 127 bytes is one short of a whole record and is treated like no file at all: a message, one
  // bell, a pause and an end with status 0. The pause is 72 ticks at about 18.2 a second, or some
  // 3956 ms.
  for (size_t size : {size_t{0}, size_t{127}}) {
    SCOPED_TRACE(size);
    InstallUsersSys(1500);
    if (size == 0) {
      std::filesystem::remove(dir / "pcboard.sys");
    } else {
      dir.Write("pcboard.sys", PcboardSysFixture().substr(0, size));
    }
    // The screen is shared between passes; without a new one the second pass would count two
    // bells.
    LocalScreen() = ScreenModel{};
    const Snapshot before = Files();
    const std::int64_t start = clock.SteadyMs();
    try {
      ReadUsersSys();
      ADD_FAILURE() << "the reader returned";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.Status, 0);
    }
    EXPECT_EQ(LocalScreen().RowText(1).substr(0, 25), "Error reading PCBOARD.SYS");
    EXPECT_EQ(LocalScreen().BellCount(), 1);
    EXPECT_GE(clock.SteadyMs() - start, 3900);  // four steps of 18 ticks
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(UsersSysTest, EmptyConnectSpeedEndsSilently) {
  std::string sys = PcboardSysFixture();
  SetText(sys, 18, 5, "");
  InstallUsersSys(1500, sys);
  std::filesystem::remove(dir / "pcboard.dat");  // never reached
  const Snapshot before = Files();
  try {
    ReadUsersSys();
    ADD_FAILURE() << "the reader returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.Status, 0);
  }
  EXPECT_EQ(LocalScreen().BellCount(), 0);
  EXPECT_EQ(Files(), before);
}

TEST_F(UsersSysTest, MissingOrShortUsersSysIsARunTimeError) {
  const struct {
    int version;
    size_t size;  // 0: no USERS.SYS
    int error;
  } cases[] = {{1500, 0, 53}, {1499, 257, 62}, {1500, 284, 62}, {1500, 285, 0}, {1499, 1, 62}};
  // 257 and 284 are one byte short of the two record sizes, while 285 is just enough and raises
  // nothing. A missing file gives 53, a short one 62.
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.version) + "/" + std::to_string(t.size));
    InstallUsersSys(t.version);
    if (t.size == 0) {
      std::filesystem::remove(dir / "users.sys");
    } else {
      std::string us = UsersSysFixture(t.version);
      us.resize(t.size, '\0');
      dir.Write("users.sys", us);
    }
    const Snapshot before = Files();
    EXPECT_EQ(ErrorOf([] { ReadUsersSys(); }), t.error);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(UsersSysTest, PcboardDatIsFoundBesideUsersSys) {
  InstallUsersSys(1500);
  // With the variable unset, the reader has to find PCBOARD.DAT by itself. Its log path, NODELOG,
  // differs from the CALLER2 of the other tests, which shows that this file was read.
  ScopedEnv env("PCBDAT", nullptr);
  dir.Write("pcboard.dat", PcboardDatFixture(dir / "USERS", dir / "NODELOG"));
  Read();
  EXPECT_EQ(CallerInfo.CallerLogPath, dir / "NODELOG");
}

TEST_F(UsersSysTest, PageLengthOutsideItsByteStopsTheWriteBeforeAnyFile) {
  // The page length goes into one byte, so 0 to 255 is its range. The error has to come before the
  // first write, since the files are written one after another and a late one would leave some
  // changed. The hang-up request brings the caller log into the check.
  for (int pageLength : {256, -1}) {
    SCOPED_TRACE(pageLength);
    InstallUsersSys(1500);
    Read();
    CallerInfo.PageLength = static_cast<std::int16_t>(pageLength);
    DoorState.HangUpRequested = 1;
    const Snapshot before = Files();
    EXPECT_EQ(ErrorOf([] { WriteUsersSys(); }), 5);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(UsersSysTest, RefusedReplaceLeavesTheOldUsersSys) {
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  InstallUsersSys(1500);
  ASSERT_EQ(chmod((dir / "users").c_str(), 0666), 0);
  Read();
  const Snapshot before = Files();
  const std::string pcb = dir.Read("pcboard.sys"), us = dir.Read("users.sys");
  // Read-only for their owner too, who could otherwise write them in place.
  ASSERT_EQ(chmod((dir / "pcboard.sys").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir / "users.sys").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  const int error = RunUnprivileged([] { WriteUsersSys(); });
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  if (error == -1) GTEST_SKIP() << "cannot give up root privileges here";
  EXPECT_EQ(error, 70);
  // The USERS file took its record in place; PCBOARD.SYS was refused, so
  // USERS.SYS was never reached.
  EXPECT_TRUE(SameBytes(pcb, dir.Read("pcboard.sys")));
  EXPECT_TRUE(SameBytes(us, dir.Read("users.sys")));
  EXPECT_EQ(Files().names, before.names);
}

}  // namespace
