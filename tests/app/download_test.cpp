// The download: the protocol pop-up, the transfer list, the script for each
// protocol, and runs of the script against stub drivers that succeed, fail or
// lose the caller.
#include "download.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "dospath.h"
#include "input.h"
#include "machinestamp.h"
#include "program.h"
#include "queue.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "transferfiles.h"
#include "exitdoor.h"
#include "callerwatch.h"
#include "vtermscreen.h"

namespace {

// The sysop's Up key: a hot key that ends no wait, used to look at the local
// screen while the door waits for a key.
constexpr int LookKey = 18432;

std::vector<std::vector<std::string>> looks;  // rows 1-25 of the local screen per look

void OnSysopKey(int code) {
  if (code != LookKey) return;
  std::vector<std::string> rows(1);
  for (int row = 1; row <= ScreenModel::Rows; ++row) rows.push_back(LocalScreen().RowText(row));
  looks.push_back(rows);
}

void NoWriteBack(DropFileKind) {}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Text of `row` from column `col` on, `length` characters long.
std::string Cut(const std::string& rowText, int col, std::size_t length) {
  return rowText.substr(static_cast<std::size_t>(col - 1), length);
}

// A link whose carrier goes the moment the stub driver leaves a file named
// "hungup" behind: the caller hangs up while the transfer runs.
class HangUpDuringTransferLink : public FakeLink {
 public:
  int CarrierLost() override {
    if (access("hungup", F_OK) == 0) carrier = false;
    return FakeLink::CarrierLost();
  }
};

class DownloadTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    const char* path = std::getenv("PATH");
    env.Set("PATH", dir / "bin" + ":" + (path ? path : "/usr/bin:/bin"));

    SampleDoorSysCallerAtMenu();
    CallerInfo.UserName = "Jane Doe";
    CallerInfo.ComPort = 2;
    // A caller without a profile, whom the empty setting upgrades all the same.
    CallerInfo.ProfileName.clear();
    DoorConfig.UpgradeFromProfile.clear();
    DoorConfig.RequiredFile = "RULES.TXT";
    DoorConfig.TransferDriver = "DSZ";
    DoorConfig.FileDirectory = "files\\";
    Program.TransferListDrive = 'C';
    Program.PendingMinutes = -30;
    Program.RunStartTime = SecondsSinceMidnight();
    FileQueue[1] = "RULES.TXT";
    QueueCount = 1;
    OpenLink(2);
    SetSysopKeyHandler(&OnSysopKey);
    SetDropWriterForTest(&NoWriteBack);
    ArmCarrierWatch();
    looks.clear();

    dir.Write("welcome.ans", "Welcome!\r\n");
    dir.Write("files/RULES.TXT", "House rules.\r\n");
  }

  // The protocol driver the script finds on PATH: a shell script.
  void Driver(const std::string& body) {
    dir.Write("bin/dsz", "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod((dir / "bin/dsz").c_str(), 0755), 0);
  }

  // Runs the download; the exit status when it ended the visit.
  std::optional<int> Download() {
    const int status = RunToEnd(RunDownload);
    if (status == -1) return std::nullopt;
    return status;
  }

  bool Exists(const std::string& name) const { return access((dir / name).c_str(), F_OK) == 0; }
  // `name` in the visit's own transfer folder, relative to the door folder.
  static std::string Visit(const std::string& name) { return VisitFolderName() + "/" + name; }

  // Puts `other` in place of the fixture's link, open as the fixture's is.
  void UseLink(FakeLink& other) {
    int io = 0;
    other.Open(2, io, 8, 0, 0, 3, 1);
    link_ = &other;
    SetLink(link_);
  }

  FakeLink* link_ = &link;  // the link the door talks through
};

// ---- The protocol pop-up ----------------------------------------------------

struct ProtocolKey {
  const char* name;
  int key;
  const char* before;
  const char* after;
};

void PrintTo(const ProtocolKey& p, std::ostream* os) { *os << p.name; }

class ChooseProtocolTest : public DownloadTest, public ::testing::WithParamInterface<ProtocolKey> {};

TEST_P(ChooseProtocolTest, SetsTheProtocolAndErasesThePopUp) {
  const ProtocolKey& p = GetParam();
  CurrentProtocol = p.before;
  // Something under the pop-up that the erasing must not leave behind.
  ClearScreen(0);
  for (int row = 14; row <= 20; ++row) Display(std::string(40, '#'), 7, 0, 0, 0, row, 1, 0, 0, 0, 0);
  Keys({p.key});

  ChooseProtocol();

  EXPECT_EQ(CurrentProtocol, p.after);
  for (int row = 14; row <= 20; ++row) {
    EXPECT_EQ(Cut(LocalScreen().RowText(row), 1, 36), "####" + std::string(32, ' ')) << "row " << row;
    for (int col = 5; col <= 36; ++col) {
      ASSERT_EQ(LocalScreen().Read(row, col).Attr >> 4, 0) << "row " << row << " col " << col;
    }
  }
  EXPECT_TRUE(CallerSees(LocalScreen(), link_->sent, 1, 23));
}

INSTANTIATE_TEST_SUITE_P(Keys, ChooseProtocolTest,
                         ::testing::Values(ProtocolKey{"lower_x", 'x', "ZMODEM", "XMODEM"},
                                           ProtocolKey{"upper_y", 'Y', "ZMODEM", "YMODEM"},
                                           ProtocolKey{"lower_z", 'z', "XMODEM", "ZMODEM"},
                                           ProtocolKey{"other_letter", 'Q', "YMODEM", "YMODEM"},
                                           ProtocolKey{"enter", '\r', "XMODEM", "XMODEM"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, PopUpShowsTheThreeProtocols) {
  ClearScreen(0);
  Keys({LookKey, 'Z'});

  ChooseProtocol();

  ASSERT_EQ(looks.size(), 1u);
  const auto& rows = looks[0];
  EXPECT_EQ(Cut(rows[15], 7, 24), "Choose Download Protocol");
  EXPECT_EQ(Cut(rows[16], 7, 13), "[X]modem-CRC ");
  EXPECT_EQ(Cut(rows[17], 7, 13), "[Y]modem-g   ");
  EXPECT_EQ(Cut(rows[18], 7, 13), "[Z]modem     ");
  EXPECT_EQ(Cut(rows[19], 7, 12), " Choose One ");

  // Colours and the raised edge, cell by cell, on the local screen before the key.
  ReferenceTerminal caller;
  std::size_t popUpEnd = link_->sent.rfind(" Choose One ");
  ASSERT_NE(popUpEnd, std::string::npos);
  caller.Feed(link_->sent.substr(0, popUpEnd + 12));
  struct Expected {
    int row, col;
    char32_t ch;
    int fg, bg;
  };
  for (const Expected& e : {Expected{14, 5, U'╔', 8, 7}, Expected{14, 36, U'╗', 15, 7},
                            Expected{17, 36, U'║', 15, 7}, Expected{20, 20, U'═', 15, 7},
                            Expected{20, 36, U'╝', 15, 7}, Expected{15, 7, U'C', 0, 7},
                            Expected{16, 7, U'[', 8, 7}, Expected{16, 8, U'X', 5, 7},
                            Expected{17, 8, U'Y', 5, 7}, Expected{18, 10, U'm', 1, 7},
                            Expected{19, 8, U'C', 11, 7}}) {
    const EmulatorCell cell = caller.Cell(e.row, e.col);
    EXPECT_EQ(cell.ch, e.ch) << "row " << e.row << " col " << e.col;
    EXPECT_EQ(cell.fg, e.fg) << "row " << e.row << " col " << e.col;
    EXPECT_EQ(cell.bg, e.bg) << "row " << e.row << " col " << e.col;
  }
}

// ---- The script -------------------------------------------------------------

struct ScriptCase {
  const char* name;
  const char* protocol;
  const char* driver;
  std::int16_t usePortx;
  std::int16_t port;
  char drive;
  const char* firstLine;
  const char* commandLine;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptTest : public DownloadTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptTest, WritesTheNineLines) {
  const ScriptCase& c = GetParam();
  CurrentProtocol = c.protocol;
  DoorConfig.TransferDriver = c.driver;
  DoorConfig.UsePortx = c.usePortx;
  DoorConfig.PortxBase = "3e8";
  DoorConfig.PortxIrq = "5";
  CallerInfo.ComPort = c.port;
  Program.TransferListDrive = c.drive;

  WriteTransferScript();

  // The list, the script and the marker are the visit's own, in its folder.
  const std::string folder = VisitFolderName();
  const std::string commandLine = c.commandLine + folder + "\\TMP.LST";
  EXPECT_EQ(TransferCommandLine(), commandLine);
  EXPECT_TRUE(SameBytes(Crlf({c.firstLine, " if exist " + folder + "\\flag del " + folder + "\\flag", "",
                              commandLine, " if errorlevel 1 goto error1", " goto end", " :error1",
                              " copy welcome.ans " + folder + "\\flag", " :end"}),
                        dir.Read(Visit("upload.bat"))));
  EXPECT_FALSE(Exists("upload.bat"));
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, ScriptTest,
    ::testing::Values(
        ScriptCase{"zmodem_dsz_port2", "ZMODEM", "DSZ", 0, 2, 'C', "rem zmodem transfer",
                   " DSZ port 2 sz -r @C:"},
        ScriptCase{"ymodem_gsz_portx", "YMODEM", "GSZ", 1, 2, 'D', "rem ymodem transfer",
                   " GSZ portx 3e8,5 sb -k @D:"},
        ScriptCase{"xmodem_dsz_port1", "XMODEM", "DSZ", 0, 1, 'C', " xmodem transfer",
                   " DSZ port 1 sx @C:"},
        ScriptCase{"zmodem_portx", "ZMODEM", "DSZ", 1, 1, 'C', "rem zmodem transfer",
                   " DSZ portx 3e8,5 sz -r @C:"},
        ScriptCase{"port_two_digits", "ZMODEM", "GSZ", 0, 12, 'E', "rem zmodem transfer",
                   " GSZ port 12 sz -r @E:"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The transfer list ------------------------------------------------------

struct ListCase {
  const char* name;
  std::int16_t returning;
  std::vector<std::string> queue;    // entries 1 on
  std::vector<std::string> present;  // files in the file directory (name, bytes)
  std::vector<std::string> listed;   // lines of tmp.lst
  std::vector<std::string> after;    // queue entries 1 on afterwards
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class TransferListTest : public DownloadTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(TransferListTest, OffersTheFilesThatArePresent) {
  const ListCase& c = GetParam();
  Program.ReturningCaller = c.returning;
  FileQueue = {};
  for (std::size_t k = 0; k < c.queue.size(); ++k) FileQueue[k + 1] = c.queue[k];
  QueueCount = static_cast<std::int16_t>(c.queue.size());
  std::filesystem::remove(dir / "files/RULES.TXT");
  for (const std::string& name : c.present) dir.Write("files/" + name, "data of " + name);
  dir.Write("files/EMPTY.TXT", "");
  dir.Write(Visit("tmp.lst"), "stale\r\n");
  ClearScreen(0);

  PrepareTransferList();

  EXPECT_EQ(Cut(LocalScreen().RowText(23), 5, 18), " Please wait....! ");
  EXPECT_TRUE(SameBytes(Crlf(c.listed), dir.Read(Visit("tmp.lst"))));
  EXPECT_FALSE(Exists("tmp.lst"));
  std::vector<std::string> queue;
  for (int k = 1; k <= 10; ++k) queue.push_back(FileQueue[k]);
  std::vector<std::string> expected = c.after;
  expected.resize(10);
  EXPECT_EQ(queue, expected);
  // The count reaches the last queued file and no further.
  EXPECT_EQ(QueueCount, static_cast<std::int16_t>(c.after.size()));
  const bool emptyQueued = std::find(c.queue.begin(), c.queue.end(), "EMPTY.TXT") != c.queue.end();
  EXPECT_EQ(Exists("files/EMPTY.TXT"), !emptyQueued) << "an empty file is deleted by its probe";
}

INSTANTIATE_TEST_SUITE_P(
    Queues, TransferListTest,
    ::testing::Values(
        ListCase{"all_present", 0, {"RULES.TXT", "A.ZIP", "B.ZIP"}, {"RULES.TXT", "A.ZIP", "B.ZIP"},
                 {"files\\RULES.TXT", "files\\A.ZIP", "files\\B.ZIP"}, {"RULES.TXT", "A.ZIP", "B.ZIP"}},
        ListCase{"missing_and_empty_dropped",
                 0,
                 {"RULES.TXT", "GONE.ZIP", "A.ZIP", "EMPTY.TXT", "B.ZIP"},
                 {"RULES.TXT", "A.ZIP", "B.ZIP"},
                 {"files\\RULES.TXT", "files\\A.ZIP", "files\\B.ZIP"},
                 {"RULES.TXT", "A.ZIP", "B.ZIP"}},
        // A new caller keeps entry 1 as the required file's place even when
        // the sysop forgot the file.
        ListCase{"required_missing_new_caller",
                 0,
                 {"RULES.TXT", "A.ZIP"},
                 {"A.ZIP"},
                 {"files\\A.ZIP"},
                 {"", "A.ZIP"}},
        ListCase{"required_missing_returning_caller",
                 1,
                 {"RULES.TXT", "A.ZIP", "B.ZIP"},
                 {"A.ZIP", "B.ZIP"},
                 {"files\\A.ZIP", "files\\B.ZIP"},
                 {"A.ZIP", "B.ZIP"}},
        ListCase{"empty_required_name", 0, {""}, {}, {}, {""}},
        ListCase{"nothing_present_returning", 1, {"GONE.ZIP", "EMPTY.TXT"}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Running the transfer ---------------------------------------------------

TEST_F(DownloadTest, EmptyQueueHasNothingToDownload) {
  QueueCount = 0;
  FileQueue[1].clear();
  Driver("touch ran; exit 0");
  Keys({LookKey, '\r'});

  EXPECT_EQ(Download(), std::nullopt);

  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(Cut(looks[0][22], 15, 53), " Nothing in the file queue to download.....!         ");
  EXPECT_FALSE(Exists("ran"));
  EXPECT_FALSE(Exists("tmp.lst"));
  EXPECT_FALSE(Exists("upload.bat"));
  EXPECT_FALSE(Exists("transfer-" + MachineStamp() + "-" + std::to_string(getpid()) + "-1"))
      << "no folder without a transfer";
}

// Every visit has a folder of its own for its list, script and marker, named
// by its machine, namespace and process and made exclusively. The folders
// that this machine's visits which are gone left behind are removed, those
// of visits that still run are not. The door folder may be shared with
// other machines or containers, whose visits cannot be seen from here: their
// folders are left alone until they are a day old, then removed with a note
// for the sysop.
TEST_F(DownloadTest, TransferFilesLiveInTheVisitsOwnFolder) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string here = MachineStamp(), elsewhere = "othernode-0123456789ab";
  const std::string d = std::to_string(dead), live = std::to_string(getppid());
  constexpr std::time_t Day = 24 * 60 * 60;
  struct Case {
    std::string folder;
    std::time_t age;
    bool kept;
  };
  const Case cases[] = {
      {"transfer-" + here + "-" + d + "-1", 0, false},
      {"transfer-" + here + "-" + live + "-1", 2 * Day, true},
      // Another machine's visit whose number runs no process here, and one
      // whose number does: only the age tells.
      {"transfer-" + elsewhere + "-" + d + "-1", Day - 600, true},
      {"transfer-" + elsewhere + "-" + live + "-2", Day + 600, false},
      // An earlier door's name, which says no machine.
      {"transfer-" + d + "-1", Day - 600, true},
      {"transfer-" + live + "-3", Day + 600, false},
      {"transfer-notes", 2 * Day, true},
  };
  for (const Case& c : cases) {
    dir.Write(c.folder + "/tmp.lst", "another visit's list\r\n");
    const timespec times[2] = {{std::time(nullptr) - c.age, 0}, {std::time(nullptr) - c.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / c.folder).c_str(), times, 0), 0);
  }
  Driver("exit 1");
  Keys({0, '\r'});  // the 0 is taken by the flush after the failure

  EXPECT_EQ(Download(), std::nullopt);

  const std::string folder = VisitFolderName();
  EXPECT_EQ(folder, "transfer-" + here + "-" + std::to_string(getpid()) + "-1");
  struct stat st {};
  ASSERT_EQ(stat((dir / folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(SameBytes("files\\RULES.TXT\r\n", dir.Read(folder + "/tmp.lst")));
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(c.folder), c.kept) << c.folder;
    if (c.kept) {
      EXPECT_EQ(dir.Read(c.folder + "/tmp.lst"), "another visit's list\r\n") << c.folder;
    }
  }
  const std::string log = Exists("TRELIS.ERR") ? dir.Read("TRELIS.ERR") : "";
  for (const Case& c : cases) {
    const bool noted = log.find("Removed " + (dir / c.folder) + ", a transfer folder that another machine") !=
                       std::string::npos;
    EXPECT_EQ(noted, !c.kept && c.age > Day) << c.folder << "\n" << log;
  }

  // The end of the visit takes the folder with it.
  RemoveVisitFolder();
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists(cases[1].folder));
}

TEST_F(DownloadTest, FailedTransferShowsTheFailureAndLetsTheCallerTryAgain) {
  FileQueue[2] = "A.ZIP";
  QueueCount = 2;
  dir.Write("files/A.ZIP", "optional");
  Driver("exit 1");
  // The 0 is where the door flushes the keyboard after the transfer: keys
  // typed during the transfer are gone, the look and the Enter come later.
  Keys({'x', 'y', 0, LookKey, '\r'});

  EXPECT_EQ(Download(), std::nullopt);

  ASSERT_EQ(looks.size(), 1u);
  const auto& rows = looks[0];
  EXPECT_EQ(rows[5], std::string(80, ' ')) << "the screen was cleared after the transfer";
  EXPECT_EQ(Cut(rows[10], 10, 53), " Your download has failed.  Please try again later!  ");
  EXPECT_EQ(Cut(rows[11], 1, 80), std::string(80, ' '));
  EXPECT_EQ(Cut(rows[12], 10, 53), " If you do not understand what downloading is or you ");
  EXPECT_EQ(Cut(rows[13], 10, 53), " do NOT know how to start a download, leave a comment");
  EXPECT_EQ(Cut(rows[14], 10, 53), " to the SYSOP explaining your problem and we will get");
  EXPECT_EQ(Cut(rows[15], 10, 53), " back to you as soon as possible.                    ");
  EXPECT_FALSE(Exists(Visit("flag")));
  EXPECT_FALSE(Exists(Visit("upload.bat")));
  EXPECT_TRUE(Exists(Visit("tmp.lst")));
  EXPECT_EQ(FileQueue[1], "RULES.TXT");
  EXPECT_EQ(FileQueue[2], "A.ZIP");
  EXPECT_EQ(QueueCount, 2);
  EXPECT_EQ(CallerInfo.TimeAdjustment, 0);

  // The second attempt goes through.
  Driver("exit 0");
  Keys({'\r'});
  EXPECT_EQ(Download(), 0);
  EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
  EXPECT_EQ(CallerInfo.TimeAdjustment, -30);
}

// A driver that cannot start fails the transfer, and the sysop is told why in
// the error log (and on standard error), not only the caller's failure screen.
TEST_F(DownloadTest, ATransferThatCannotStartIsToldToTheSysop) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no driver", [] {}},
      {"a driver that may not be run", [this] {
         Driver("exit 0");
         ASSERT_EQ(chmod((dir / "bin/dsz").c_str(), 0644), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir / "bin/dsz").c_str());
    std::remove((dir / "TRELIS.ERR").c_str());
    c.arrange();
    Keys({0, '\r'});
    EXPECT_EQ(Download(), std::nullopt);
    const std::string log = dir.Read("TRELIS.ERR");
    EXPECT_NE(log.find("upload.bat: cannot start DSZ: not found on PATH"), std::string::npos) << log;
  }
}

TEST_F(DownloadTest, StaleFailureMarkerIsRemovedBeforeTheDriverRuns) {
  dir.Write(Visit("flag"), "left over from an earlier attempt");
  Driver("test -e '" + Visit("flag") + "' && touch saw-flag; exit 0");
  Keys({'\r'});

  EXPECT_EQ(Download(), 0);

  EXPECT_FALSE(Exists("saw-flag"));
  EXPECT_FALSE(Exists(Visit("flag")));
  EXPECT_FALSE(Exists(Visit("upload.bat")));
  EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
}

// The marker is a copy of the title screen: without one that holds data a
// failed transfer cannot be told from a good one.
TEST_F(DownloadTest, FailureCountsAsSuccessWithoutATitleScreen) {
  for (const char* welcome : {"missing", "empty"}) {
    SCOPED_TRACE(welcome);
    std::filesystem::remove(dir / "welcome.ans");
    if (std::string(welcome) == "empty") dir.Write("welcome.ans", "");
    std::filesystem::remove(dir / "vantrel1.log");
    Driver("exit 1");
    Keys({'\r'});

    EXPECT_EQ(Download(), 0);

    EXPECT_FALSE(Exists(Visit("flag")));
    EXPECT_FALSE(Exists(Visit("upload.bat")));
    EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
  }
}

// The driver talks to the caller over the connection; the interpreter's own
// output (the echo of every command, "Bad command or file name" for the
// Xmodem script's first line) stays on the local screen.
TEST_F(DownloadTest, DriverGetsTheCallersConnection) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  link_->connectionIn = pair[0];
  link_->connectionOut = pair[0];
  CurrentProtocol = "XMODEM";
  Driver("printf '%s\\n' \"$@\" > args.seen; read line; echo \"$line\" > stdin.seen; printf 'to caller'");
  ASSERT_EQ(write(pair[1], "from caller\n", 12), 12);
  Keys({'\r'});

  EXPECT_EQ(Download(), 0);

  EXPECT_EQ(dir.Read("args.seen"), "port\n2\nsx\n@C:" + VisitFolderName() + "\\TMP.LST\n");
  EXPECT_EQ(dir.Read("stdin.seen"), "from caller\n");
  char buf[64];
  const ssize_t n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "to caller");
  EXPECT_NE(link_->sent.find(" Please start your XMODEM download NOW! "), std::string::npos);
  EXPECT_EQ(link_->sent.find("Bad command"), std::string::npos);
  EXPECT_EQ(link_->sent.find("TMP.LST"), std::string::npos);
  close(pair[0]);
  close(pair[1]);
}

// ---- Escaping control characters in the transfer ----------------------------

struct EscapeCase {
  const char* name;
  bool everyByte;         // the caller's line carries every byte
  const char* sbbsNode;   // SBBSNODE, or nullptr for none
  std::int16_t setting;   // ESCAPE: 1 Y, 0 N, -1 not given
  bool local;             // a local visit (no caller on the line)
  const char* expected;   // VANTREL_ESCAPE as the driver finds it
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public DownloadTest, public ::testing::WithParamInterface<EscapeCase> {};

// The driver hears from the door whether the line needs Zmodem's control
// characters escaped; the setting decides either way, and the variable is
// the door's own only while the script runs.
TEST_P(EscapeTest, TheDriverIsToldWhetherToEscape) {
  const EscapeCase& c = GetParam();
  link.everyByte = c.everyByte;
  if (c.sbbsNode) env.Set("SBBSNODE", c.sbbsNode);
  env.Unset("VANTREL_ESCAPE");
  DoorConfig.EscapeSetting = c.setting;
  if (c.local) CallerInfo.LocalMode = 1;
  Driver("printf '%s' \"${VANTREL_ESCAPE-unset}\" > escape.seen");

  EXPECT_EQ(Download(), 0);

  EXPECT_EQ(dir.Read("escape.seen"), c.expected);
  EXPECT_EQ(ChooseEscaping(c.everyByte && !c.local).Escape, std::string(c.expected) == "Y");
  EXPECT_EQ(std::getenv("VANTREL_ESCAPE"), nullptr) << "the door's own environment is as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EscapeTest,
    ::testing::Values(EscapeCase{"line_carries_every_byte", true, nullptr, -1, false, "N"},
                      EscapeCase{"unknown_host", false, nullptr, -1, false, "Y"},
                      EscapeCase{"synchronet_node", false, "/sbbs/node1/", -1, false, "N"},
                      EscapeCase{"empty_sbbsnode_is_none", false, "", -1, false, "Y"},
                      EscapeCase{"setting_escapes_on_a_clean_line", true, nullptr, 1, false, "Y"},
                      EscapeCase{"setting_escapes_on_synchronet", false, "/sbbs/node1/", 1, false, "Y"},
                      EscapeCase{"setting_lets_bytes_through", false, nullptr, 0, false, "N"},
                      EscapeCase{"local_visit", true, nullptr, -1, true, "Y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, CallerHangingUpDuringTheTransferEndsTheVisit) {
  HangUpDuringTransferLink hangingUp;
  UseLink(hangingUp);
  Driver("touch hungup; exit 0");

  EXPECT_EQ(Download(), 0);

  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_FALSE(Exists("vantrel1.log")) << "no reward for a visit that was cut off";
  EXPECT_EQ(CallerInfo.TimeAdjustment, 0);
  EXPECT_EQ(hangingUp.sent.find("reloads."), std::string::npos) << "a silent way out";
  EXPECT_FALSE(Exists(Visit("upload.bat")));
}

}  // namespace
