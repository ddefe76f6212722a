// The real door binary with a caller on a socket pair and the sysop at a
// console on a pseudo-terminal: what each side sees, the sysop's keys, and
// what a visit writes back to the BBS.
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../dropfiles/pcboardfixtures.h"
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
constexpr std::string_view F8 = "\x1b[19~";
constexpr std::string_view F9 = "\x1b[20~";
constexpr std::string_view F10 = "\x1b[21~";
constexpr std::string_view Escape = "\x1b";

constexpr std::string_view PressEnterPrompt = "Press (ENTER) to Continue";

std::string SourceFile(const std::string& relative) {
  std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int MinuteOfDay() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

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
  auto pressEnter = [&] { local ? door.SendConsoleKeys("\r") : door.SendCaller("\r"); };
  auto promptShown = [&] { return screen.RowText(23).find(PressEnterPrompt) != std::string::npos; };
  auto ok = door.WaitUntil(
      [&] { return screen.RowText(1).find("VantrelX  v1.6") != std::string::npos && promptShown(); },
      "the title screen with its prompt");
  if (!ok) return ok;
  pressEnter();
  ok = door.WaitUntil(
      [&] {
        return DoorProcess::Rows(screen, 1, 22).find("Vantrel is an online utility") !=
                   std::string::npos &&
               promptShown();
      },
      "the introduction with its prompt");
  if (!ok) return ok;
  pressEnter();
  // The door shows its screen on the console when it waits for the menu key.
  ok = door.WaitUntil(
      [&] {
        return DoorProcess::Rows(screen, 1, 23).find("File #10:") != std::string::npos &&
               (local || SameCells(door.Console(), screen, 1, 23)) &&
               door.Console().RowText(25).find("HOME=Help") != std::string::npos;
      },
      local ? "the menu on the sysop console" : "the menu on the sysop console as the caller sees it");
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

  // F9 off blanks the console; on again it shows the status line alone.
  door.SendConsoleKeys(F9);
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(door.Console(), 1, 25) == std::string(24, '\n'); },
      "an empty sysop console"));
  door.SendConsoleKeys(F9);
  ASSERT_TRUE(door.WaitForConsoleRow(25, "HOME=Help"));
  EXPECT_EQ(DoorProcess::Rows(door.Console(), 1, 23), std::string(22, '\n')) << door.Screens();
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
