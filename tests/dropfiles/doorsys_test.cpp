// DOOR.SYS and USERINFO.DAT read and written back, the kind table, and the
// write-back's behaviour when the disk refuses it.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cerrno>
#include <string>
#include <vector>

#include "dropfiletest.h"
#include "getsys.h"

namespace {

// Each test stores a file, lets ReadDoorSys fill the global CallerInfo, changes some of its fields
// and has WriteDoorSys write the record back, then compares bytes on disk. GiveDoorSys has to come
// first, because it sets the path that the reader and the writer work from.
class DoorSysTest : public DropFileTest {
 protected:
  // Stores `bytes` as the BBS would (lower-case name) and points the door at it.
  void GiveDoorSys(const std::string& bytes) {
    // The file gets a lower-case name while DropFilePath ends in upper case, so on a
    // case-sensitive file system the tests also depend on the name being found in another case.
    dir.Write("door.sys", bytes);
    CallerInfo.DropFilePath = DropPath("DOOR.SYS");
  }
  // The 52-line fixture with line `n` (1-based) replaced.
  static std::string Door52With(int n, const std::string& text) {
    // `n` must lie within the fixture's 52 lines. Door52With(19, "12") replaces lines[18], the
    // minutes left.
    std::vector<std::string> lines = CrLfLines(FixtureBytes("door52.sys"));
    lines[static_cast<size_t>(n - 1)] = text;
    return CrLfText(lines);
  }
  // CrLfLines reports a failure when the text does not end in CR LF, so a count taken from here
  // also checks the last line end.
  std::vector<std::string> WrittenDoorSys() { return CrLfLines(dir.Read("door.sys")); }
};

TEST_F(DoorSysTest, ReadsEveryFieldOfAFullFile) {
  GiveDoorSys(FixtureBytes("door52.sys"));
  ReadDoorSys();
  const CallerRecord& c = CallerInfo;
  EXPECT_EQ(c.Kind, DropFileKind::DoorSys);
  // The text is kept beside the number because the number alone can't restore the line: "COM16:"
  // gives port 0 and still has to go back as "COM16:".
  EXPECT_EQ(c.ComPortText, "COM2:");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.ConnectSpeed, "28800");
  EXPECT_EQ(c.DataBits, 8);
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.PortSpeed, "38400");
  // Switches hold -1 for on and 0 for off; ErrorCorrected further down holds 1 for on.
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.PrinterOn, 0);
  EXPECT_EQ(c.PageBell, -1);
  EXPECT_EQ(c.CallerAlarm, -1);
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.City, "Springfield, IL");  // the comma is ordinary text
  EXPECT_EQ(c.DataPhone, "217-555-3434");
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.TimesOn, 1024);
  EXPECT_EQ(c.LastDateOn, "03-15-94");
  EXPECT_EQ(c.SecondsLeftText, "2700");
  EXPECT_EQ(c.TimeLimit, 45);
  EXPECT_EQ(c.GraphicsText, "GR");
  EXPECT_EQ(c.ColorEnabled, -1);
  EXPECT_EQ(c.PageLength, 23);
  EXPECT_EQ(c.ConferenceText, "1,2,3,5,7");
  EXPECT_EQ(c.UserRecord, 17);
  EXPECT_EQ(c.DailyDownloadLimitK, 9999);
  EXPECT_EQ(c.MainDirectory, "C:\\BBS\\");
  EXPECT_EQ(c.GenDirectory, "C:\\BBS\\GEN\\");
  EXPECT_EQ(c.Alias, "Johnny Q");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.DefaultColor, 7);
  EXPECT_EQ(c.LastScanDate, "03-14-94");
  EXPECT_EQ(c.LogonTime, "14:02");
  // Minutes since midnight: 14 * 60 + 2 = 842.
  EXPECT_EQ(c.LogonMinute, 842);
  EXPECT_EQ(c.DownloadK, 20480);
  EXPECT_EQ(c.Comment, "Likes the new door menu");
  EXPECT_EQ(c.DoorsOpened, 12);
  EXPECT_EQ(c.MessagesLeft, 48);
  EXPECT_EQ(c.LocalMode, 0);
}

TEST_F(DoorSysTest, FullFileComesBackByteForByteExceptMinutesLeft) {
  const std::string original = FixtureBytes("door52.sys");
  GiveDoorSys(original);
  ReadDoorSys();
  CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  WriteDoorSys();
  EXPECT_TRUE(SameBytes(original, dir.Read("door.sys")));

  // The second write follows without a new read, so the first one must leave CallerInfo fit to be
  // written again.
  CallerInfo.TimeLeft = 12;
  WriteDoorSys();
  EXPECT_TRUE(SameBytes(Door52With(19, "12"), dir.Read("door.sys")));
}

TEST_F(DoorSysTest, ShortFileComesBackWithThirtyTwoLinesAndNormalisedForms) {
  GiveDoorSys(FixtureBytes("door31.sys"));
  ReadDoorSys();
  EXPECT_EQ(CallerInfo.LastDateOn, "11-02-94");
  EXPECT_EQ(CallerInfo.GraphicsText, "NG");
  EXPECT_EQ(CallerInfo.ColorEnabled, 0);
  // No line 44: the call counts from the door's start.
  EXPECT_EQ(CallerInfo.LogonTime, "10:00");
  // DropFileTest::SetUp sets the clock to 10:00, which is 10 * 60 = 600 minutes.
  EXPECT_EQ(CallerInfo.LogonMinute, 600);

  CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  WriteDoorSys();
  // The expected bytes have a fixture of their own, since the written form differs from the input
  // in its line count and in how some values are spelt.
  const std::string expected = FixtureBytes("door31.out");
  EXPECT_TRUE(SameBytes(expected, dir.Read("door.sys")));

  CallerInfo.TimeLeft = 0;
  WriteDoorSys();
  std::vector<std::string> lines = CrLfLines(expected);
  lines[18] = "0";
  EXPECT_TRUE(SameBytes(CrLfText(lines), dir.Read("door.sys")));
}

TEST_F(DoorSysTest, DirectoryLinesDecideHowMuchIsWrittenBack) {
  const struct {
    const char* mainDir;
    const char* genDir;
    size_t lines;
  } cases[] = {{"C:\\BBS\\", "C:\\BBS\\GEN\\", 52}, {"C:\\BBS\\", "", 33}, {"", "C:\\BBS\\GEN\\", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mainDir) + " | " + c.genDir);
    GiveDoorSys(Door52With(33, c.mainDir));
    ReadDoorSys();
    // The field is replaced after the read, so the line count must follow the record as it stands
    // at the write and not the 52 lines that were read.
    CallerInfo.GenDirectory = c.genDir;
    WriteDoorSys();
    EXPECT_EQ(WrittenDoorSys().size(), c.lines);
  }
}

TEST_F(DoorSysTest, PortOutsideOneToFifteenMakesTheVisitLocal) {
  const struct {
    const char* line1;
    int port;
    bool local;
  } cases[] = {
      {"COM0:", 0, true}, {"COM16:", 0, true}, {"COM-1", 0, true}, {"LOCAL", 0, true},
      {"COM", 0, true},   {"COM1:", 1, false}, {"COM15", 15, false}, {"COM02:", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line1);
    // CallerInfo is global and outlives each pass, so without the reset LocalMode from a local
    // case could reach "COM1:". The reset also clears DropFilePath and therefore has to precede
    // GiveDoorSys.
    CallerInfo = CallerRecord{};
    GiveDoorSys(Door52With(1, c.line1));
    ReadDoorSys();
    EXPECT_EQ(CallerInfo.ComPort, c.port);
    // A port of 0 overrides the file's 28800 with "LOCAL" in the record.
    EXPECT_EQ(CallerInfo.ConnectSpeed, c.local ? "LOCAL" : "28800");
    EXPECT_EQ(CallerInfo.LocalMode, c.local ? 1 : 0);
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteDoorSys();
    // Both the port text and the BBS's speed go back as they came.
    EXPECT_TRUE(SameBytes(Door52With(1, c.line1), dir.Read("door.sys")));
  }
}

TEST_F(DoorSysTest, PortLineTooShortToCutIsIllegalFunctionCall) {
  for (const char* line1 : {"CO", "1", ""}) {
    SCOPED_TRACE(line1);
    GiveDoorSys(Door52With(1, line1));
    try {
      ReadDoorSys();
      ADD_FAILURE() << "no error raised";
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, 5);
    }
  }
  GiveDoorSys("");  // an empty file has an empty line 1 too
  EXPECT_THROW(ReadDoorSys(), RunError);
}

TEST_F(DoorSysTest, LinesAreNormalisedOnTheWayBack) {
  const struct {
    int line;
    const char* read;
    const char* written;
  } cases[] = {
      {3, "8", "8"},
      {3, "eight", "0"},
      {4, "0045", "45"},
      {15, "  110  ", "110"},
      {16, "", "0"},
      {17, "03/15/94", "03-15-94"},
      {17, "03-15-1994", "03-15-94"},
      {20, "ng", "NG"},
      {20, "rip", "RIP"},
      {6, "y", "N"},  // only an upper-case Y switches on
      {38, "N", "N"},
      // A number the door leaves alone keeps the value the BBS wrote, also
      // beyond what its field holds.
      {28, "99999999999", "99999999999"},
      {46, "32768", "32768"},
      {46, "032768", "32768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " \"" + c.read + "\"");
    GiveDoorSys(Door52With(c.line, c.read));
    ReadDoorSys();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    WriteDoorSys();
    EXPECT_TRUE(SameBytes(Door52With(c.line, c.written), dir.Read("door.sys")));
  }
}

// Case doesn't matter, but the whole text must match: "rip" gives colour and "GRX" does not. "Y"
// gives none here, although the same letter means colour in PCBOARD.SYS.
TEST_F(DoorSysTest, GraphicsLineDecidesColour) {
  const struct {
    const char* line;
    int color;
  } cases[] = {{"GR", -1}, {"rip", -1}, {"RIP", -1}, {"NG", 0}, {"Y", 0}, {"", 0}, {"GRX", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    GiveDoorSys(Door52With(20, c.line));
    ReadDoorSys();
    EXPECT_EQ(CallerInfo.ColorEnabled, c.color);
  }
}

TEST_F(DoorSysTest, SwitchesChangedDuringTheVisitGoBack) {
  GiveDoorSys(FixtureBytes("door52.sys"));
  ReadDoorSys();
  CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  CallerInfo.SecurityLevel = 120;  // the sysop raised the level
  CallerInfo.PrinterOn = -1;
  CallerInfo.LocalDisplay = 0;
  CallerInfo.UserName = "John Q Public";
  WriteDoorSys();
  const std::vector<std::string> lines = WrittenDoorSys();
  EXPECT_EQ(lines[5], "N");
  EXPECT_EQ(lines[6], "Y");
  EXPECT_EQ(lines[14], "120");
}

class UserinfoTest : public DoorSysTest {
 protected:
  // DropFilePath names USERINFO.DAT alone, so the reader has to find DOOR.SYS in the same
  // directory by itself.
  void GivePair(const std::string& doorSys) {
    dir.Write("door.sys", doorSys);
    dir.Write("userinfo.dat", FixtureBytes("userinfo.dat"));
    CallerInfo.DropFilePath = DropPath("USERINFO.DAT");
  }
};

TEST_F(UserinfoTest, DoorSysGivesTheLineAndUserinfoTheCaller) {
  GivePair(Door52With(38, "N"));
  RunReader(DropFileKind::UserinfoDat);
  const CallerRecord& c = CallerInfo;
  // Kind and path must still name USERINFO.DAT, although DOOR.SYS was read on the way.
  EXPECT_EQ(c.Kind, DropFileKind::UserinfoDat);
  EXPECT_EQ(c.DropFilePath, DropPath("USERINFO.DAT"));
  // From DOOR.SYS.
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_EQ(c.Node, 3);
  EXPECT_EQ(c.SecurityLevel, 110);
  EXPECT_EQ(c.LocalDisplay, -1);
  EXPECT_EQ(c.PrinterOn, 0);
  EXPECT_EQ(c.GenDirectory, "C:\\BBS\\GEN\\");
  // From USERINFO.DAT.
  EXPECT_EQ(c.UserName, "John Q Public");
  EXPECT_EQ(c.ConnectSpeed, "14400");
  EXPECT_EQ(c.ErrorCorrected, 1);
  EXPECT_EQ(c.LogonTime, "14:07");
  // 14 * 60 + 7 = 847. DOOR.SYS says 14:02, 28800 and 45 minutes, so the time, speed and limit
  // checked here show that the later file wins.
  EXPECT_EQ(c.LogonMinute, 847);
  EXPECT_EQ(c.TimeLimit, 40);
  EXPECT_EQ(c.LastConference, 6);
  EXPECT_EQ(c.ProfileName, "NEWUSER");
  EXPECT_EQ(c.Alias, "Johnny Q");
  EXPECT_EQ(c.UserinfoHangUp, "N");
}

// Port 0 makes the DOOR.SYS step store "LOCAL" as the speed. USERINFO.DAT then puts 14400 over it,
// while the port stays 0.
TEST_F(UserinfoTest, SpeedFromUserinfoReplacesTheLocalMarkOfDoorSys) {
  GivePair(Door52With(1, "COM0:"));
  RunReader(DropFileKind::UserinfoDat);
  EXPECT_EQ(CallerInfo.ComPort, 0);
  EXPECT_EQ(CallerInfo.ConnectSpeed, "14400");
}

TEST_F(UserinfoTest, OnlyUserinfoIsWrittenBackWithProfileTimeAndHangUp) {
  const std::string doorSys = FixtureBytes("door52.sys");
  const std::string userinfo = FixtureBytes("userinfo.dat");
  GivePair(doorSys);
  RunReader(DropFileKind::UserinfoDat);
  // RunWriter raises an error for a kind without a writer, so the test stops here if the table has
  // none.
  ASSERT_TRUE(HasWriter(DropFileKind::UserinfoDat));

  CallerInfo.TimeLeft = CallerInfo.TimeLimit;
  RunWriter(DropFileKind::UserinfoDat);
  EXPECT_TRUE(SameBytes(userinfo, dir.Read("userinfo.dat")));

  CallerInfo.ProfileName = "REGULAR";  // the upgrade after a good download
  CallerInfo.TimeLeft = 55;
  DoorState.HangUpRequested = 1;
  RunWriter(DropFileKind::UserinfoDat);
  std::vector<std::string> lines = CrLfLines(userinfo);
  lines[7] = "55";
  lines[11] = "REGULAR";
  lines[15] = "Y";
  EXPECT_TRUE(SameBytes(CrLfText(lines), dir.Read("userinfo.dat")));
  // DOOR.SYS supplied part of the record but must keep its old minutes even though TimeLeft is now
  // 55.
  EXPECT_TRUE(SameBytes(doorSys, dir.Read("door.sys")));
}

TEST_F(UserinfoTest, MissingDoorSysStopsBeforeUserinfoIsRead) {
  dir.Write("userinfo.dat", FixtureBytes("userinfo.dat"));
  CallerInfo.DropFilePath = DropPath("USERINFO.DAT");
  // The reader ends the program with ProcessExit and not with a RunError. Running inside the
  // scratch directory keeps the error log, which goes to the working directory, in there too.
  InDirectory(dir.Path(), [&] {
    EXPECT_THROW(RunReader(DropFileKind::UserinfoDat), ProcessExit);
  });
  // USERINFO.DAT is present and holds a name, so an empty UserName shows that it was not read.
  EXPECT_EQ(CallerInfo.UserName, "");
  EXPECT_EQ(CallerInfo.DropFilePath, DropPath("USERINFO.DAT"));
}

// Lists a directory so that tests can spot a leftover temporary file. The names come in the order
// readdir gives them, and a directory that can't be opened gives an empty list, which fails a
// comparison with one expected name.
std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

TEST_F(DoorSysTest, WriteRefusedByAReadOnlyDirectoryLeavesTheOldFile) {
  const std::string original = FixtureBytes("door52.sys");
  GiveDoorSys(original);
  ReadDoorSys();
  CallerInfo.TimeLeft = 3;
  // The write runs as an ordinary user, for whom the modes apply even when
  // the tests run as root. The file is read-only too: its owner could
  // otherwise write it over in place, as the door does where it may not
  // write the folder.
  ASSERT_EQ(chmod((dir / "door.sys").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  const int error = RunUnprivileged([] { WriteDoorSys(); });
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  if (error == -1) GTEST_SKIP() << "cannot give up root privileges here";
  EXPECT_EQ(error, 70);
  EXPECT_TRUE(SameBytes(original, dir.Read("door.sys")));
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"door.sys"});
}

TEST_F(DoorSysTest, WriteCutShortByTheFileSizeLimitLeavesTheOldFile) {
  const std::string original = FixtureBytes("door52.sys");
  GiveDoorSys(original);
  ReadDoorSys();
  CallerInfo.TimeLeft = 3;

  // The kernel refuses to grow a file past the limit as a full disk would
  // refuse it, part-way through the write.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Copying the old limits keeps the hard limit, which lets an ordinary user raise the soft one
  // again afterwards.
  rlimit tiny = old;
  // The line ends of 52 lines alone take 104 bytes, so a 64-byte limit must cut the write short.
  tiny.rlim_cur = 64;
  // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG and the
  // code can report it.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  int number = -1;
  try {
    WriteDoorSys();
  } catch (const RunError& e) {
    number = e.Number;
  }
  // Limit and handler are put back before the checks, so that neither they nor later tests run
  // under the 64-byte limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(number, ErrorNumberForErrno(EFBIG));
  EXPECT_TRUE(SameBytes(original, dir.Read("door.sys")));
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"door.sys"});
}

// Most kinds are matched by how the path ends, so "DOOR.SYS.BAK" is none. DORINFO is looked for in
// the last 12 characters, the length of "DORINFO1.DEF": "DORINFO2\A" fits with its 10, while of
// "DORINFO2\ABCDEF" only "INFO2\ABCDEF" is seen.
TEST(DropFileKinds, PathEndingSelectsTheKindInTableOrder) {
  const struct {
    const char* path;
    DropFileKind kind;
  } cases[] = {
      {"C:\\PCB\\PCBOARD.SYS", DropFileKind::PcboardSys},
      {"C:\\PCB\\USERS.SYS", DropFileKind::UsersSys},
      {"C:\\BBS\\NODE1\\DOOR.SYS", DropFileKind::DoorSys},
      {"DOOR.SYS", DropFileKind::DoorSys},
      {"C:\\WC\\CALLINFO.BBS", DropFileKind::CallinfoBbs},
      {"C:\\WWIV\\CHAIN.TXT", DropFileKind::ChainTxt},
      {"C:\\RA\\DORINFO1.DEF", DropFileKind::DorinfoDef},
      {"C:\\RA\\DORINFOA.DEF", DropFileKind::DorinfoDef},
      {"C:\\DORINFO2\\A", DropFileKind::DorinfoDef},       // DORINFO within the last 12
      {"C:\\DORINFO2\\ABCDEF", DropFileKind::None},         // ... but not further back
      {"C:\\DORINFO\\DOOR.SYS", DropFileKind::DoorSys},     // earlier tests win
      {"C:\\RA\\DORINFO\\CHAIN.TXT", DropFileKind::ChainTxt},
      {"C:\\SF\\SFDOORS.DAT", DropFileKind::SfdoorsDat},
      {"C:\\WC\\USERINFO.DAT", DropFileKind::UserinfoDat},
      {"C:\\GT\\GTUSER.BBS", DropFileKind::GtuserBbs},
      {"C:\\TRIBBS\\TRIBBS.SYS", DropFileKind::TribbsSys},
      {"C:\\BBS\\DOOR.SYS.BAK", DropFileKind::None},
      {"", DropFileKind::None},
      {"c:\\bbs\\door.sys", DropFileKind::None},  // start-up upper-cases first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SelectDropFileKind(c.path), c.kind);
  }
  // The match is case-sensitive, so callers upper-case the path first. Slashes work as well as
  // backslashes because the name at the end decides.
  EXPECT_EQ(SelectDropFileKind(UpperCase("/srv/bbs/node1/door.sys")), DropFileKind::DoorSys);
  EXPECT_EQ(SelectDropFileKind(UpperCase("c:\\ra\\dorinfo1.def")), DropFileKind::DorinfoDef);
}

// A false here means that RunWriter raises an error for the kind, as the next test shows, so
// HasWriter is the question to ask before a write-back.
TEST(DropFileKinds, WrittenBackExceptChainGtuserAndNone) {
  const struct {
    DropFileKind kind;
    bool written;
  } cases[] = {
      {DropFileKind::None, false},       {DropFileKind::PcboardSys, true},
      {DropFileKind::UsersSys, true},    {DropFileKind::DoorSys, true},
      {DropFileKind::CallinfoBbs, true}, {DropFileKind::ChainTxt, false},
      {DropFileKind::DorinfoDef, true},  {DropFileKind::SfdoorsDat, true},
      {DropFileKind::UserinfoDat, true}, {DropFileKind::GtuserBbs, false},
      {DropFileKind::TribbsSys, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(HasWriter(c.kind), c.written);
  }
}

TEST(DropFileKinds, ReadOnlyKindsAndNoKindAreNeverWrittenBack) {
  // CHAIN.TXT and GTUSER.BBS are read only; asking for their write-back (or
  // for a reader or writer without any kind) fails loudly instead of silently.
  for (DropFileKind kind : {DropFileKind::ChainTxt, DropFileKind::GtuserBbs}) {
    const std::string name(DropFileKindName(kind));
    SCOPED_TRACE(name);
    EXPECT_FALSE(HasWriter(kind));
    try {
      RunWriter(kind);
      ADD_FAILURE() << "writer ran";
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, 5);
      // The detail must contain the kind's name, because error 5 alone would not tell which drop
      // file was meant.
      EXPECT_NE(e.Detail.find(name), std::string::npos) << e.Detail;
    }
  }
  EXPECT_FALSE(HasWriter(DropFileKind::None));
  EXPECT_THROW(RunReader(DropFileKind::None), RunError);
  EXPECT_THROW(RunWriter(DropFileKind::None), RunError);
}

}  // namespace
