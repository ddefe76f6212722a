// The real door binary with a caller on a socket pair and the sysop at a
// console on a pseudo-terminal: what each side sees, the sysop's keys, and
// what a visit writes back to the BBS.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../dropfiles/pcboardfixtures.h"
#include "callerharness.h"
#include "doorprocess.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;

// Keys as an xterm sends them.
constexpr std::string_view Up = "\x1b[A";
constexpr std::string_view Right = "\x1b[C";
constexpr std::string_view Left = "\x1b[D";
constexpr std::string_view Home = "\x1b[H";
constexpr std::string_view F3 = "\x1bOR";
constexpr std::string_view F5 = "\x1b[15~";
constexpr std::string_view F8 = "\x1b[19~";
constexpr std::string_view F9 = "\x1b[20~";
constexpr std::string_view F10 = "\x1b[21~";
constexpr std::string_view Escape = "\x1b";

constexpr std::string_view PressEnterPrompt = "Press (ENTER) to Continue";

int MinuteOfDay() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

// `count` cells of a row from `col`, as UTF-8.
std::string Cells(const ReferenceTerminal& screen, int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) text += Utf8(screen.Cell(row, c).ch);
  return text;
}

std::string Trim(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// Whole minutes the clock moved on since `startMinute`.
int MinutesSince(int startMinute) { return (MinuteOfDay() - startMinute + 1440) % 1440; }

// The bundled example installation in a scratch directory, line 1 of its
// configuration replaced by `dropFileLine`, and the drop file in place.
class DoorInstallation {
 public:
  DoorInstallation(const std::string& dropFileLine, const std::string& dropFileName,
                   const std::string& dropFileBytes) {
    std::string config = SourceFile("example/vantrel.cfg");
    config = dropFileLine + "\r\n" + config.substr(config.find('\n') + 1);
    dir.Write("vantrel.cfg", config);
    dir.Write("welcome.ans", SourceFile("example/welcome.ans"));
    dir.Write("VanTrel1.LST", SourceFile("example/VanTrel1.LST"));
    const fs::path files = fs::path(VANTREL_SOURCE_DIR) / "example" / "files";
    for (const auto& entry : fs::directory_iterator(files))
      dir.Write("files/" + entry.path().filename().string(),
                SourceFile("example/files/" + entry.path().filename().string()));
    dir.Write(dropFileName, dropFileBytes);
  }

  DoorProcess::Options Remote() const {
    DoorProcess::Options options;
    options.binary = VANTREL_BINARY;
    options.directory = dir.Path();
    options.arguments = {"vantrel.cfg", "/FD"};
    return options;
  }

  ScratchDir dir;
};

// Enter through the title screen and the introduction to the main menu,
// pressed by the caller (or, in a local run, by the sysop); both screens are
// then complete.
::testing::AssertionResult ReachMenu(DoorProcess& door, bool local = false) {
  const ReferenceTerminal& screen = local ? door.Console() : door.Caller();
  MenuWalk walk;
  walk.title = "VantrelX  v1.6";
  walk.titleAnywhere = true;
  walk.introduction = "Vantrel is an online utility";
  walk.local = local;
  // The door shows its screen on the console when it waits for the menu key.
  walk.menu = [&] {
    return (local || SameCells(door.Console(), screen, 1, 23)) &&
           door.Console().RowText(25).find("HOME=Help") != std::string::npos;
  };
  walk.menuWhat = local ? "the menu on the sysop console" : "the menu on the sysop console as the caller sees it";
  auto ok = WalkToMenu(door, walk);
  if (!ok && !local) ok << "\n" << SameCells(door.Console(), screen, 1, 23, "console", "caller").message();
  return ok;
}

// The number right-aligned to column 73 of a status-line row (time used on
// row 24, time left on row 25).
int StatusNumber(const DoorProcess& door, int row) {
  std::string text;
  for (int col = 70; col <= 73; ++col) text += Utf8(door.Console().Cell(row, col).ch);
  try {
    return std::stoi(text);
  } catch (...) {
    return -1;
  }
}

// Lines of a CR LF text file.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// --- A PCBoard visit: the status line, and both ways out of the menu -------

struct MenuExitCase {
  const char* name;
  char menuKey;
  const char* question;  // what the menu asks before it lets the caller go
  const char* farewell;  // the last thing the caller reads
  int exitStatus;
  bool hungUp;
};

const MenuExitCase MenuExits[] = {
    {"LogOff", 'F', "Press enter to log off system...", "Thanks for calling, JOHN!", 62, true},
    {"ReturnToBbs", 'G', "Press enter to return to BBS...", "Please wait while Example BBS reloads.",
     0, false},
};

void PrintTo(const MenuExitCase& c, std::ostream* os) { *os << c.name; }

class PcboardVisit : public ::testing::TestWithParam<MenuExitCase> {};

TEST_P(PcboardVisit, ShowsTheCallerToTheSysopAndWritesTheCallerBack) {
  const MenuExitCase& c = GetParam();
  const int startMinute = MinuteOfDay();
  // Logged on ten minutes ago with no minutes used yet, so the minutes used
  // that come back are the door's own count.
  std::string pcboardSys = PcboardSysFixture();
  SetInt16(pcboardSys, 52, (startMinute - 10 + 1440) % 1440);
  SetInt16(pcboardSys, 54, 0);
  DoorInstallation install("PCBOARD.SYS", "pcboard.sys", pcboardSys);
  const ScratchDir& dir = install.dir;
  dir.Write("pcboard.dat", PcboardDatFixture(dir / "USERS", dir / "CALLER"));
  dir.Write("users", UsersFileFixture());

  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  // Node 2, the connect speed with its error-correction mark, the caller
  // (the name as the door formats it).
  ASSERT_TRUE(door.WaitForConsoleRow(24, "2 (14400E) John Q public"));
  EXPECT_EQ(door.Console().RowText(24).substr(0, 2), "2 ");
  ASSERT_TRUE(ReachMenu(door));

  door.SendCaller(std::string(1, c.menuKey));
  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return DoorProcess::Rows(door.Caller(), 1, 22).find(c.question) != std::string::npos &&
               door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos;
      },
      c.question));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText(c.farewell, std::chrono::seconds(30)));
  // A hang-up drops the line and waits for the modem: about eight seconds.
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.exitStatus);
  const int elapsed = MinutesSince(startMinute);

  const std::string written = dir.Read("pcboard.sys");
  ASSERT_EQ(written.size(), 128u);
  if (c.hungUp) {
    // The switches and the sysop flag, the rest of the caller gone.
    EXPECT_TRUE(SameBytes("-1 0-1 0 " + std::string(119, ' '), written));
    const std::string log = dir.Read("CALLER2");
    ASSERT_EQ(log.size(), 256u) << EscapeBytes(log);
    EXPECT_EQ(log.substr(0, 31), "      Logged off from (Vantrel)");
  } else {
    // Only the minutes used and the minutes left move.
    const std::vector<size_t> expected = {54, 55, 109, 110};
    std::vector<size_t> changed = ChangedOffsets(pcboardSys, written);
    for (size_t offset : changed)
      EXPECT_TRUE(std::find(expected.begin(), expected.end(), offset) != expected.end())
          << "byte " << offset << " changed";
    const int used = ReadInt16(written, 54), left = ReadInt16(written, 109);
    EXPECT_GE(used, 10);
    EXPECT_LE(used, 10 + elapsed);
    EXPECT_LE(left, 45);
    EXPECT_GE(left, 45 - elapsed);
    EXPECT_FALSE(fs::exists(dir / "CALLER2"));
  }
}

INSTANTIATE_TEST_SUITE_P(MenuExits, PcboardVisit, ::testing::ValuesIn(MenuExits),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A CALLINFO.BBS as a BBS writes it with a bare port number ------------

TEST(CallinfoVisit, BarePortNumberReachesTheMenuAndLogsOffWithTheBbsesExitCode) {
  const std::string callinfo = SourceFile("tests/fixtures/dropfiles/callinfo_bareport.bbs");
  DoorInstallation install("CALLINFO.BBS", "callinfo.bbs", callinfo);
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(door.WaitForConsoleRow(24, "4 (9600) John Q smith"));
  ASSERT_TRUE(ReachMenu(door));

  door.SendCaller("F");
  ASSERT_TRUE(door.WaitForCallerText("Press enter to log off system..."));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText("Thanks for calling, JOHN!", std::chrono::seconds(30)));
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);

  // The BBS gets its own spelling of the name, its port line and its logon
  // line back; only the minutes move.
  const std::vector<std::string> read = TextLines(callinfo);
  const std::vector<std::string> written = TextLines(install.dir.Read("callinfo.bbs"));
  ASSERT_EQ(written.size(), 36u);
  for (size_t n = 0; n < written.size(); ++n) {
    if (n + 1 == 5 || n + 1 == 9) continue;  // minutes left, minutes used
    EXPECT_EQ(written[n], read[n]) << "line " << n + 1;
  }
}

// --- The sysop's keys on a DOOR.SYS visit ----------------------------------

class SysopConsoleVisit : public ::testing::Test {
 protected:
  DoorInstallation install{"DOOR.SYS", "door.sys", SourceFile("tests/fixtures/dropfiles/door52.sys")};
};

TEST_F(SysopConsoleVisit, TimeLevelAndPrinterKeysReachTheDropFile) {
  const int startMinute = MinuteOfDay();
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(door.WaitForConsoleRow(24, "3 (28800E) John Q public"));
  ASSERT_TRUE(ReachMenu(door));

  // Up three times: fifteen minutes more (one less if a minute passes).
  const int before = StatusNumber(door, 25);
  ASSERT_GT(before, 0) << door.Screens();
  for (int times = 1; times <= 3; ++times) {
    door.SendConsoleKeys(Up);
    ASSERT_TRUE(door.WaitUntil([&] { return StatusNumber(door, 25) >= before + 5 * times - 1; },
                               "time left to grow by " + std::to_string(5 * times)));
  }

  // Right then Left: the level goes up and back.
  door.SendConsoleKeys(Right);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "Sec(0)=111"));
  door.SendConsoleKeys(Left);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "Sec(0)=110"));

  // F3 twice: the printer on and off again, with the help line kept.
  door.SendConsoleKeys(F3);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "F3=Print[Y]"));
  door.SendConsoleKeys(F3);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "F3=Print[N]"));
  EXPECT_NE(door.Console().RowText(24).find("= Add Time"), std::string::npos) << door.Screens();
  door.SendConsoleKeys(Home);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "HOME=Help"));

  // F8: back to the BBS with the farewell.
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForCallerText("Thank you for using Vantrel"));
  ASSERT_TRUE(door.WaitForCallerText("Please wait while Example BBS reloads."));
  const std::optional<int> status = door.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const int elapsed = MinutesSince(startMinute);

  const std::vector<std::string> lines = TextLines(install.dir.Read("door.sys"));
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[6], "N") << "printer";
  EXPECT_EQ(lines[14], "110") << "security level";
  EXPECT_EQ(lines[17], "2700") << "seconds left are carried";
  const int minutesLeft = std::stoi(lines[18]);
  EXPECT_LE(minutesLeft, 45 + 15);
  EXPECT_GE(minutesLeft, 45 + 15 - elapsed);
}

TEST_F(SysopConsoleVisit, ChatReachesBothScreensAndTheDisplayKeyBlanksTheConsole) {
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));
  // The whole console, the status line included, sits where it belongs: no
  // row left over from an earlier screen, no row pushed up.
  EXPECT_EQ(door.Console().RowText(1), door.Caller().RowText(1));
  EXPECT_EQ(door.Console().RowText(24).substr(0, 24), "3 (28800E) John Q public");
  EXPECT_EQ(door.Console().RowText(25).substr(59, 9), "HOME=Help") << door.Screens();
  EXPECT_EQ(door.Console().RowText(25).substr(0, 1), "G");
  const std::string menu = DoorProcess::Rows(door.Caller(), 1, 23);

  door.SendConsoleKeys(F10);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT active at"));
  door.SendCaller("hello sysop\r");
  ASSERT_TRUE(door.WaitForConsoleText("hello sysop"));
  door.SendConsoleKeys("hi caller\r");
  ASSERT_TRUE(door.WaitForCallerText("hi caller"));
  ASSERT_TRUE(door.WaitUntil([&] { return SameCells(door.Console(), door.Caller(), 1, 23); },
                             "the chat alike on both screens"));
  door.SendConsoleKeys(Escape);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT ended at"));
  ASSERT_TRUE(door.WaitUntil(
      [&] { return door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos; },
      "the prompt after the chat"));
  door.SendCaller("\r");
  // The menu comes back on both sides as it was.
  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return DoorProcess::Rows(door.Caller(), 1, 23) == menu &&
               SameCells(door.Console(), door.Caller(), 1, 23);
      },
      "the menu repainted on both screens"));

  // F9 off blanks the console; on again it shows the caller's screen under
  // the status line.
  door.SendConsoleKeys(F9);
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(door.Console(), 1, 25) == std::string(24, '\n'); },
      "an empty sysop console"));
  door.SendConsoleKeys(F9);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "HOME=Help"));
  ASSERT_TRUE(door.WaitUntil([&] { return SameCells(door.Console(), door.Caller(), 1, 23); },
                             "the caller's screen on the console"));
  EXPECT_EQ(DoorProcess::Rows(door.Caller(), 1, 23), menu) << "the caller keeps the menu";

  door.SendConsoleKeys(F8);
  const std::optional<int> status = door.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace

namespace {

// --- A local run on the door's own terminal --------------------------------

// As a sysop starts the door from a shell (in tmux, say): the console is the
// door's own terminal. The menu must sit on rows 1-23 with nothing left over
// from the screens before it, and the status line on rows 24 and 25.
TEST(LocalRun, DrawsTheMenuAndTheStatusLineInPlaceOnTheOwnTerminal) {
  DoorInstallation install("DOOR.SYS", "door.sys", SourceFile("tests/fixtures/dropfiles/door52.sys"));
  DoorProcess::Options options = install.Remote();
  options.arguments = {"vantrel.cfg", "LOCAL"};
  options.callerOnSocket = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door, true));

  const ReferenceTerminal& console = door.Console();
  EXPECT_EQ(DoorProcess::Rows(console, 1, 2), "\n") << door.Screens();
  EXPECT_TRUE(console.RowText(3).starts_with("    \u2554\u2550\u2550")) << door.Screens();
  EXPECT_EQ(console.RowText(24).substr(0, 16), "1 (LOCAL) Sysop ") << door.Screens();
  EXPECT_EQ(console.RowText(25).substr(0, 2), "G ") << door.Screens();
  EXPECT_EQ(console.RowText(25).substr(59, 9), "HOME=Help") << door.Screens();

  // F8 in a local run: back to DOS, nothing written.
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForConsoleText("Returning you to DOS"));
  const std::optional<int> status = door.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(install.dir.Read("door.sys"), SourceFile("tests/fixtures/dropfiles/door52.sys"));
  // The door has left its screen; the last words stand on the terminal's own.
  EXPECT_NE(DoorProcess::Rows(console, 1, 25).find("Returning you to DOS"), std::string::npos)
      << door.Screens();
}

// --- What today's terminals send ------------------------------------------

// Arrow keys come as escape sequences; their letters must not pick menu items
// (Left is ESC [ D: download, Up is ESC [ A: the queue editor) nor editor
// commands (Right is ESC [ C: clear the queue).
TEST_F(SysopConsoleVisit, CallerArrowKeysPickNothing) {
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));
  const std::string menu = DoorProcess::Rows(door.Caller(), 1, 23);

  door.SendCaller("\x1b[D\x1b[A\x1bOB\x1b[1;5C");
  // Then a key that does something, so that the door has surely read them all.
  door.SendCaller("A");
  ASSERT_TRUE(door.WaitForCallerText("File Queue"));
  EXPECT_EQ(door.CallerBytes().find("Choose"), door.CallerBytes().rfind("Choose")) << "no download";

  door.SendCaller("A1");
  // Queue number 1 (row 7) shows file 1 of the list, BBSFORM.TXT.
  ASSERT_TRUE(door.WaitUntil([&] { return Cells(door.Caller(), 7, 18, 11) == "BBSFORM.TXT"; },
                             "file 1 in the queue"));
  door.SendCaller("\x1b[C\x1b[D");
  door.SendCaller("Q");
  ASSERT_TRUE(door.WaitUntil([&] { return Cells(door.Caller(), 11, 53, 9) == " File #2:"; },
                             "the menu"));
  ASSERT_TRUE(door.WaitUntil([&] { return Cells(door.Caller(), 11, 63, 11) == "BBSFORM.TXT"; },
                             "the second file still queued"));
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForExit().has_value());
}

// Most terminals send DEL (127) for Backspace: the saved comment holds what
// the caller meant, not the DEL bytes.
TEST_F(SysopConsoleVisit, BackspaceAsDelEditsTheComment) {
  install.dir.Write("bbs/gen/readme", "");
  DoorProcess::Options options = install.Remote();
  options.environment = {{"VANTREL_DRIVE_C", install.dir.Path()}};
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));

  door.SendCaller("E");
  ASSERT_TRUE(door.WaitForCallerText("Please enter your comment"));
  door.SendCaller("helo\x7f\x7flp me\r");
  ASSERT_TRUE(door.WaitUntil([&] { return Trim(door.Caller().RowText(3)) == "help me"; },
                             "the edited line"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText("[A]bort  [S]ave  [C]ontinue"));
  door.SendCaller("S");
  ASSERT_TRUE(door.WaitForCallerText("File #10:"));
  EXPECT_EQ(install.dir.Read("bbs/gen/msg.3"), "help me\r\n");
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForExit().has_value());
}

// A chat opened at "Press (ENTER) to Continue" (here the title screen's) keeps
// its lines apart, and the prompt still ends as a prompt afterwards.
TEST_F(SysopConsoleVisit, ChatAtTheTitlePromptKeepsItsLinesApart) {
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(door.WaitUntil(
      [&] { return door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos; },
      "the title prompt"));
  door.SendConsoleKeys(F10);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT active at"));
  door.SendCaller("first line\r");
  ASSERT_TRUE(door.WaitForCallerText("first line"));
  door.SendCaller("second line\r");
  ASSERT_TRUE(door.WaitForCallerText("second line"));
  EXPECT_EQ(Trim(door.Caller().RowText(3)), "first line") << door.Screens();
  EXPECT_EQ(Trim(door.Caller().RowText(4)), "second line") << door.Screens();
  door.SendConsoleKeys(Escape);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT ended at"));
  ASSERT_TRUE(door.WaitUntil(
      [&] { return door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos; },
      "the prompt after the chat"));
  door.SendCaller("\r");
  // The title screen and its prompt again, then on to the introduction.
  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return door.Caller().RowText(1).find("VantrelX  v1.6") != std::string::npos &&
               door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos;
      },
      "the title screen back with its prompt"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText("Vantrel is an online utility"));
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForExit().has_value());
}

// With the local display off, a chat still gives the caller the screen the
// caller had.
TEST_F(SysopConsoleVisit, ChatWithTheDisplayOffGivesTheCallerTheMenuBack) {
  DoorProcess door(install.Remote());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));
  const std::string menu = DoorProcess::Rows(door.Caller(), 1, 23);

  door.SendConsoleKeys(F9);
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(door.Console(), 1, 25) == std::string(24, '\n'); },
      "an empty sysop console"));
  door.SendConsoleKeys(F10);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT active at"));
  door.SendConsoleKeys(Escape);
  ASSERT_TRUE(door.WaitForCallerText("Sysop CHAT ended at"));
  ASSERT_TRUE(door.WaitUntil(
      [&] { return door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos; },
      "the prompt after the chat"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitUntil([&] { return DoorProcess::Rows(door.Caller(), 1, 23) == menu; },
                             "the menu back on the caller's screen"));
  EXPECT_EQ(DoorProcess::Rows(door.Console(), 1, 25), std::string(24, '\n')) << "still dark";
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForExit().has_value());
}

// The sysop's shell on a console that is not the door's own terminal: job
// control works in it, Ctrl-C stops the shell's job and not the console's own
// foreground process, and the visit goes on afterwards.
TEST_F(SysopConsoleVisit, TheShellHasJobControlAndCtrlCStaysInIt) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  install.dir.Write("shell", "#!/bin/sh\nPS1='sysop$ ' exec /bin/bash --norc --noprofile -i\n");
  ASSERT_EQ(chmod((install.dir / "shell").c_str(), 0755), 0);
  DoorProcess::Options options = install.Remote();
  options.environment = {{"SHELL", install.dir / "shell"}};
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());

  // The console's own process: in a session of its own with the console as
  // its controlling terminal, in the foreground, as a sysop's shell would be.
  const pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    setsid();
    const int fd = open(door.ConsolePath().c_str(), O_RDWR);
    if (fd < 0) _exit(1);
    for (;;) pause();
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{owner};

  ASSERT_TRUE(ReachMenu(door));
  door.SendConsoleKeys(F5);
  ASSERT_TRUE(door.WaitForConsoleText("sysop$"));
  door.SendConsoleKeys("[[ $- == *m* ]] && echo job control $((6 * 7))\r");
  ASSERT_TRUE(door.WaitForConsoleText("job control 42"));
  // A job that says when it runs in the foreground (a job's process takes the
  // terminal itself before it goes on); Ctrl-C then, and the shell answers
  // again well before the job would have ended by itself.
  door.SendConsoleKeys("sh -c 'echo started $((2 * 3)); exec sleep 60'; echo not $((5 * 5))\r");
  ASSERT_TRUE(door.WaitForConsoleText("started 6"));
  door.SendConsoleKeys("\x03");
  door.SendConsoleKeys("echo back $((8 * 8))\r");
  ASSERT_TRUE(door.WaitForConsoleText("back 64"));
  EXPECT_EQ(DoorProcess::Rows(door.Console(), 1, 25).find("not 25"), std::string::npos);
  EXPECT_EQ(waitpid(owner, nullptr, WNOHANG), 0) << "the console's own process was stopped";

  door.SendConsoleKeys("exit\r");
  ASSERT_TRUE(door.WaitForCallerText("I'm back. Thanks for waiting!"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitUntil([&] { return DoorProcess::Rows(door.Caller(), 1, 23).find("File #10:") != std::string::npos; },
                             "the menu back"));
  EXPECT_EQ(waitpid(owner, nullptr, WNOHANG), 0);
  door.SendConsoleKeys(F8);
  ASSERT_TRUE(door.WaitForExit().has_value());
}

// --- Callers whose terminals show UTF-8 or code page 437 -------------------

// The caller's bytes with the character-set question and its wiping taken
// out, and every digit as "#": what is left is what the door sent of its own,
// whatever the clock showed meanwhile.
std::string WithoutCharsetQuestion(std::string bytes) {
  const std::string question = "\x1b[6n\r\xC2\xA0\x1b[6n";
  const std::size_t at = bytes.find(question);
  if (at != std::string::npos) {
    const std::size_t wipe = bytes.find("\r  \x1b[", at + question.size());
    const std::size_t end = wipe == std::string::npos ? std::string::npos : bytes.find('H', wipe);
    if (end != std::string::npos) bytes.erase(at, end + 1 - at);
  }
  for (char& c : bytes) {
    if (c >= '0' && c <= '9') c = '#';
  }
  return bytes;
}

struct CharsetCase {
  const char* name;
  ReferenceTerminal::Input terminal;
  const char* forced;  // a switch on the command line, or nullptr
  bool asked;          // the door asks the terminal
  bool utf8;           // the door sends UTF-8
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

const CharsetCase CharsetCases[] = {
    {"Utf8Terminal", ReferenceTerminal::Input::Utf8, nullptr, true, true},
    {"Cp437Terminal", ReferenceTerminal::Input::Cp437, nullptr, true, false},
    {"Utf8Switch", ReferenceTerminal::Input::Utf8, "/UTF8", false, true},
    {"Cp437Switch", ReferenceTerminal::Input::Cp437, "/CP437", false, false},
};

class CallerCharset : public ::testing::TestWithParam<CharsetCase> {
 public:
  // A visit up to the menu; the caller's bytes.
  static std::string BytesToTheMenu(ReferenceTerminal::Input terminal, const char* forced) {
    DoorInstallation install{"DOOR.SYS", "door.sys",
                             SourceFile("tests/fixtures/dropfiles/door52.sys")};
    DoorProcess::Options options = install.Remote();
    options.realCursorReports = true;
    options.caller = terminal;
    if (forced) options.arguments.push_back(forced);
    DoorProcess door(options);
    EXPECT_TRUE(door.Started());
    // Cell by cell the caller sees what the sysop sees: the boxes included.
    EXPECT_TRUE(ReachMenu(door));
    EXPECT_TRUE(door.Caller().RowText(3).starts_with("    \u2554\u2550\u2550")) << door.Screens();
    return door.CallerBytes();
  }
};

TEST_P(CallerCharset, EachTerminalSeesTheBoxesAsTheSysopDoes) {
  const CharsetCase& c = GetParam();
  const std::string bytes = BytesToTheMenu(c.terminal, c.forced);
  EXPECT_EQ(bytes.find("\r\xC2\xA0\x1b[6n") != std::string::npos, c.asked);
  // The menu frame's double line: one byte of code page 437, or its UTF-8.
  const std::string frame = WithoutCharsetQuestion(bytes);
  EXPECT_EQ(frame.find("\xE2\x95\x90") != std::string::npos, c.utf8);
  EXPECT_EQ(frame.find("\xCD\xCD") != std::string::npos, !c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Terminals, CallerCharset, ::testing::ValuesIn(CharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A code page 437 terminal that was asked gets byte for byte what a caller
// gets whom the door never asks.
TEST(CallerCharsetBytes, Cp437CallerGetsTheBytesOfAnUnaskedCaller) {
  const std::string asked = CallerCharset::BytesToTheMenu(ReferenceTerminal::Input::Cp437, nullptr);
  const std::string forced = CallerCharset::BytesToTheMenu(ReferenceTerminal::Input::Cp437, "/CP437");
  EXPECT_TRUE(SameBytes(WithoutCharsetQuestion(forced), WithoutCharsetQuestion(asked)));
}

}  // namespace

namespace {

// --- Linux BBS hosts: the caller on a pseudo-terminal, hang-up signals -----

using Line = DoorProcess::Options::Line;
using Steady = std::chrono::steady_clock;

std::string Door52() { return SourceFile("tests/fixtures/dropfiles/door52.sys"); }

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

// A shell for the sysop's F5 that only leaves a mark that it ran.
std::string MarkingShell(const ScratchDir& dir) {
  dir.Write("shell.sh", "#!/bin/sh\ntouch '" + (dir / "shell.ran") + "'\n");
  chmod((dir / "shell.sh").c_str(), 0755);
  return dir / "shell.sh";
}

struct WordCase {
  const char* name;
  Line line;
  const char* console;  // VANTREL_CONSOLE, nullptr: the test's own console
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class HostCommandLine : public ::testing::TestWithParam<WordCase> {};

// The configuration lives under a folder named "local" (as /usr/local/bbs/..
// would): that is no LOCAL switch, so the caller gets a remote visit, and the
// caller's F5 is no sysop key. The caller's own terminal is never made the
// sysop's console, even when VANTREL_CONSOLE names it.
TEST_P(HostCommandLine, ConfigurationUnderALocalFolderIsARemoteVisit) {
  const WordCase& c = GetParam();
  DoorInstallation install("DOOR.SYS", "door.sys", Door52());
  const ScratchDir& dir = install.dir;
  dir.Write("local/fd/vantrel.cfg", dir.Read("vantrel.cfg"));
  DoorProcess::Options options = install.Remote();
  options.arguments = {dir / "local/fd/vantrel.cfg", "/FD"};
  options.callerLine = c.line;
  options.environment.emplace_back("SHELL", MarkingShell(dir));
  if (c.console) options.environment.emplace_back("VANTREL_CONSOLE", c.console);
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());

  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return door.Caller().RowText(1).find("VantrelX  v1.6") != std::string::npos &&
               door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos;
      },
      "the title screen on the caller's side"));
  // The bytes of F5 are keys of the caller's like any others (they may well
  // answer the prompts); two Enters get the caller to the menu either way.
  door.SendCaller(F5);
  door.SendCaller("\r\r");
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(door.Caller(), 1, 23).find("File #10:") != std::string::npos; },
      "the menu"));
  EXPECT_FALSE(fs::exists(dir / "shell.ran")) << "the caller's F5 started the sysop's shell";
  EXPECT_EQ(door.Caller().RowText(24).find("HOME=Help"), std::string::npos)
      << "the caller sees the sysop's status line\n" << door.Screens();
  if (c.console) {
    const std::string log = dir.Read("TRELIS.ERR");
    EXPECT_NE(log.find("Trellisor: NOTE ON "), std::string::npos) << log;
    EXPECT_NE(log.find("  sysop console /dev/tty not used: it is the caller's connection"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostCommandLine,
    ::testing::Values(WordCase{"Socket", Line::Socket, nullptr}, WordCase{"Pty", Line::Pty, nullptr},
                      WordCase{"PtyNamedAsConsole", Line::Pty, "/dev/tty"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HangUpCase {
  const char* name;
  int signal;  // 0: the host closes its side of the pseudo-terminal
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HostHangUp : public ::testing::TestWithParam<HangUpCase> {};

// A forkpty host ends the call at the menu: by closing its side (the kernel
// sends SIGHUP), by SIGTERM, or as Synchronet does, SIGHUP to the door alone
// while the pseudo-terminal stays open. Each is a lost carrier: DOOR.SYS is
// written back, the user log is untouched, nothing more goes to the caller,
// and the door is gone well within a second.
TEST_P(HostHangUp, AtTheMenuIsCarrierLoss) {
  const HangUpCase& c = GetParam();
  DoorInstallation install("DOOR.SYS", "door.sys", Door52());
  const ScratchDir& dir = install.dir;
  DoorProcess::Options options = install.Remote();
  options.callerLine = Line::Pty;
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));
  const ino_t before = Inode(dir / "door.sys");
  const std::size_t sent = door.CallerBytes().size();
  // A line discipline's Ctrl-C and Ctrl-\ signals change nothing: had either
  // ended the door, it would not leave by the carrier-loss exit below.
  door.SignalDoor(SIGINT);
  door.SignalDoor(SIGQUIT);

  const auto start = Steady::now();
  if (c.signal == 0)
    door.CloseCallerLine();
  else
    door.SignalDoor(c.signal);
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(5));
  const long ms = MsSince(start);
  std::cout << "[ measured ] " << c.name << ": door gone " << ms << " ms after the hang-up\n";
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_NE(Inode(dir / "door.sys"), before) << "DOOR.SYS was not written back";
  EXPECT_EQ(TextLines(dir.Read("door.sys")).size(), 52u);
  EXPECT_FALSE(fs::exists(dir / "vantrel1.log"));
  EXPECT_EQ(door.CallerBytes().substr(sent), "") << "the carrier-loss exit is silent";
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostHangUp,
                         ::testing::Values(HangUpCase{"HostClosesThePty", 0},
                                           HangUpCase{"Sigterm", SIGTERM},
                                           HangUpCase{"SighupWithThePtyOpen", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGHUP while the protocol driver runs: the driver (which would go on
// talking to nobody) ends with the visit.
TEST(HostHangUpDuringTransfer, EndsTheDriverToo) {
  DoorInstallation install("DOOR.SYS", "door.sys", Door52());
  const ScratchDir& dir = install.dir;
  dir.Write("bin/dsz", "#!/bin/sh\necho $$ > '" + (dir / "driver.pid") + "'\nexec sleep 60\n");
  chmod((dir / "bin/dsz").c_str(), 0755);
  DoorProcess::Options options = install.Remote();
  options.callerLine = Line::Pty;
  const char* path = std::getenv("PATH");
  options.environment.emplace_back("PATH", dir / "bin" + ":" + (path ? path : "/usr/bin:/bin"));
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));
  door.SendCaller("D");
  ASSERT_TRUE(door.WaitUntil(
      [&] { return !dir.Read("driver.pid").empty() && dir.Read("driver.pid").back() == '\n'; },
      "the driver to start"));
  const pid_t driver = static_cast<pid_t>(std::stol(dir.Read("driver.pid")));
  ASSERT_EQ(kill(driver, 0), 0);

  const auto start = Steady::now();
  door.SignalDoor(SIGHUP);
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(5));
  const long ms = MsSince(start);
  std::cout << "[ measured ] hang-up during a transfer: door gone " << ms << " ms after SIGHUP\n";
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_NE(kill(driver, 0), 0) << "the driver still runs";
  EXPECT_FALSE(fs::exists(dir / "vantrel1.log"));
}

struct ShellHangUpCase {
  const char* name;
  Line line;
  int signal;  // 0: the host closes the caller's line
};

void PrintTo(const ShellHangUpCase& c, std::ostream* os) { *os << c.name; }

class ShellHangUp : public ::testing::TestWithParam<ShellHangUpCase> {};

// The caller hangs up while the sysop is in the shell (one that ignores the
// hang-up signal): the shell is ended, the drop file written back and the
// door gone within a second, well before the host's kill, and the sysop's
// console has its own settings back.
TEST_P(ShellHangUp, EndsTheShellAndWritesTheDropFileBackAtOnce) {
  const ShellHangUpCase& c = GetParam();
  DoorInstallation install("DOOR.SYS", "door.sys", Door52());
  const ScratchDir& dir = install.dir;
  dir.Write("shell.sh", "#!/bin/sh\ntrap '' HUP TERM\necho $$ > '" + (dir / "shell.pid") +
                            "'\necho sysop shell ready\nexec sleep 60\n");
  ASSERT_EQ(chmod((dir / "shell.sh").c_str(), 0755), 0);
  DoorProcess::Options options = install.Remote();
  options.callerLine = c.line;
  options.environment.emplace_back("SHELL", dir / "shell.sh");
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  const int console = open(door.ConsolePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(console, 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{console};
  ASSERT_TRUE(ReachMenu(door));
  termios sysops{};
  ASSERT_EQ(tcgetattr(console, &sysops), 0);
  ASSERT_EQ(sysops.c_lflag & (ICANON | ECHO), 0u) << "the console is raw while the door shows it";

  door.SendConsoleKeys(F5);
  ASSERT_TRUE(door.WaitForConsoleText("sysop shell ready"));
  const pid_t shell = static_cast<pid_t>(std::stol(dir.Read("shell.pid")));
  const ino_t before = Inode(dir / "door.sys");

  const auto start = Steady::now();
  if (c.signal == 0)
    door.CloseCallerLine();
  else
    door.SignalDoor(c.signal);
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(5));
  const long ms = MsSince(start);
  std::cout << "[ measured ] " << c.name << ": door gone " << ms << " ms after the hang-up in the shell\n";
  kill(shell, SIGKILL);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_NE(Inode(dir / "door.sys"), before) << "DOOR.SYS was not written back";
  EXPECT_EQ(TextLines(dir.Read("door.sys")).size(), 52u);
  termios after{};
  ASSERT_EQ(tcgetattr(console, &after), 0);
  EXPECT_NE(after.c_lflag & ICANON, 0u) << "the console was left raw";
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the console was left without echo";
}

INSTANTIATE_TEST_SUITE_P(Hosts, ShellHangUp,
                         ::testing::Values(ShellHangUpCase{"SighupOnASocket", Line::Socket, SIGHUP},
                                           ShellHangUpCase{"SocketClosed", Line::Socket, 0},
                                           ShellHangUpCase{"PtyClosed", Line::Pty, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller who never reads, whose time has run out: the door's output stands
// still from the start, and the visit still ends, by the carrier-loss exit
// (DOOR.SYS written back, nothing more waited for), instead of holding the
// node for ever.
TEST(StalledCaller, WhoseTimeIsUpEndsByTheCarrierLossExit) {
  std::vector<std::string> lines = TextLines(Door52());
  ASSERT_GE(lines.size(), 19u);
  lines[18] = "1";  // minutes left
  std::string doorSys;
  for (const std::string& line : lines) doorSys += line + "\r\n";
  DoorInstallation install("DOOR.SYS", "door.sys", doorSys);
  const ScratchDir& dir = install.dir;
  DoorProcess::Options options = install.Remote();
  options.callerReads = false;
  const ino_t before = Inode(dir / "door.sys");
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value()) << "the door still writes to a caller who does not read";
  EXPECT_EQ(*status, 0);
  EXPECT_NE(Inode(dir / "door.sys"), before) << "DOOR.SYS was not written back";
  EXPECT_EQ(TextLines(dir.Read("door.sys")).size(), 52u);
  EXPECT_FALSE(fs::exists(dir / "vantrel1.log"));
}

// A pseudo-terminal stands in for COM1: the door finds it as the BBS left it
// and leaves it so, whether the visit returns to the BBS or is hung up by a
// signal. A device that is not there is reported at once.
TEST(HostSerialPort, SettingsAreGivenBackAfterTheVisit) {
  for (int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal == 0 ? "back to the BBS" : "SIGTERM");
    std::string doorSys = Door52();
    doorSys.replace(0, 5, "COM1:");
    DoorInstallation install("DOOR.SYS", "door.sys", doorSys);
    DoorProcess::Options options = install.Remote();
    options.arguments = {"vantrel.cfg"};
    options.callerLine = Line::SerialPort;
    DoorProcess door(options);
    ASSERT_TRUE(door.Started());
    termios found{};
    ASSERT_EQ(tcgetattr(door.SerialPortFd(), &found), 0);
    ASSERT_TRUE(found.c_lflag & ICANON);
    ASSERT_TRUE(found.c_cflag & HUPCL) << "the port as the BBS left it";
    ASSERT_TRUE(ReachMenu(door));
    termios during{};
    ASSERT_EQ(tcgetattr(door.SerialPortFd(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_cflag & HUPCL, 0u);

    if (signal == 0) {
      door.SendCaller("G");
      ASSERT_TRUE(door.WaitForCallerText("Press enter to return to BBS..."));
      door.SendCaller("\r");
    } else {
      door.SignalDoor(signal);
    }
    const std::optional<int> status = door.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(door.SerialPortFd(), &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
  }
}

struct LineConsoleCase {
  const char* name;
  Line line;
  std::vector<std::pair<std::string, std::string>> environment;
  bool consoleOnCallersLine;
};

void PrintTo(const LineConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleOnTheLine : public ::testing::TestWithParam<LineConsoleCase> {};

// A serial-port run whose device is the caller's own terminal: named as the
// console too, or reached as /dev/tty (the controlling terminal, which is
// also the door's own terminal and so its console by default). The caller
// never gets the sysop's screen, and the sysop learns why.
TEST_P(ConsoleOnTheLine, IsNeverTheSysopsConsole) {
  const LineConsoleCase& c = GetParam();
  std::string doorSys = Door52();
  doorSys.replace(0, 5, "COM1:");
  DoorInstallation install("DOOR.SYS", "door.sys", doorSys);
  DoorProcess::Options options = install.Remote();
  options.arguments = {"vantrel.cfg"};
  options.callerLine = c.line;
  options.environment = c.environment;
  options.consoleOnCallersLine = c.consoleOnCallersLine;
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  auto prompt = [&] { return door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos; };
  ASSERT_TRUE(door.WaitUntil([&] { return door.Caller().RowText(1).find("VantrelX  v1.6") != std::string::npos && prompt(); },
                             "the title screen"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitUntil([&] { return DoorProcess::Rows(door.Caller(), 1, 22).find("Vantrel is an online utility") != std::string::npos && prompt(); },
                             "the introduction"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitUntil([&] { return DoorProcess::Rows(door.Caller(), 1, 23).find("File #10:") != std::string::npos; },
                             "the menu"));
  door.SendCaller("G");
  ASSERT_TRUE(door.WaitForCallerText("Press enter to return to BBS..."));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForExit().has_value());
  for (const char* sysops : {"HOME=Help", "F5=Shell", "28800"}) {
    EXPECT_EQ(door.CallerBytes().find(sysops), std::string::npos) << "the caller got the sysop's status line: " << sysops;
  }
  EXPECT_NE(install.dir.Read("TRELIS.ERR").find("not used: it is the caller's connection"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleOnTheLine,
    ::testing::Values(LineConsoleCase{"SerialDeviceNamedAsConsole", Line::SerialPort, {}, true},
                      LineConsoleCase{"DevTtyAsTheSerialDevice", Line::Pty,
                                      {{"VANTREL_COM1", "/dev/tty"}, {"VANTREL_CONSOLE", ""}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostSerialPort, MissingDeviceIsReportedAndTheDropFileKept) {
  DoorInstallation install("DOOR.SYS", "door.sys", Door52());
  const ScratchDir& dir = install.dir;
  DoorProcess::Options options = install.Remote();
  options.arguments = {"vantrel.cfg"};
  options.environment.emplace_back("VANTREL_COM2", "/dev/no-such-port");
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  const auto start = Steady::now();
  ASSERT_TRUE(door.WaitForConsoleText("Device unavailable"));
  ASSERT_TRUE(door.WaitForConsoleText("/dev/no-such-port"));
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(10));
  const long ms = MsSince(start);
  std::cout << "[ measured ] missing serial device: door gone after " << ms << " ms\n";
  ASSERT_TRUE(status.has_value());
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(dir.Read("door.sys"), Door52());
  const std::vector<std::string> log = TextLines(dir.Read("TRELIS.ERR"));
  ASSERT_EQ(log.size(), 2u) << dir.Read("TRELIS.ERR");
  EXPECT_TRUE(log[0].starts_with("Trellisor: ERROR #  68  in Line 0  ON ")) << log[0];
  EXPECT_TRUE(log[1].starts_with("  serial port COM2, /dev/no-such-port: No such file")) << log[1];
}

// --- What failed reaches the sysop, never the caller ------------------------

// The example installation on DOOR.SYS, the door's standard error in a file.
struct SysopReportVisit : public ::testing::Test {
  DoorInstallation install{"DOOR.SYS", "door.sys", SourceFile("tests/fixtures/dropfiles/door52.sys")};
  DoorProcess::Options Options() const {
    DoorProcess::Options options = install.Remote();
    options.errorFile = install.dir / "door.err";
    return options;
  }
  // The entries of TRELIS.ERR after the designed line of the first error.
  std::string ErrorLog() const { return install.dir.Read("TRELIS.ERR"); }
};

struct StartFailureCase {
  const char* name;
  const char* configLine1;  // the drop file the configuration names
  const char* fifo;         // a name made a FIFO, or nullptr
  const char* configName;   // the configuration named on the command line
  const char* logLine;      // the start of the designed TRELIS.ERR line
  const char* detail;       // what the second line says
};

const StartFailureCase StartFailures[] = {
    {"MissingDropFile", "NODE1\\DOOR.SYS", nullptr, "vantrel.cfg", "Trellisor: ERROR #  53  in Line 30 ",
     "NODE1\\DOOR.SYS ("},
    {"FifoDropFile", "DOOR.SYS", "door.sys", "vantrel.cfg", "Trellisor: ERROR #  53  in Line 30 ",
     "a FIFO (named pipe), not a regular file"},
    {"FifoConfiguration", "DOOR.SYS", "fifo.cfg", "fifo.cfg", "Trellisor: ERROR #  53  in Line 0 ",
     "fifo.cfg): a FIFO (named pipe), not a regular file"},
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailure : public SysopReportVisit, public ::testing::WithParamInterface<StartFailureCase> {};

// A FIFO would hold the door in open for ever; a missing file must be named.
// Either way the door ends within seconds with the designed error, and the
// log's second line and standard error say which file and why.
TEST_P(StartFailure, EndsWithinSecondsAndNamesTheFile) {
  const StartFailureCase& c = GetParam();
  std::string config = install.dir.Read("vantrel.cfg");
  install.dir.Write("vantrel.cfg", c.configLine1 + config.substr(config.find('\r')));
  if (c.fifo) {
    fs::remove(install.dir / c.fifo);
    ASSERT_EQ(mkfifo((install.dir / c.fifo).c_str(), 0644), 0);
  }
  DoorProcess::Options options = Options();
  options.arguments = {c.configName, "/FD"};
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value()) << "the door did not end";
  EXPECT_EQ(*status, 0);

  const std::vector<std::string> log = TextLines(ErrorLog());
  ASSERT_EQ(log.size(), 2u) << ErrorLog();
  EXPECT_TRUE(log[0].starts_with(c.logLine)) << log[0];
  EXPECT_TRUE(log[1].starts_with("  ")) << log[1];
  EXPECT_NE(log[1].find(c.detail), std::string::npos) << log[1];
  const std::string said = install.dir.Read("door.err");
  EXPECT_NE(said.find("vantrel: File not found (error 53"), std::string::npos) << said;
  EXPECT_NE(said.find(c.detail), std::string::npos) << said;
  EXPECT_EQ(door.CallerBytes().find(c.detail), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, StartFailure, ::testing::ValuesIn(StartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that fails and says why on standard error, and a required file the
// sysop forgot to install: the caller sees the designed failure screen only,
// wherever the host leaves the door's standard error.
class DriverErrors : public SysopReportVisit, public ::testing::WithParamInterface<bool> {};

TEST_P(DriverErrors, ReachTheSysopOnly) {
  const bool errorsOnCallerLine = GetParam();
  install.dir.Write("bin/dsz", "#!/bin/sh\necho 'dsz: no files to send' >&2\nexit 1\n");
  ASSERT_EQ(chmod((install.dir / "bin/dsz").c_str(), 0755), 0);
  fs::remove(install.dir / "files/RULES.TXT");
  DoorProcess::Options options = Options();
  options.errorsOnCallerLine = errorsOnCallerLine;
  const char* path = std::getenv("PATH");
  options.environment = {{"PATH", install.dir / "bin" + ":" + (path ? path : "/usr/bin:/bin")}};
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));

  const std::size_t before = door.CallerBytes().size();
  door.SendCaller("D");
  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return DoorProcess::Rows(door.Caller(), 1, 22).find("Your download has failed.") != std::string::npos &&
               door.Caller().RowText(23).find(PressEnterPrompt) != std::string::npos;
      },
      "the failure screen"));
  const std::string sinceD = door.CallerBytes().substr(before);
  EXPECT_EQ(sinceD.find("no files to send"), std::string::npos) << EscapeBytes(sinceD);
  EXPECT_EQ(sinceD.find("RULES.TXT"), std::string::npos) << EscapeBytes(sinceD);

  const std::string log = ErrorLog();
  EXPECT_NE(log.find("  upload.bat: dsz: no files to send\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  queued file RULES.TXT cannot be sent: files\\RULES.TXT ("), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR #"), std::string::npos) << log;
  if (!errorsOnCallerLine) {
    const std::string said = install.dir.Read("door.err");
    EXPECT_NE(said.find("vantrel: upload.bat: dsz: no files to send\n"), std::string::npos) << said;
  }
  // The visit goes on.
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText("File #10:"));
}

INSTANTIATE_TEST_SUITE_P(StandardError, DriverErrors, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnTheCallersLine" : "InTheHostsLog"; });

// ENiGMA writes a placeholder BBS folder on DOOR.SYS line 34: the comment goes
// into the door's folder instead, the log says where, and the visit goes on.
TEST_F(SysopReportVisit, ACommentForAFolderThatIsNotThereIsKeptInTheDoorsFolder) {
  std::vector<std::string> lines = TextLines(install.dir.Read("door.sys"));
  ASSERT_GE(lines.size(), 34u);
  lines[33] = "X:\\GEN\\";
  std::string doorSys;
  for (const std::string& line : lines) doorSys += line + "\r\n";
  install.dir.Write("door.sys", doorSys);
  DoorProcess door(Options());
  ASSERT_TRUE(door.Started());
  ASSERT_TRUE(ReachMenu(door));

  door.SendCaller("E");
  ASSERT_TRUE(door.WaitForCallerText("Please enter your comment"));
  door.SendCaller("The rules file is missing\r");
  ASSERT_TRUE(door.WaitUntil([&] { return door.Caller().RowText(3).find("The rules") != std::string::npos; },
                             "the typed line"));
  door.SendCaller("\r");
  ASSERT_TRUE(door.WaitForCallerText("[S]ave"));
  door.SendCaller("S");
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(door.Caller(), 1, 23).find("File #10:") != std::string::npos; },
      "the menu after the comment"));

  EXPECT_EQ(install.dir.Read("msg.3"), "The rules file is missing\r\n");
  EXPECT_NE(install.dir.Read("batch3.BAT").find("POSTMSTR /I:MSG.3 "), std::string::npos);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("X:\\GEN\\, does not exist"), std::string::npos) << log;
  EXPECT_NE(log.find("comment saved as " + (install.dir / "msg.3")), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR #"), std::string::npos) << log;
}

}  // namespace
