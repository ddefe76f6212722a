// Whole visits of the real door binary: a caller on a socket pair goes from the
// title screen through the menu to a Zmodem download received by lrzsz's rz,
// and comes back later to be sent straight back to the BBS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "callerharness.h"
#include "process.h"
#include "userlog.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

int MinuteNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// The characters of `length` cells from (row, col), anything outside ASCII as "?".
std::string Cells(const ReferenceTerminal& t, int row, int col, int length) {
  std::string out;
  for (int c = col; c < col + length && c <= ReferenceTerminal::Cols; ++c) {
    const char32_t ch = t.Cell(row, c).ch;
    out += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  return out;
}

bool ScreenHas(const ReferenceTerminal& t, const std::string& text) {
  for (int row = 1; row <= 23; ++row) {
    if (t.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// The door of these visits: DOOR.SYS through "vantrel.cfg /FD", its line on
// standard input and output (a socket, or a pseudo-terminal that is its
// controlling terminal), a terminal that reports its cursor at the top left,
// and no telnet on the line. `path` goes in front of the search path
// (`replacePath`: as the whole search path), with `extraEnv` ("NAME=value")
// added; `launcher`, when given, runs the door.
void StartVisit(DoorHost& caller, const std::string& dir, const std::string& path,
                HostLine line = HostLine::StandardSocket, bool replacePath = false,
                const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& launcher = {}) {
  const char* oldPath = std::getenv("PATH");
  caller.searchPath = path + (replacePath ? "" : std::string(":") + (oldPath ? oldPath : "/usr/bin:/bin"));
  caller.launcher = launcher;
  caller.reports = HostReports::FixedOrigin;
  caller.Start(dir, HostSetup{line, HostSpeech::None, -1, {"vantrel.cfg", "/FD"}, extraEnv, ""});
}

// From the title screen to the main menu.
void ToMenu(DoorHost& caller) {
  ASSERT_TRUE(WalkToMenu(
      caller, [](const ReferenceTerminal& t) { return t.RowText(19).find("File #10:") != std::string::npos; },
      "the menu", [](const ReferenceTerminal& t) { return ScreenHas(t, "Welcome to the test door"); }));
}

// At the menu: adds the optional files numbered `numbers` to the queue.
void QueueFiles(DoorHost& caller, const std::string& numbers, const std::vector<std::string>& names) {
  caller.Type("A");
  ASSERT_TRUE(caller.WaitFor("the queue editor", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("File Queue") != std::string::npos && t.RowText(18).find("Quit") != std::string::npos;
  }));
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    caller.Type("A");
    ASSERT_TRUE(caller.WaitForText(19, "Add which file?"));
    caller.Type(std::string(1, numbers[k]));
    const std::string name = names[k];
    const int row = 7 + static_cast<int>(k);
    ASSERT_TRUE(caller.WaitFor(name + " in the queue", [&](const ReferenceTerminal& t) {
      return Cells(t, row, 18, static_cast<int>(name.size())) == name &&
             t.RowText(19).find("Add which") == std::string::npos;
    }));
  }
  caller.Type("Q");
  ASSERT_TRUE(caller.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos;
  }));
}

void StartDownload(DoorHost& caller) {
  caller.Type("D");
  ASSERT_TRUE(caller.WaitForText(5, " Please start your ZMODEM download NOW! "));
}

bool UpgradePrompt(const ReferenceTerminal& t) {
  return Cells(t, 10, 10, 50) == " Your user profile has been upgraded to Validated!" &&
         Cells(t, 11, 10, 32) == " Press enter to return to BBS..." &&
         t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
}

// At the menu: Zmodem as the protocol.
void ChooseZmodem(DoorHost& caller) {
  caller.Type("C");
  ASSERT_TRUE(caller.WaitForText(19, " Choose One "));
  caller.Type("Z");
  ASSERT_TRUE(caller.WaitFor("the pop-up erased", [](const ReferenceTerminal& t) {
    return t.RowText(19).find("Choose One") == std::string::npos && Cells(t, 8, 63, 6) == "ZMODEM";
  }));
}

class VisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.Write("vantrel.cfg", EndToEndFixture("vantrel.cfg"));
    door.Write("door.sys", EndToEndFixture("door.sys"));
    door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
    door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
    door.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
    std::mt19937 random(20261222);
    std::string bytes(24 * 1024 + 123, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    // Every byte value at least once, whatever the random bytes hold.
    for (int value = 0; value < 256; ++value) bytes[static_cast<std::size_t>(value)] = static_cast<char>(value);
    door.Write("files/OPT.BIN", bytes);
    fs::create_directories(door / "received");
    // The sysop's driver, behind a wrapper that keeps copies of the script
    // that runs it and of the list it names (the door deletes both
    // afterwards). The list is the word @C:folder\TMP.LST.
    door.Write("wrap/dsz",
               "#!/bin/sh\n"
               "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
               "folder=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
               "folder=${folder%/*}\n"
               "cp \"$folder/upload.bat\" upload.seen\n"
               "cp \"$folder/tmp.lst\" tmp.seen\n"
               "exec '" + DriverDirectory() + "/dsz' \"$@\"\n");
    ASSERT_EQ(chmod((door / "wrap/dsz").c_str(), 0755), 0);
    path = door / "wrap" + ":" + DriverDirectory();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "door's standard error:\n" << door.Read("door.err") << "\nrz's:\n" << door.Read("rz.err");
    }
  }

  // Line n (from 1) of the DOOR.SYS the door left.
  std::string DoorSysLine(int n) const {
    const std::vector<std::string> lines = SplitCrLf(door.Read("door.sys"));
    return n <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n - 1)] : "<missing>";
  }

  ScratchDir door;
  std::string path;
};

TEST_F(VisitTest, NewCallerDownloadsIsUpgradedAndIsSentBackNextTime) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const int firstMinute = MinuteNow();
  DoorHost caller;
  StartVisit(caller, door.Path(), path);
  if (HasFatalFailure()) return;

  // The menu; the queue editor adds optional file 1.
  ToMenu(caller);
  if (HasFatalFailure()) return;
  QueueFiles(caller, "1", {"OPT.BIN"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(caller.WaitFor("the menu with two files queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           Cells(t, 10, 63, 9) == "RULES.TXT" && Cells(t, 11, 63, 7) == "OPT.BIN";
  }));

  // Zmodem, then the download.
  ChooseZmodem(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;
  const DoorHost::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received");
  ASSERT_EQ(rz.status, 0) << "rz did not receive the files";

  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  caller.Type("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  const int lastMinute = MinuteNow();
  EXPECT_NE(caller.Wire().find("Thank you for using "), std::string::npos);

  // The caller has the sysop's files, byte for byte.
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));
  EXPECT_TRUE(door.Read("files/OPT.BIN") == door.Read("received/OPT.BIN")) << "OPT.BIN differs";
  // The list, the script and the marker were the visit's own, in a folder of
  // its own that went with the visit.
  EXPECT_TRUE(SameBytes("files\\RULES.TXT\r\nfiles\\OPT.BIN\r\n", door.Read("tmp.seen")));
  const std::vector<std::string> script = SplitCrLf(door.Read("upload.seen"));
  ASSERT_EQ(script.size(), 9u) << door.Read("upload.seen");
  const std::string folder = script[3].substr(script[3].find("@C:") + 3, script[3].rfind('\\') - script[3].find("@C:") - 3);
  EXPECT_TRUE(folder.starts_with("transfer-")) << script[3];
  EXPECT_TRUE(SameBytes(JoinLines({"rem zmodem transfer", " if exist " + folder + "\\flag del " + folder + "\\flag", "",
                                   " DSZ port 1 sz -r @C:" + folder + "\\TMP.LST", " if errorlevel 1 goto error1",
                                   " goto end", " :error1", " copy welcome.ans " + folder + "\\flag", " :end"}),
                        door.Read("upload.seen")));
  EXPECT_FALSE(fs::exists(door / folder));
  for (const char* name : {"tmp.lst", "upload.bat", "flag"}) EXPECT_FALSE(fs::exists(door / name)) << name;
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
  // 45 minutes left, 16 more for the download (15.6 configured), less the
  // minutes the visit took.
  const int minutesTaken = (lastMinute - firstMinute + 1440) % 1440;
  const int left = std::atoi(DoorSysLine(19).c_str());
  EXPECT_LE(left, 61);
  EXPECT_GE(left, 61 - minutesTaken);
  // The BBS gets the name back as it wrote it; the log has the door's form.
  EXPECT_EQ(DoorSysLine(10), "JOHN Q PUBLIC");

  // The same caller comes back: already in the log, readmission off.
  std::vector<std::string> lines = SplitCrLf(door.Read("door.sys"));
  ASSERT_GE(lines.size(), 19u);
  lines[18] = "0030";  // written back in its plain form
  door.Write("door.sys", JoinLines(lines));
  DoorHost again;
  StartVisit(again, door.Path(), path);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(again.WaitFor("the refusal", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("JOHN has already taken the download! ") != std::string::npos &&
           t.RowText(5).find(" Returning to BBS. ") != std::string::npos;
  }));
  EXPECT_EQ(again.WaitForExit(), 0);
  EXPECT_EQ(again.Wire().find("Thank you for using "), std::string::npos) << "a silent way out";
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
  const std::string back = DoorSysLine(19);
  EXPECT_NE(back, "0030") << "DOOR.SYS was not written back";
  EXPECT_LE(std::atoi(back.c_str()), 30);
  EXPECT_GE(std::atoi(back.c_str()), 30 - 2);
}

// ---- A host that reads the reward back from DOOR.SYS ------------------------

// What Synchronet takes from a 52-line DOOR.SYS after its door (with "modify
// user data" on): the level of line 15 when below 90, the flags A-Z of line
// 23, the expiration of line 25, the downloads of lines 29 and 30 and the
// time credit of line 42. Line 19 is never read.
struct HostRecord {
  int level = 0;
  std::string flags, expiration;
  int downloads = 0, downloadKToday = 0, credits = 0;
  bool operator==(const HostRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HostRecord& r) {
  return os << "level " << r.level << ", flags " << r.flags << ", expires " << r.expiration
            << ", downloads " << r.downloads << "/" << r.downloadKToday << " K, credit " << r.credits;
}

// The host's record after it read `doorSys` back over `before`.
HostRecord ReadBackAsTheHost(const std::string& doorSys, HostRecord before) {
  std::vector<std::string> lines;
  std::istringstream in(doorSys);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  lines.resize(52);
  const int level = std::atoi(lines[14].c_str());
  if (level < 90) before.level = level;
  before.flags.clear();
  for (char c : lines[22]) {
    if (c >= 'A' && c <= 'Z' && before.flags.find(c) == std::string::npos) before.flags += c;
  }
  std::sort(before.flags.begin(), before.flags.end());
  before.expiration = lines[24];
  before.downloads = std::atoi(lines[28].c_str());
  before.downloadKToday = std::atoi(lines[29].c_str());
  before.credits = std::atoi(lines[41].c_str());
  return before;
}

struct HostRewardCase {
  const char* name;
  std::vector<std::string> settings;  // lines after the designed settings
  HostRecord expected;
  std::vector<std::string> message;   // rows 10 on from column 10
  std::string panelRow22;             // the menu's row 22 from column 43
};

void PrintTo(const HostRewardCase& c, std::ostream* os) { *os << c.name; }

const HostRecord HostBefore{20, "AB", "12-31-99", 345, 120, 0};

class HostRewardTest : public VisitTest, public ::testing::WithParamInterface<HostRewardCase> {};

TEST_P(HostRewardTest, QualifyingDownloadReachesTheHostsRecord) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const HostRewardCase& c = GetParam();
  std::string config = EndToEndFixture("vantrel.cfg");
  for (const std::string& line : c.settings) config += line + "\r\n";
  door.Write("vantrel.cfg", config);
  // As Synchronet writes it for a native door: bare LF line ends, a level
  // below 90, flag set 1 on line 23.
  std::vector<std::string> lines = SplitCrLf(EndToEndFixture("door.sys"));
  lines[14] = "20";
  lines[22] = "AB";
  std::string doorSys;
  for (const std::string& l : lines) doorSys += l + "\n";
  door.Write("door.sys", doorSys);
  ASSERT_EQ(ReadBackAsTheHost(doorSys, {}), HostBefore);

  DoorHost caller;
  StartVisit(caller, door.Path(), path);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Cells(caller.Screen(), 22, 43, static_cast<int>(c.panelRow22.size()) + 2),
            c.panelRow22 + "  ")
      << caller.Dump();
  ChooseZmodem(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;
  ASSERT_EQ(caller.HandOver({"rz", "-q", "-y"}, door / "received").status, 0) << "rz did not receive the file";

  ASSERT_TRUE(caller.WaitFor("the upgrade message", [&](const ReferenceTerminal& t) {
    for (std::size_t n = 0; n < c.message.size(); ++n) {
      const int row = 10 + static_cast<int>(n);
      if (Cells(t, row, 10, static_cast<int>(c.message[n].size())) != c.message[n]) return false;
    }
    return t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
  }));
  caller.Type("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));

  EXPECT_EQ(ReadBackAsTheHost(door.Read("door.sys"), HostBefore), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostRewardTest,
    ::testing::Values(
        // The installation as it always was: the host's record stays as it was.
        HostRewardCase{"without_the_new_settings",
                       {},
                       HostBefore,
                       {" Your user profile has been upgraded to Validated!",
                        " Press enter to return to BBS..."},
                       ""},
        // Level 50, flag V and the 16 reward minutes (15.6 configured) as credit.
        HostRewardCase{"level_flags_and_credit",
                       {"LEVEL=50", "flags = v", "TimeCredit=Y"},
                       {50, "ABV", "12-31-99", 345, 120, 16},
                       {" Your user profile has been upgraded to Validated!",
                        " Your security level has been raised to 50!",
                        " Flags added to your account: V", " Press enter to return to BBS..."},
                       "New Security Level: 50"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The end of a transfer on the kinds of line hosts give a door ----------

// lrzsz's end-of-session frame (ZFIN at position 0), as each side sends it.
constexpr std::string_view EndOfSession = "**\x18" "B0800000000022d";

std::size_t Count(std::string_view in, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string_view::npos; at = in.find(what, at + what.size())) ++n;
  return n;
}


struct LineCase {
  const char* name;
  HostLine line;
  bool lfToCrLf;  // the host's bridge turns every LF to the caller into CR LF
  const char* configLine = "";   // a line after the settings (ESCAPE=)
  const char* sbbsNode = nullptr;  // SBBSNODE for the door
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TransferEndTest : public VisitTest, public ::testing::WithParamInterface<LineCase> {};

// A real Zmodem download on each kind of line: the file arrives intact, the
// session's closing exchange is complete (the receiver gets its "OO" and never
// repeats its end-of-session frame), and the prompt after the transfer waits
// for the caller's own Enter.
TEST_P(TransferEndTest, ZmodemSessionClosesAndTheFinalPromptWaitsForEnter) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const LineCase& c = GetParam();
  if (*c.configLine != '\0') door.Write("vantrel.cfg", EndToEndFixture("vantrel.cfg") + c.configLine + "\r\n");
  std::vector<std::string> extraEnv;
  if (c.sbbsNode) extraEnv.push_back(std::string("SBBSNODE=") + c.sbbsNode);
  DoorHost caller;
  StartVisit(caller, door.Path(), path, c.line, false, extraEnv);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  QueueFiles(caller, "1", {"OPT.BIN"});
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;

  const DoorHost::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received", c.lfToCrLf);

  ASSERT_EQ(rz.status, 0) << "rz did not receive the files";
  EXPECT_EQ(Count(rz.fromReceiver, EndOfSession), 1u) << "the receiver repeated its end of session";
  const std::size_t lastEnd = rz.toReceiver.rfind(EndOfSession);
  ASSERT_NE(lastEnd, std::string::npos);
  EXPECT_NE(rz.toReceiver.find("OO", lastEnd), std::string::npos) << "no \"OO\" after the end of session";
  EXPECT_TRUE(door.Read("files/OPT.BIN") == door.Read("received/OPT.BIN")) << "OPT.BIN differs";
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));

  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  EXPECT_TRUE(caller.StillWaitingAfter(std::chrono::milliseconds(1500))) << caller.Dump();
  EXPECT_TRUE(UpgradePrompt(caller.Screen())) << caller.Dump();
  caller.Type("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferEndTest,
                         ::testing::Values(LineCase{"socket", HostLine::StandardSocket, false},
                                           LineCase{"pty", HostLine::Pty, false},
                                           LineCase{"pty_lf_to_crlf", HostLine::Pty, true},
                                           // A host the door would pass bytes to unescaped, set
                                           // to escape: every byte value arrives all the same.
                                           LineCase{"pty_lf_to_crlf_escape_setting", HostLine::Pty, true,
                                                    "ESCAPE=Y", "/sbbs/node1/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No DSZ anywhere on the sysop's PATH: the door runs its own driver from
// beside its binary.
TEST_F(VisitTest, DownloadsThroughTheDoorsOwnDriverWhenPathHasNone) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const std::string sysopPath = "/usr/bin:/bin";
  for (const char* folder : {"/usr/bin", "/bin"}) {
    ASSERT_TRUE(FindInFolder(folder, "dsz").empty()) << "a DSZ in " << folder << " would spoil this test";
  }
  DoorHost caller;
  StartVisit(caller, door.Path(), sysopPath, HostLine::StandardSocket, true);
  if (HasFatalFailure()) return;
  ToMenu(caller);
  if (HasFatalFailure()) return;
  StartDownload(caller);
  if (HasFatalFailure()) return;

  const DoorHost::Transfer rz = caller.HandOver({"rz", "-q", "-y"}, door / "received");

  ASSERT_EQ(rz.status, 0) << "rz did not receive the file";
  ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
  caller.Type("\r");
  EXPECT_EQ(caller.WaitForExit(), 0) << caller.Dump();
  EXPECT_TRUE(SameBytes(door.Read("files/RULES.TXT"), door.Read("received/RULES.TXT")));
  EXPECT_FALSE(fs::exists(door / "upload.seen")) << "the sysop's wrapper is not on this PATH";
}

// The processes below `pid` now (children, theirs, ...), each with its name;
// processes that have ended (zombies) are not counted.
std::vector<std::pair<pid_t, std::string>> LiveDescendants(pid_t pid) {
  struct Proc {
    pid_t id, parent;
    std::string name;
  };
  std::vector<Proc> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(rest >> state >> parent) || state == 'Z') continue;
    all.push_back({static_cast<pid_t>(std::stol(id)), static_cast<pid_t>(parent), stat.substr(open + 1, close - open - 1)});
  }
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> next{pid};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const Proc& p : all) {
      if (p.parent == parent) {
        found.emplace_back(p.id, p.name);
        next.push_back(p.id);
      }
    }
  }
  return found;
}

bool StillRuns(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The host hangs up while the driver's sz waits for the caller's receiver: the
// driver and everything it started end with the door, also a program that has
// left the driver's process group. The sz here is a stand-in that waits
// without touching the line, as sz does between two reads.
TEST_F(VisitTest, AHangUpDuringATransferLeavesNoProcessOfItBehind) {
  const struct {
    const char* what;
    const char* sz;
  } cases[] = {
      {"sz in the driver's group", "exec sleep 60\n"},
      {"sz in a session of its own", "exec setsid -w sleep 60\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    door.Write("wrap/sz", std::string("#!/bin/sh\n") + c.sz);
    ASSERT_EQ(chmod((door / "wrap/sz").c_str(), 0755), 0);
    door.Write("door.sys", EndToEndFixture("door.sys"));
    DoorHost caller;
    StartVisit(caller, door.Path(), path);
    if (HasFatalFailure()) return;
    ToMenu(caller);
    if (HasFatalFailure()) return;
    StartDownload(caller);
    if (HasFatalFailure()) return;

    std::vector<std::pair<pid_t, std::string>> transfer;
    ASSERT_TRUE(caller.WaitFor("the stand-in sz to run", [&](const ReferenceTerminal&) {
      transfer = LiveDescendants(caller.Door());
      return std::any_of(transfer.begin(), transfer.end(), [](const auto& p) { return p.second == "sleep"; });
    }));
    kill(caller.Door(), SIGHUP);
    ASSERT_TRUE(caller.WaitForExit().has_value()) << "the door did not end after the hang-up";

    std::vector<std::string> left;
    for (const auto& [pid, name] : transfer) {
      if (StillRuns(pid)) left.push_back(name + " (" + std::to_string(pid) + ")");
    }
    EXPECT_TRUE(left.empty()) << "still running after the door: " << ::testing::PrintToString(left);
    for (const auto& [pid, name] : transfer) kill(pid, SIGKILL);
  }
}

// ---- Many nodes in one door folder -------------------------------------------

// Visits at once in one door folder, each with a node folder of its own (two
// of them given the same node number, as a misconfigured BBS does). Every
// driver waits until all have started, so all transfers overlap; every other
// one fails.
TEST_F(VisitTest, ManyVisitsAtOnceKeepTheirTransfersApart) {
  constexpr int Visits = 16;
  // Eight optional files: every caller queues a pair of its own.
  std::string list;
  for (int n = 1; n <= 8; ++n) {
    list += std::to_string(n) + "NF" + std::to_string(n) + ".BIN\r\n";
    door.Write("files/F" + std::to_string(n) + ".BIN", "file " + std::to_string(n));
  }
  door.Write("VanTrel1.LST", list);
  std::vector<std::string> cfg = SplitCrLf(EndToEndFixture("vantrel.cfg"));
  cfg[0] = "%PCBDIR%DOOR.SYS";
  door.Write("vantrel.cfg", JoinLines(cfg));
  fs::create_directories(door / "started");
  door.Write("stub/dsz",
             "#!/bin/sh\n"
             "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
             "list=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
             "cp \"${list%/*}/tmp.lst\" \"${PCBDIR}got.lst\"\n"
             "touch \"" + door / "started" + "/$$\"\n"
             "n=0\n"
             "while [ \"$(ls '" + door / "started" + "' | wc -l)\" -lt " + std::to_string(Visits) +
             " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
             "[ -e \"${PCBDIR}fail\" ] && exit 1\n"
             "exit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);

  struct Visit {
    std::string node, name, expectedList;
    bool fails;
    DoorHost caller;
  };
  std::vector<Visit> visits(Visits);
  std::set<std::string> successful;
  for (int i = 0; i < Visits; ++i) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    v.node = door / ("node" + std::to_string(i + 1)) + "/";
    v.fails = i % 2 == 1;
    const int a = 1 + i % 4, b = 5 + i / 4;
    v.name = "CALLER NUMBER" + std::string(1, static_cast<char>('A' + i));
    v.expectedList = "files\\RULES.TXT\r\nfiles\\F" + std::to_string(a) + ".BIN\r\nfiles\\F" + std::to_string(b) +
                     ".BIN\r\n";
    std::vector<std::string> drop = SplitCrLf(EndToEndFixture("door.sys"));
    drop[3] = std::to_string(i == Visits - 1 ? Visits - 1 : i + 1);  // the last two share a node number
    drop[9] = v.name;
    fs::create_directories(v.node);
    std::ofstream(v.node + "DOOR.SYS", std::ios::binary) << JoinLines(drop);
    if (v.fails) std::ofstream(v.node + "fail") << "x";
    if (!v.fails) successful.insert(FormattedName(v.name));
    StartVisit(v.caller, door.Path(), door / "stub", HostLine::StandardSocket, false, {"PCBDIR=" + v.node});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) {
    ToMenu(v.caller);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < Visits; ++i) {
    const int a = 1 + i % 4, b = 5 + i / 4;
    QueueFiles(visits[static_cast<std::size_t>(i)].caller, std::to_string(a) + std::to_string(b),
               {"F" + std::to_string(a) + ".BIN", "F" + std::to_string(b) + ".BIN"});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) v.caller.Type("D");

  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    if (v.fails) {
      ASSERT_TRUE(v.caller.WaitFor("the failure screen", [](const ReferenceTerminal& t) {
        return Cells(t, 10, 10, 53) == " Your download has failed.  Please try again later!  " &&
               t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
      }));
      v.caller.Type("\r");
      ASSERT_TRUE(v.caller.WaitFor("the menu again", [](const ReferenceTerminal& t) {
        return t.RowText(4).find("Edit File Queue") != std::string::npos;
      }));
      v.caller.Type("F");  // log off
      ASSERT_TRUE(v.caller.WaitFor("the log-off prompt", [](const ReferenceTerminal& t) {
        return ScreenHas(t, " Press enter to log off system...");
      }));
      v.caller.Type("\r");
    } else {
      ASSERT_TRUE(v.caller.WaitFor("the upgrade message", UpgradePrompt));
      v.caller.Type("\r");
    }
  }
  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.caller.WaitForExit().has_value());
    std::ifstream got(v.node + "got.lst", std::ios::binary);
    std::ostringstream bytes;
    bytes << got.rdbuf();
    EXPECT_TRUE(SameBytes(v.expectedList, bytes.str())) << "the driver did not get this caller's list";
  }
  std::set<std::string> logged;
  for (const std::string& line : SplitCrLf(door.Read("vantrel1.log"))) {
    EXPECT_TRUE(logged.insert(line).second) << line << " logged twice";
  }
  EXPECT_EQ(logged, successful);
  // Every visit took its folder with it.
  for (const auto& entry : fs::directory_iterator(door.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("transfer-")) << entry.path();
  }
}

// ---- Nodes on several machines sharing the door folder ----------------------

// A "machine" of its own: a PID and a UTS namespace (with its /proc) under
// its own host name, held by a process that sleeps in it as its first
// process. The visits of the machine are started in it through nsenter, so
// the process numbers of two machines run alike (2, 3, ...) as they may on
// two real machines or containers.
class Machine {
 public:
  explicit Machine(const std::string& hostName) {
    std::fflush(nullptr);
    holder_ = fork();
    if (holder_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("unshare", "unshare", "--pid", "--uts", "--fork", "--mount-proc", "sh", "-c",
             "echo \"$0\" > /proc/sys/kernel/hostname && exec sleep 600", hostName.c_str(), nullptr);
      _exit(127);
    }
    // The namespace's first process is unshare's child; it is there once it
    // sleeps under the new name.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && first_ <= 0) {
      std::ifstream children("/proc/" + std::to_string(holder_) + "/task/" + std::to_string(holder_) + "/children");
      pid_t child = 0;
      if (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (comm >> name && name == "sleep") first_ = child;
      }
      if (first_ <= 0) {
        if (waitpid(holder_, nullptr, WNOHANG) == holder_) {
          holder_ = -1;
          break;
        }
        poll(nullptr, 0, 20);
      }
    }
  }
  ~Machine() {
    // The end of a namespace's first process ends every process in it.
    if (first_ > 0) kill(first_, SIGKILL);
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool Up() const { return first_ > 0; }
  // The words that run a program on this machine in the folder `dir`
  // (entering a mount namespace would take it to the root).
  std::vector<std::string> Launcher(const std::string& dir) const {
    return {"nsenter", "--target", std::to_string(first_), "--pid", "--uts", "--mount", "--wd=" + dir, "--"};
  }

 private:
  pid_t holder_ = -1;
  pid_t first_ = -1;
};

// Two machines share the door folder, with two visits each, whose process
// numbers are the same on both machines; all four download at once (every
// driver waits until all have started, and only then reads its list), and
// one visit on each machine fails. No visit takes another's transfer
// folder, every driver gets its own caller's list, the user log holds
// exactly the callers whose download succeeded, every line whole.
TEST_F(VisitTest, TwoMachinesSharingTheDoorFolderKeepTheirTransfersApart) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for namespaces of its own (unshare --pid --uts --fork --mount-proc)";
  }
  if (FindOnPath("unshare").empty() || FindOnPath("nsenter").empty()) {
    GTEST_SKIP() << "needs util-linux's unshare and nsenter";
  }
  Machine machines[2] = {Machine("nodea"), Machine("nodeb")};
  if (!machines[0].Up() || !machines[1].Up()) {
    GTEST_SKIP() << "cannot make PID and UTS namespaces here (unshare --pid --uts --fork --mount-proc failed)";
  }
  constexpr int Visits = 4;
  std::string list;
  for (int n = 1; n <= Visits; ++n) {
    list += std::to_string(n) + "NF" + std::to_string(n) + ".BIN\r\n";
    door.Write("files/F" + std::to_string(n) + ".BIN", "file " + std::to_string(n));
  }
  door.Write("VanTrel1.LST", list);
  std::vector<std::string> cfg = SplitCrLf(EndToEndFixture("vantrel.cfg"));
  cfg[0] = "%PCBDIR%DOOR.SYS";
  door.Write("vantrel.cfg", JoinLines(cfg));
  fs::create_directories(door / "started");
  // Process numbers repeat across the machines: the host name tells the
  // drivers apart.
  door.Write("stub/dsz",
             "#!/bin/sh\n"
             "for a; do case $a in @C:*) list=${a#@C:};; esac; done\n"
             "list=$(printf '%s' \"$list\" | tr '\\\\' /)\n"
             "touch \"" + door / "started" + "/$(cat /proc/sys/kernel/hostname)-$$\"\n"
             "n=0\n"
             "while [ \"$(ls '" + door / "started" + "' | wc -l)\" -lt " + std::to_string(Visits) +
             " ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
             "cat /proc/sys/kernel/hostname > \"${PCBDIR}machine\"\n"
             "cp \"${list%/*}/tmp.lst\" \"${PCBDIR}got.lst\" || exit 1\n"
             "[ -e \"${PCBDIR}fail\" ] && exit 1\n"
             "exit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);

  struct Visit {
    std::string node, name, expectedList, machine;
    bool fails;
    DoorHost caller;
  };
  std::vector<Visit> visits(Visits);
  std::set<std::string> successful;
  for (int i = 0; i < Visits; ++i) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    v.node = door / ("node" + std::to_string(i + 1)) + "/";
    v.machine = i % 2 == 0 ? "nodea" : "nodeb";
    v.fails = i >= 2;
    v.name = "CALLER NUMBER" + std::string(1, static_cast<char>('A' + i));
    v.expectedList = "files\\RULES.TXT\r\nfiles\\F" + std::to_string(i + 1) + ".BIN\r\n";
    std::vector<std::string> drop = SplitCrLf(EndToEndFixture("door.sys"));
    drop[3] = std::to_string(i + 1);
    drop[9] = v.name;
    fs::create_directories(v.node);
    std::ofstream(v.node + "DOOR.SYS", std::ios::binary) << JoinLines(drop);
    if (v.fails) std::ofstream(v.node + "fail") << "x";
    if (!v.fails) successful.insert(FormattedName(v.name));
  }
  // Machine A's visits start first, so both machines' visits have the
  // process numbers 2 and 3.
  for (int i : {0, 2, 1, 3}) {
    Visit& v = visits[static_cast<std::size_t>(i)];
    StartVisit(v.caller, door.Path(), door / "stub", HostLine::StandardSocket, false, {"PCBDIR=" + v.node},
                   machines[i % 2].Launcher(door.Path()));
    if (HasFatalFailure()) return;
    ToMenu(v.caller);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < Visits; ++i) {
    QueueFiles(visits[static_cast<std::size_t>(i)].caller, std::to_string(i + 1), {"F" + std::to_string(i + 1) + ".BIN"});
    if (HasFatalFailure()) return;
  }
  for (Visit& v : visits) v.caller.Type("D");

  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    if (v.fails) {
      ASSERT_TRUE(v.caller.WaitFor("the failure screen", [](const ReferenceTerminal& t) {
        return Cells(t, 10, 10, 53) == " Your download has failed.  Please try again later!  " &&
               t.RowText(23).find("Press (ENTER) to Continue") != std::string::npos;
      }));
      v.caller.Type("\r");
      ASSERT_TRUE(v.caller.WaitFor("the menu again", [](const ReferenceTerminal& t) {
        return t.RowText(4).find("Edit File Queue") != std::string::npos;
      }));
      v.caller.Type("F");
      ASSERT_TRUE(v.caller.WaitFor("the log-off prompt", [](const ReferenceTerminal& t) {
        return ScreenHas(t, " Press enter to log off system...");
      }));
      v.caller.Type("\r");
    } else {
      ASSERT_TRUE(v.caller.WaitFor("the upgrade message", UpgradePrompt));
      v.caller.Type("\r");
    }
  }
  for (Visit& v : visits) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.caller.WaitForExit().has_value());
    EXPECT_EQ(door.Read(v.node.substr(door.Path().size() + 1) + "machine"), v.machine + "\n")
        << "the driver ran on another machine";
    EXPECT_TRUE(SameBytes(v.expectedList, door.Read(v.node.substr(door.Path().size() + 1) + "got.lst")))
        << "the driver did not get this caller's list";
    // The write-back left nothing of its own beside the drop file.
    for (const auto& entry : fs::directory_iterator(v.node)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".DOOR.SYS.new")) << entry.path();
    }
  }
  // Two drivers of each machine, with the same process numbers on both.
  std::set<std::string> started;
  for (const auto& entry : fs::directory_iterator(door / "started")) started.insert(entry.path().filename());
  EXPECT_EQ(started.size(), static_cast<std::size_t>(Visits));
  const std::string log = door.Read("vantrel1.log");
  EXPECT_TRUE(log.empty() || log.ends_with("\r\n")) << "a torn last line";
  std::set<std::string> logged;
  for (const std::string& line : SplitCrLf(log)) {
    EXPECT_TRUE(logged.insert(line).second) << line << " logged twice";
  }
  EXPECT_EQ(logged, successful);
  for (const auto& entry : fs::directory_iterator(door.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("transfer-")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(door / "TRELIS.ERR")) << door.Read("TRELIS.ERR");
}

// ---- Another program holding the user log's lock ----------------------------

// Another process holds the user log's record lock (as a node that hangs
// while it writes would) when the caller's download has succeeded: the door
// waits for it. Let go within the bound, the caller is logged and returned to
// the BBS; held past the bound (five seconds), the door ends through the
// error report, the log and the drop file as they were.
TEST_F(VisitTest, DoorWaitsForTheUserLogsLockAndGivesUpPastTheBound) {
  door.Write("stub/dsz", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((door / "stub/dsz").c_str(), 0755), 0);
  const std::string drop = door.Read("door.sys");
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go after a second and a half" : "held on");
    door.Write("door.sys", drop);
    door.Write("vantrel1.log", "Someone Else\r\n");
    const std::string before = door.Read("vantrel1.log");
    DoorHost caller;
    StartVisit(caller, door.Path(), door / "stub");
    if (HasFatalFailure()) return;
    ToMenu(caller);
    if (HasFatalFailure()) return;

    // The holder takes the lock once the gate has read the log, and keeps it
    // until told.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      close(release[1]);
      const int fd = open((door / "vantrel1.log").c_str(), O_WRONLY | O_APPEND);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1) << "the holder got no lock";
    close(ready[0]);

    caller.Type("D");
    const auto sent = Clock::now();
    if (letGo) {
      EXPECT_TRUE(caller.StillWaitingAfter(std::chrono::milliseconds(1500)));
      EXPECT_FALSE(UpgradePrompt(caller.Screen())) << "the door did not wait for the lock";
      close(release[1]);
      ASSERT_TRUE(caller.WaitFor("the upgrade message", UpgradePrompt));
      caller.Type("\r");
      EXPECT_EQ(caller.WaitForExit(), 0);
      EXPECT_EQ(door.Read("vantrel1.log"), before + "John Q public\r\n");
      EXPECT_NE(door.Read("door.sys"), drop) << "the drop file was not written back";
    } else {
      EXPECT_EQ(caller.WaitForExit(), 0);
      const auto took = Clock::now() - sent;
      EXPECT_GE(took, std::chrono::milliseconds(4800));
      EXPECT_LT(took, std::chrono::milliseconds(12000)) << "the door waited far past its bound";
      close(release[1]);
      EXPECT_FALSE(UpgradePrompt(caller.Screen()));
      EXPECT_EQ(door.Read("vantrel1.log"), before);
      // The reward reached the BBS before the log was tried (a caller the
      // log names is never left without it); the error path writes nothing
      // more. Only line 19, the minutes left, differs: more than before.
      const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t end = text.find("\r\n", at);
          out.push_back(text.substr(at, end - at));
          at = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
      };
      std::vector<std::string> written = lines(door.Read("door.sys")), old = lines(drop);
      ASSERT_EQ(written.size(), old.size());
      EXPECT_GT(std::stoi(written[18]), std::stoi(old[18])) << "the reward is written before the user log";
      written[18] = old[18];
      EXPECT_EQ(written, old);
      const std::string errors = door.Read("TRELIS.ERR");
      EXPECT_NE(errors.find("ERROR #  70 "), std::string::npos) << errors;
      EXPECT_NE(errors.find("locked by another node for more than 5 seconds"), std::string::npos) << errors;
    }
    waitpid(holder, nullptr, 0);
  }
}

}  // namespace
