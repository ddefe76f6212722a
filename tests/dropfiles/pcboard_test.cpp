// PCBOARD.SYS read and written back with PCBOARD.DAT, the USERS file and the
// caller log: the fields, the bytes that may change, the hang-up write-back
// and the failure paths.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "errors.h"
#include "pcboardfixtures.h"

namespace {

// InstallPcboard lays out PCBOARD.SYS, PCBOARD.DAT and USERS in the scratch directory, Read loads
// them into CallerInfo, and WritePcboardSys writes the record back. Tests then compare the bytes,
// or a snapshot of the directory taken beforehand to show that nothing else was touched.
class PcboardSysTest : public PcboardTest {
 protected:
  void SetUp() override {
    PcboardTest::SetUp();
    PointAtPcboardSys();
  }
  // Reads the installation and sets the time counters as the status line
  // would leave them for a caller who used nothing in the door.
  void Read() {
    ReadPcboardSys();
    // The minutes at offset 109 are written from TimeLeft, so without this line an unchanged visit
    // would not reproduce the file.
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  }
  // A log record is 64 bytes: the text filled with blanks or cut to 62, then CR LF.
  std::string LogEntry(const std::string& text) {
    std::string e = text;
    e.resize(62, ' ');
    return e + "\r\n";
  }
};

TEST_F(PcboardSysTest, ReadsThePcboardSysRecordPcboardDatAndTheCallersUsersRecord) {
  InstallPcboard();
  Read();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::PcboardSys);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.PrinterOn, 0);
  EXPECT_EQ(c.PageBell, -1);
  EXPECT_EQ(c.CallerAlarm, 0);
  EXPECT_EQ(c.SysopFlag, "");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.GraphicsText, "Y");
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.NodeChatStatus, "U");
  EXPECT_EQ(c.PortSpeed, "38400");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.LocalMode, 0);
  // Selects the caller's 400-byte record in USERS; record 3 covers bytes 800 to 1199.
  EXPECT_EQ(c.UserRecord, 3);
  EXPECT_EQ(c.FirstName, "JOHN");
  EXPECT_EQ(c.Password, "SECRET");
  EXPECT_EQ(c.LogonMinute, 842);
  EXPECT_EQ(c.TimeUsed, 7);
  EXPECT_EQ(c.LogonTime, "14:02");
  EXPECT_EQ(c.LanguageText, ".SPA");
  EXPECT_EQ(c.UserName, "JOHN Q PUBLIC");
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.Node, 2);
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.UsersFilePath, dir / "USERS");
  EXPECT_EQ(c.CallerLogPath, dir / "CALLER");

  EXPECT_EQ(c.City, "SPRINGFIELD, IL");
  EXPECT_EQ(c.DataPhone, "217-555-3434");
  EXPECT_EQ(c.HomePhone, "217-555-1212");
  // This date is turned round from the year-first form in USERS, whereas LastScanDate and
  // ExpirationDate below keep that form.
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.ExpertMode, "N");
  EXPECT_EQ(c.Protocol, "Z");
  EXPECT_EQ(c.LastScanDate, "940301");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimesOn, 1024);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.Uploads, 5);
  EXPECT_EQ(c.Downloads, 300);
  EXPECT_EQ(c.Comment, "Likes the door                ");  // all 30 bytes
  EXPECT_EQ(c.ExpirationDate, "991231");
}

// The snapshot covers the directory, so a stray new file would fail the test just as a changed
// byte would.
TEST_F(PcboardSysTest, UnchangedValuesComeBackByteForByte) {
  InstallPcboard();
  const Snapshot before = Files();
  Read();
  WritePcboardSys();
  EXPECT_EQ(Files(), before);
}

TEST_F(PcboardSysTest, NormalReturnChangesExactlyTheNamedBytes) {
  InstallPcboard();
  const std::string sys = dir.Read("pcboard.sys");
  const std::string users = dir.Read("users");
  Read();
  CallerRecord& c = CallerInfo;
  c.PrinterOn = -1;        // " 0" -> "-1" at 2
  c.SysopFlag = "X";       // sysop key, at 8
  c.TimeUsed = 20;         // 7 -> 20 at 54
  c.TimeLeft = 12;         // 45 -> 12 at 109
  c.LanguageText = " FR ";  // written trimmed, blank-filled, at 80
  c.SecurityLevel = 120;   // 107
  c.PageLength = 24;       // 110
  c.Uploads = 6;           // 111
  c.Downloads = 301;       // 113 (0x12C -> 0x12D)
  WritePcboardSys();

  const std::string newSys = dir.Read("pcboard.sys");
  // " FR " is trimmed and filled to "FR  ", which differs from ".SPA" in all four bytes, 80 to 83.
  // The new level, 120, appears only in USERS.
  EXPECT_EQ(ChangedOffsets(sys, newSys), (std::vector<size_t>{2, 3, 8, 54, 80, 81, 82, 83, 109}));
  // Four two-character switches and the flag: display, printer and bell on, alarm off, then "X".
  EXPECT_EQ(newSys.substr(0, 9), "-1-1-1 0X");
  EXPECT_EQ(newSys.substr(80, 4), "FR  ");
  EXPECT_EQ(static_cast<unsigned char>(newSys[109]), 12);

  const size_t r = CallerRecordOffset;
  // Downloads goes from 0x12C to 0x12D, and the low byte is stored first, so 113 changes and 114
  // doesn't.
  EXPECT_EQ(ChangedOffsets(users, dir.Read("users")),
            (std::vector<size_t>{r + 107, r + 110, r + 111, r + 113}));
  // The caller log of node 2 is written on a hang-up only, so a normal return must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "CALLER2"));
}

// Each text has to keep to its field: the city is cut at 24 characters, the phone number is filled
// to 13, and the date is stored as year, month, day, so "12-01-95" becomes "951201".
TEST_F(PcboardSysTest, TextFieldsAreBlankFilledOrCutInTheUsersRecord) {
  InstallPcboard();
  Read();
  CallerInfo.City = "A CITY NAME FAR LONGER THAN ITS FIELD";
  CallerInfo.HomePhone = "555";
  CallerInfo.LastDateOn = "12-01-95";
  WritePcboardSys();
  const std::string rec = dir.Read("users").substr(CallerRecordOffset, 400);
  EXPECT_EQ(rec.substr(25, 24), "A CITY NAME FAR LONGER T");
  EXPECT_EQ(rec.substr(74, 13), "555          ");
  EXPECT_EQ(rec.substr(87, 6), "951201");
}

TEST_F(PcboardSysTest, HangUpEmptiesPcboardSysAndLogsTheCallOff) {
  InstallPcboard();
  const std::string earlier = LogEntry("an earlier caller") + LogEntry("logged off");
  dir.Write("CALLER2", earlier);
  const std::string users = dir.Read("users");
  Read();
  CallerInfo.SysopFlag = "N";
  CallerInfo.UserName = "  John Q Public ";
  CallerInfo.TimeUsed = 17;
  CallerInfo.SecurityLevel = 120;
  DoorState.HangUpRequested = 1;
  WritePcboardSys();

  // The nine switch and flag bytes survive and the other 119 of the 128 become blanks.
  EXPECT_TRUE(SameBytes("-1 0-1 0N" + std::string(119, ' '), dir.Read("pcboard.sys")));
  // The four new entries follow what the log already held. The name is trimmed, and the date and
  // time are those of the test clock.
  EXPECT_TRUE(SameBytes(earlier + LogEntry("      Logged off from (Vantrel)") +
                            LogEntry("      Minutes Used: 17") +
                            LogEntry("03-15-26 (10:00) (2) John Q Public Off Normally") +
                            LogEntry(std::string(62, '*')),
                        dir.Read("CALLER2")));
  EXPECT_EQ(dir.Read("CALLER2").size(), earlier.size() + 256);
  // The USERS file is written back on this way out too.
  EXPECT_EQ(ChangedOffsets(users, dir.Read("users")), std::vector<size_t>{CallerRecordOffset + 107});
}

// The node number is appended to the log path, except for node 0, which uses the plain name. The
// minutes have a blank in the place of the sign, hence "Used: 0" but "Used:-4".
TEST_F(PcboardSysTest, CallerLogOfTheNodeAndItsMinutesUsed) {
  const struct {
    int nodeByte;
    int timeUsed;
    const char* logName;
    const char* minutes;
    const char* entry;
  } cases[] = {
      {3, 0, "CALLER3", "      Minutes Used: 0", "03-15-26 (10:00) (3) JOHN Q PUBLIC Off Normally"},
      {12, -4, "CALLER12", "      Minutes Used:-4", "03-15-26 (10:00) (12) JOHN Q PUBLIC Off Normally"},
      {0, 130, "CALLER", "      Minutes Used: 130", "03-15-26 (10:00) (0) JOHN Q PUBLIC Off Normally"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.logName);
    std::string sys = PcboardSysFixture();
    // Byte 111 of PCBOARD.SYS holds the node.
    sys[111] = static_cast<char>(t.nodeByte);
    InstallPcboard(sys);
    // The node 0 case writes to this name, and an older log there would upset the exact size of
    // 256. Removing a file that doesn't exist is no error.
    std::filesystem::remove(dir / "CALLER");
    Read();
    EXPECT_EQ(CallerInfo.Node, t.nodeByte);
    CallerInfo.TimeUsed = static_cast<std::int16_t>(t.timeUsed);
    DoorState.HangUpRequested = 1;
    WritePcboardSys();
    const std::string log = dir.Read(t.logName);
    ASSERT_EQ(log.size(), 256u);
    // Entries are 64 bytes long, so the second starts at 64 and the third at 128.
    EXPECT_EQ(log.substr(64, 64), LogEntry(t.minutes));
    EXPECT_EQ(log.substr(128, 64), LogEntry(t.entry));
    std::filesystem::remove(dir / t.logName);
  }
}

TEST_F(PcboardSysTest, LogEntriesAreCutAt62AndWrittenAfterTheLastWholeRecord) {
  InstallPcboard();
  // A torn last record (130 bytes: two records and two stray bytes) is
  // overwritten by the first entry.
  const std::string earlier = LogEntry("one") + LogEntry("two");
  dir.Write("CALLER2", earlier + "XY");
  Read();
  CallerInfo.UserName = "Bartholomew Maximilian Fitzgerald-Worthington the Third";
  DoorState.HangUpRequested = 1;
  WritePcboardSys();
  const std::string log = dir.Read("CALLER2");
  // 130 / 64 gives two whole records, so writing starts at 128 and covers the stray "XY"; four
  // entries then bring the size to 384.
  ASSERT_EQ(log.size(), 128u + 256u);
  EXPECT_EQ(log.substr(0, 128), earlier);
  const std::string third = "03-15-26 (10:00) (2) Bartholomew Maximilian Fitzgerald-Worthington the Third";
  EXPECT_EQ(log.substr(256, 64), third.substr(0, 62) + "\r\n");
  EXPECT_EQ(log.substr(320, 64), std::string(62, '*') + "\r\n");
}

TEST_F(PcboardSysTest, OnlyAnUpperCaseYMeansColourAndTheByteIsWrittenAsRead) {
  const struct {
    char byte;
    const char* text;
    int color;
  } cases[] = {{'Y', "Y", -1}, {'y', "N", 0}, {'N', "N", 0}, {'1', "N", 0}, {'\0', "N", 0}};
  for (const auto& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.byte));
    std::string sys = PcboardSysFixture();
    sys[11] = t.byte;
    InstallPcboard(sys);
    Read();
    EXPECT_EQ(CallerInfo.GraphicsText, t.text);
    EXPECT_EQ(CallerInfo.ColorEnabled, t.color);
    WritePcboardSys();
    // The byte is written from the text in the record, so a lower-case "y" or a zero byte goes
    // back as "N".
    EXPECT_EQ(dir.Read("pcboard.sys")[11], t.text[0]);
  }
}

TEST_F(PcboardSysTest, SysopFlagFromTheRecordAndPcboardDatLine78) {
  const struct {
    char byte;
    const char* line78;
    const char* flag;
    char written;
  } cases[] = {
      {' ', "-1", "X", 'X'},   // exit to DOS after every caller
      {' ', " -1", "X", 'X'},  // the numeric value of the line
      {' ', "0", "", ' '},     {' ', "", "", ' '},
      {'N', "-1", "N", 'N'},   // the sysop's own choice stays
      {'X', "0", "X", 'X'},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(1, t.byte) + "/" + t.line78);
    std::string sys = PcboardSysFixture();
    sys[8] = t.byte;
    InstallPcboard(sys, t.line78);
    Read();
    EXPECT_EQ(CallerInfo.SysopFlag, t.flag);
    WritePcboardSys();
    EXPECT_EQ(dir.Read("pcboard.sys")[8], t.written);
  }
}

TEST_F(PcboardSysTest, BytesAfterTheRecordStayOnBothWaysOut) {
  // Some PCBoards write 146 bytes, the node number in the last two.
  const std::string tail = PatternBytes(16, 9) + std::string("\x02\x00", 2);
  for (int hangUp : {0, 1}) {
    SCOPED_TRACE(hangUp);
    // Installed anew for each pass, because the hang-up pass blanks most of the record.
    InstallPcboard(PcboardSysFixture() + tail);
    Read();
    DoorState.HangUpRequested = static_cast<std::int16_t>(hangUp);
    WritePcboardSys();
    const std::string sys = dir.Read("pcboard.sys");
    ASSERT_EQ(sys.size(), 146u);
    // The 18 bytes from offset 128 on belong to the BBS and must survive even when a hang-up
    // blanks the record before them.
    EXPECT_TRUE(SameBytes(tail, sys.substr(128)));
    if (hangUp) {
      EXPECT_EQ(sys.substr(9, 119), std::string(119, ' '));
    }
  }
}

TEST_F(PcboardSysTest, ConnectSpeedDecidesLocalAndEmptyEndsSilently) {
  std::string sys = PcboardSysFixture();
  SetText(sys, 18, 5, "Local");
  InstallPcboard(sys);
  Read();
  // The mixed-case "Local" is stored in upper case and still makes the visit local.
  EXPECT_EQ(CallerInfo.ConnectSpeed, "LOCAL");
  EXPECT_EQ(CallerInfo.LocalMode, 1);

  // No PCBOARD.DAT and no USERS file: nothing after the speed is looked at.
  SetText(sys, 18, 5, "     ");
  // With the other files gone, a reader that went past the empty speed would raise an error and
  // not exit with status 0.
  std::filesystem::remove_all(dir.Path());
  std::filesystem::create_directory(dir.Path());
  dir.Write("pcboard.sys", sys);
  const Snapshot before = Files();
  try {
    ReadPcboardSys();
    ADD_FAILURE() << "the reader returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.Status, 0);
  }
  EXPECT_EQ(Files(), before);
  // Ending silently also means that no bell sounds and, by the snapshot, that no error log is
  // written.
  EXPECT_EQ(LocalScreen().BellCount(), 0);
}

TEST_F(PcboardSysTest, MissingPcboardSysIsError53AtLocation50) {
  // The error log goes to the working directory, so the reader has to run inside the scratch
  // directory for TRELIS.ERR to be found there.
  InDirectory(dir.Path(), [&] {
    try {
      ReadPcboardSys();
      ADD_FAILURE() << "the reader returned";
    } catch (const ProcessExit&) {
    }
  });
  EXPECT_NE(dir.Read("TRELIS.ERR").find("ERROR #  53  in Line 50 "), std::string::npos)
      << dir.Read("TRELIS.ERR");
}

TEST_F(PcboardSysTest, PcboardSysShorterThanItsRecordIsInputPastEnd) {
  // One byte less than the 128-byte record is already too short, and the snapshot shows that the
  // short file is left alone.
  InstallPcboard(PcboardSysFixture().substr(0, 127));
  const Snapshot before = Files();
  EXPECT_EQ(ErrorOf([] { ReadPcboardSys(); }), 62);
  EXPECT_EQ(Files(), before);
}

TEST_F(PcboardSysTest, PcboardDatFromPcbdatOrBesideTheDropFile) {
  InstallPcboard();
  // Set: its value, whatever lies beside the drop file.
  dir.Write("pcboard.dat", "");
  // The empty pcboard.dat beside the drop file would raise error 62 if it were read, so success
  // under PCBDAT proves that the variable wins. The log name ELSEWHERE identifies the file used.
  ScratchDir elsewhere;
  elsewhere.Write("pcb.dat", PcboardDatFixture(dir / "USERS", dir / "ELSEWHERE"));
  {
    ScopedEnv env("PCBDAT", (elsewhere / "pcb.dat").c_str());
    Read();
    EXPECT_EQ(CallerInfo.CallerLogPath, dir / "ELSEWHERE");
  }
  {
    ScopedEnv env("PCBDAT", "");  // empty counts as unset
    // Here error 62 is the proof wanted: the empty file beside the drop file was read.
    EXPECT_EQ(ErrorOf([] { ReadPcboardSys(); }), 62);
  }
  // Blanks around the drop-file path do not reach the PCBOARD.DAT path.
  dir.Write("pcboard.dat", PcboardDatFixture(dir / "USERS", dir / "CALLER"));
  CallerInfo.DropFilePath = " " + DropPath("PCBOARD.SYS") + " ";
  ScopedEnv env("PCBDAT", nullptr);
  ReadPcboardDat();
  EXPECT_EQ(CallerInfo.CallerLogPath, dir / "CALLER");
}

TEST_F(PcboardSysTest, PcboardDatMissingOrShortIsARunTimeError) {
  ScopedEnv env("PCBDAT", nullptr);
  const struct {
    int lines;  // 0: no file
    // 119 lines are the least the reader accepts; with 118 it runs past the end, and without the
    // file it reports 53.
    int error;
  } cases[] = {{0, 53}, {118, 62}, {119, 0}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.lines);
    InstallPcboard();
    if (t.lines == 0) {
      std::filesystem::remove(dir / "pcboard.dat");
    } else {
      dir.Write("pcboard.dat", PcboardDatFixture(dir / "USERS", dir / "CALLER", "0", t.lines));
    }
    EXPECT_EQ(ErrorOf([] { ReadPcboardSys(); }), t.error);
  }
}

// A missing USERS file, or one without the caller's record, stops the door
// at start-up with an error that names it, and nothing is written.
TEST_F(PcboardSysTest, MissingOrShortUsersFileStopsTheReaderAndWritesNothing) {
  const struct {
    const char* what;
    size_t usersBytes;  // the fixture cut to this size; npos: no USERS file
    int userRecord;
    int error;
  } cases[] = {
      {"no USERS file", std::string::npos, 3, 53},
      {"two records", 800, 3, 63},
      {"record 3 cut short", 1199, 3, 63},
      {"record 0", 1600, 0, 63},
      {"negative record", 1600, -2, 63},
      {"last record", 1600, 4, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    std::string sys = PcboardSysFixture();
    SetInt16(sys, 23, t.userRecord);
    InstallPcboard(sys);
    if (t.usersBytes == std::string::npos) {
      std::filesystem::remove(dir / "users");
    } else {
      dir.Write("users", UsersFileFixture().substr(0, t.usersBytes));
    }
    const Snapshot before = Files();
    try {
      ReadPcboardSys();
      EXPECT_EQ(t.error, 0);
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, t.error);
      // The file as it was found (PCBOARD.DAT spells it USERS), or as it was tried.
      const std::string named = t.usersBytes == std::string::npos ? dir / "USERS" : dir / "users";
      EXPECT_NE(e.Detail.find(named), std::string::npos) << e.Detail;
    }
    EXPECT_EQ(Files(), before);
  }
}

// The start-up check has passed by the time the file shrinks, so the writer has to check again.
// Writing record 3 at offset 800 would otherwise make the file longer, and PCBOARD.SYS must stay
// unchanged as well.
TEST_F(PcboardSysTest, UsersFileCutSinceStartUpIsNotExtended) {
  InstallPcboard();
  Read();
  dir.Write("users", UsersFileFixture().substr(0, 800));
  const Snapshot before = Files();
  EXPECT_EQ(ErrorOf([] { WritePcboardSys(); }), 63);
  EXPECT_EQ(Files(), before);
}

// Level and page length each take one byte in USERS, so 0 and 255 are the limits that still pass.
TEST_F(PcboardSysTest, ByteFieldsOutsideZeroTo255StopTheWriteBeforeAnyFile) {
  const struct {
    std::int32_t level;
    std::int16_t pageLength;
    int error;
  } cases[] = {{256, 23, 5}, {-1, 23, 5}, {110, 256, 5}, {110, -3, 5}, {255, 0, 0}};
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.level) + "/" + std::to_string(t.pageLength));
    InstallPcboard();
    Read();
    CallerInfo.SecurityLevel = t.level;
    CallerInfo.PageLength = t.pageLength;
    CallerInfo.TimeLeft = 1;
    // With a hang-up pending, the write would also blank PCBOARD.SYS and add to the caller log;
    // the snapshot shows that the range check precedes all of that.
    DoorState.HangUpRequested = 1;
    const Snapshot before = Files();
    EXPECT_EQ(ErrorOf([] { WritePcboardSys(); }), t.error);
    if (t.error != 0) {
      EXPECT_EQ(Files(), before);
    }
  }
}

TEST_F(PcboardSysTest, RefusedReplaceLeavesTheOldPcboardSys) {
  // PCBOARD.SYS in a directory the door may not write; the USERS file, in
  // place, may still be written.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  InstallPcboard();
  ASSERT_EQ(chmod((dir / "users").c_str(), 0666), 0);
  Read();
  CallerInfo.TimeLeft = 3;
  const std::string sys = dir.Read("pcboard.sys");
  const std::string users = dir.Read("users");
  // Read-only for its owner too, who could otherwise write it in place.
  ASSERT_EQ(chmod((dir / "pcboard.sys").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  const int error = RunUnprivileged([] { WritePcboardSys(); });
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  if (error == -1) GTEST_SKIP() << "cannot give up root privileges here";
  EXPECT_EQ(error, 70);
  EXPECT_TRUE(SameBytes(sys, dir.Read("pcboard.sys")));
  EXPECT_TRUE(SameBytes(users, dir.Read("users")));  // the same values went back
  EXPECT_EQ(Files().names, (std::vector<std::string>{"pcboard.dat", "pcboard.sys", "users"}));
}

TEST_F(PcboardSysTest, RunsThroughTheKindTable) {
  InstallPcboard();
  RunReader(DropFileKind::PcboardSys);
  EXPECT_EQ(CallerInfo.Kind, DropFileKind::PcboardSys);
  CallerInfo.TimeLeft = 9;
  RunWriter(DropFileKind::PcboardSys);
  // The minutes left reach offset 109 through RunWriter just as they do in a direct call.
  EXPECT_EQ(dir.Read("pcboard.sys")[109], 9);
}

}  // namespace
