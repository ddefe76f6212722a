// The installation check and the words the door answers from a shell:
// --check on sound and broken installations, --help and --version.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../dropfiles/pcboardfixtures.h"
#include "check.h"
#include "cli.h"
#include "doorfixture.h"
#include "program.h"
#include "testsupport.h"

// Runs the installation check on a scratch copy of the example installation, and the built program
// with words typed at a shell, and judges both by exit status and printed lines. CheckTest forks a
// child that calls CheckInstallation directly and sends its text back through a pipe; the
// CommandWordsTest cases spawn the binary itself, with one pipe for output and one for errors.
// Tree snapshots taken before and after a run must be equal, which shows that a check leaves the
// installation as it found it. A case breaks its installation only after SetUp has copied the
// example, and the snapshot follows the breaking.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Every file below `root` with its bytes and mode, to show that nothing was
// written, made or removed.
std::map<std::string, std::string> Tree(const std::string& root) {
  // The map is ordered by path, so two snapshots compare equal whatever order the directory walk
  // gave.
  std::map<std::string, std::string> files;
  // The walk does not yield the root itself, so the root's own mode is not part of the snapshot.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The mode goes in as a decimal number: a file of mode 0644 holding "hi" gives "420:hi". A
    // folder gets its mode alone, so a folder made or removed shows as well.
    std::string value = std::to_string(static_cast<int>(entry.status().permissions()));
    if (entry.is_regular_file()) {
      // A file that cannot be opened contributes nothing after the colon. The cases that take all
      // modes from a file therefore still compare equal before and after.
      std::ifstream f(entry.path(), std::ios::binary);
      std::ostringstream s;
      s << f.rdbuf();
      value += ":" + s.str();
    }
    files[fs::relative(entry.path(), root).string()] = value;
  }
  return files;
}

// A line feed at the very end makes no extra empty line, so back() is the last line printed. Empty
// text gives an empty vector, which callers must rule out before they use back().
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Only lines that start with the word count: rfind with position 0 looks nowhere else, so a
// "FAULT" further along a line is passed over.
std::vector<std::string> Faults(const std::string& output) {
  std::vector<std::string> faults;
  for (const std::string& line : LinesOf(output)) {
    if (line.rfind("FAULT", 0) == 0) faults.push_back(line);
  }
  return faults;
}

// Status is the child's exit status, or -1 when it did not exit by itself, for example when a
// signal ended it.
struct CheckRun {
  int Status = -1;
  std::string Output;
};

// The example configuration, one line per entry, as a sysop writes it.
std::vector<std::string> ExampleConfig() {
  return {"DOOR.SYS", "Example BBS", "Pat", "Sysop", "reserved", "", "Validated", "15",
          "RULES.TXT", "Y", "DSZ", "Y", "N", "files\\", "N"};
}

// An empty entry still becomes a line of its own, which keeps the numbers of the lines after it.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class CheckTest : public DoorVisitTest {
 protected:
  // Runs once before each test, and again for each case of the table test. The copy does not
  // overwrite, so it fails if files of the example are already in the folder; the table test
  // empties the folder first.
  void SetUp() override {
    DoorVisitTest::SetUp();
    ReadyForStartUp();
    // No DSZ or GSZ of the sysop's: the door's own driver serves.
    env.Set("PATH", "/usr/bin:/bin");
    // Values from the surrounding environment, or set by an earlier case, would otherwise reach
    // the check, since the child inherits the environment.
    env.Unset("PCBDAT");
    env.Unset("VANTREL_DRIVE_Q");
    fs::copy(fs::path(VANTREL_SOURCE_DIR) / "example", dir.Path(), fs::copy_options::recursive);
  }

  void WriteConfig(const std::vector<std::string>& lines) { dir.Write("vantrel.cfg", CrLf(lines)); }

  // Runs the check in a child process (its records stay out of this one), as
  // an ordinary user when asked, for whom file modes apply even under root.
  CheckRun Check(bool ordinaryUser = false, std::string door = VANTREL_BINARY, std::string user = {}) {
    // The ordinary user may not reach the build tree (a checkout in root's
    // own home, mode 0700): that user's door is a copy with its driver in a
    // folder anyone may enter.
    if (ordinaryUser && geteuid() == 0 && door == VANTREL_BINARY) door = ReachableDoor();
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      if (ordinaryUser && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
      std::string bytes;
      const int status =
          CheckInstallation("vantrel.cfg", door, [&bytes](std::string_view text) { bytes += text; }, user);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(out[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      _exit(status);
    }
    close(out[1]);
    CheckRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.Output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // A door path whose own driver folder holds a copy of the build's driver.
  std::string ReachableDoor() {
    if (!reachable_) {
      reachable_ = std::make_unique<ScratchDir>();
      const fs::path driver = fs::path(reachable_->Path()) / "driver";
      fs::create_directories(driver);
      for (const char* name : {"dsz", "gsz"}) {
        fs::copy_file(fs::path(VANTREL_BINARY).parent_path() / "driver" / name, driver / name);
      }
      chmod(reachable_->Path().c_str(), 0755);
      chmod(driver.c_str(), 0755);
    }
    return (fs::path(reachable_->Path()) / "vantrel").string();
  }
  std::unique_ptr<ScratchDir> reachable_;
};

TEST_F(CheckTest, TheExampleInstallationHoldsWithOnlyOkLines) {
  const auto before = Tree(dir.Path());
  const CheckRun run = Check();
  EXPECT_EQ(run.Status, 0) << run.Output;
  const std::vector<std::string> lines = LinesOf(run.Output);
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("OK ", 0), 0u) << lines[i];
  }
  EXPECT_NE(lines.back().find("checks hold"), std::string::npos) << lines.back();
  // The BBS writes the drop file for each call: its absence is no fault.
  EXPECT_NE(run.Output.find("not there yet, the BBS writes it"), std::string::npos) << run.Output;
  // Whether nodes on other machines could share the door folder.
  EXPECT_NE(run.Output.find("OK    door folder is on "), std::string::npos) << run.Output;
  // The door's own driver, beside the door, is the one the script will run.
  EXPECT_NE(run.Output.find("the door's own " + fs::canonical(fs::path(VANTREL_BINARY).parent_path()).string() +
                            "/driver/dsz (none on PATH); it runs"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(Tree(dir.Path()), before);
}

// The check says whether Zmodem will escape control characters on the line
// the installation gives the door, and why.
TEST_F(CheckTest, SaysWhetherTransfersEscapeControlCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> after;  // lines after the example's settings
    const char* dropFile;            // line 1; DOOR32.SYS gets a telnet socket's file
    const char* sbbsNode;            // SBBSNODE, or nullptr
    const char* expected;
    std::vector<std::string> switches{};  // the door entry's, after CONFIG
    const char* door32 = "2\r\n5\r\n";   // its first two lines
  };
  for (const Case& c : {
           Case{"standard I/O of an unknown host", {}, "DOOR.SYS", nullptr,
                "OK    transfers: Zmodem escapes every control character (sz -e) on standard input and "
                "output (/FD) unless it is a serial line, since a pseudo-terminal, pipe or socket of an "
                "unknown host may rewrite control bytes; on a serial port"},
           Case{"Synchronet", {}, "DOOR.SYS", "/sbbs/node1/",
                "OK    transfers: Zmodem sends control characters as they are (plain sz), since SBBSNODE is "
                "set: Synchronet passes a door's bytes as they are"},
           Case{"telnet socket of DOOR32.SYS", {}, "DOOR32.SYS", nullptr,
                "OK    transfers: Zmodem sends control characters as they are (plain sz) on the "
                "socket DOOR32.SYS hands over, which carries every byte"},
           // ENiGMA: no descriptor, so the visit runs on its pseudo-terminal.
           Case{"DOOR32.SYS without a descriptor, /FD", {}, "DOOR32.SYS", nullptr,
                "OK    transfers: Zmodem escapes every control character (sz -e) on standard input and "
                "output (/FD)", {"/FD"}, "2\r\n-1\r\n"},
           Case{"a host's listening socket", {}, "DOOR.SYS", nullptr,
                "OK    transfers: Zmodem sends control characters as they are (plain sz) on the host's "
                "listening socket (/CONNECT:), which carries every byte", {"/CONNECT:2323"}},
           Case{"the setting escapes", {"ESCAPE=Y"}, "DOOR32.SYS", "/sbbs/node1/",
                "OK    transfers: Zmodem escapes every control character (sz -e), since the configuration "
                "says ESCAPE=Y"},
           Case{"the setting lets bytes through", {"escape = n"}, "DOOR.SYS", nullptr,
                "OK    transfers: Zmodem sends control characters as they are (plain sz), since the "
                "configuration says ESCAPE=N"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = ExampleConfig();
    lines[0] = c.dropFile;
    lines.insert(lines.end(), c.after.begin(), c.after.end());
    WriteConfig(lines);
    fs::remove(dir / "DOOR32.SYS");
    if (std::string(c.dropFile) == "DOOR32.SYS") {
      dir.Write("DOOR32.SYS", std::string(c.door32) +
                                  "38400\r\nTest BBS\r\n7\r\nJohn Q Public\r\nJohnny\r\n20\r\n45\r\n1\r\n1\r\n");
    }
    SetCheckedSwitches(c.switches);
    if (c.sbbsNode) {
      env.Set("SBBSNODE", c.sbbsNode);
    } else {
      env.Unset("SBBSNODE");
    }
    const CheckRun run = Check();
    SetCheckedSwitches({});
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find(c.expected), std::string::npos) << run.Output;
  }
}

// Drive variables the door never reads (an empty value, a small letter) are
// no mapping, and no fault either.
TEST_F(CheckTest, DriveVariablesTheDoorDoesNotReadAreNoFault) {
  env.Set("VANTREL_DRIVE_Q", "");
  // The same path under a capital Q is a fault, as the last case of the table test shows.
  env.Set("VANTREL_DRIVE_q", "/nonexistent/q");
  const CheckRun run = Check();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(run.Output.find("VANTREL_DRIVE_"), std::string::npos) << run.Output;
}

TEST_F(CheckTest, ADropFileThatIsThereIsReadWithItsKindsReader) {
  dir.Write("DOOR.SYS", [] {
    std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/dropfiles/door52.sys",
                    std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }());
  const auto before = Tree(dir.Path());
  const CheckRun run = Check();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("reads as DOOR.SYS: caller"), std::string::npos) << run.Output;
  EXPECT_EQ(Tree(dir.Path()), before);
}

// The reward command is shown as a visit would run it, filled for the caller
// in the drop file or for a sample caller, and its program is looked at but
// never run (it would reward someone).
TEST_F(CheckTest, TheRewardCommandIsShownFilledAndItsProgramLookedAt) {
  auto fixture = [](const char* name) {
    std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string marker = dir / "award.ran";
  struct Case {
    const char* name;
    const char* dropFile;     // line 1 of the configuration
    const char* fixture;      // stored as the drop file; nullptr: none there yet
    const char* program;      // its name in the door folder
    const char* firstLine;    // of the program; nullptr: no program there
    const char* args;
    std::string expected;     // the check's line, after the program's full path
  };
  const std::string head = "reward command " + dir.Path() + "/award";
  const std::vector<Case> cases = {
      {"sample caller", "DOOR.SYS", nullptr, "award", "#!/bin/sh", " {user} --user={number} {alias} {level} {flags} {minutes} {node} {profile}",
       "OK    " + head + " \"Sample Caller\" --user=1 Sample 50 V 15 1 Validated (for a sample caller: no drop file yet): " +
           dir.Path() + "/award is there and can be run"},
      {"caller in DOOR.SYS", "DOOR.SYS", "door52.sys", "award", "#!/usr/bin/env sh", " {user} --user={number} {alias} {level}",
       "OK    " + head + " \"John Q Public\" --user=17 \"Johnny Q\" 110 (for the caller in the drop file): " + dir.Path() +
           "/award is there and can be run"},
      {"no program", "DOOR.SYS", nullptr, "award", nullptr, " {user}",
       "FAULT " + head + " \"Sample Caller\" (for a sample caller: no drop file yet): its program \"" + dir.Path() +
           "/award\" is not there or cannot be run by the door's user"},
      {"missing interpreter", "DOOR.SYS", nullptr, "award", "#!/nonexistent/node", " {user}",
       "FAULT " + head + " \"Sample Caller\" (for a sample caller: no drop file yet): " + dir.Path() +
           "/award starts with \"#!\" naming /nonexistent/node, which is not there"},
      {"interpreter not on PATH", "DOOR.SYS", nullptr, "award", "#!/usr/bin/env no-such-node", " {user}",
       "FAULT " + head + " \"Sample Caller\" (for a sample caller: no drop file yet): " + dir.Path() +
           "/award starts with \"#!\" naming no-such-node (on PATH), which is not there"},
      {"no record number in DORINFO1.DEF", "DORINFO1.DEF", "dorinfo1.def", "award", "#!/bin/sh", " --user={number}",
       "FAULT " + head + " --user= (for the caller in the drop file) would not run: the drop file gives no record "
           "number for {number}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.Path());
    fs::create_directories(dir.Path());
    SetUp();
    std::vector<std::string> lines = ExampleConfig();
    lines[0] = c.dropFile;
    lines.push_back("LEVEL=50");
    lines.push_back("FLAGS=V");
    lines.push_back(std::string("REWARDCOMMAND=") + dir.Path() + "/" + c.program + c.args);
    WriteConfig(lines);
    if (c.fixture) dir.Write(std::string(c.dropFile) == "DOOR.SYS" ? "DOOR.SYS" : "dorinfo1.def", fixture(c.fixture));
    if (c.firstLine) {
      dir.Write(c.program, std::string(c.firstLine) + "\ntouch '" + marker + "'\n");
      chmod((dir / c.program).c_str(), 0755);
    }
    const auto before = Tree(dir.Path());
    const CheckRun run = Check();
    EXPECT_NE(run.Output.find(c.expected + (c.expected[0] == 'O' ? "\n" : "")), std::string::npos) << run.Output;
    EXPECT_EQ(run.Status, c.expected[0] == 'O' ? 0 : 1) << run.Output;
    EXPECT_FALSE(fs::exists(marker)) << "the check ran the reward command";
    EXPECT_EQ(Tree(dir.Path()), before);
  }
}

// A PCBoard node: PCBOARD.SYS, the PCBOARD.DAT beside it and the USERS file it
// names, all read by the door's own readers.
TEST_F(CheckTest, APcboardInstallationIsReadThroughPcboardDat) {
  std::vector<std::string> lines = ExampleConfig();
  lines[0] = "PCBOARD.SYS";
  WriteConfig(lines);
  // The files are written in small letters although the configuration and PCBOARD.DAT name them in
  // capitals. The expected path ending in /users shows that they are found all the same.
  dir.Write("pcboard.sys", PcboardSysFixture());
  dir.Write("pcboard.dat", PcboardDatFixture("USERS", "CALLER"));
  dir.Write("users", UsersFileFixture());
  const auto before = Tree(dir.Path());
  const CheckRun run = Check();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("OK    PCBOARD.DAT reads and names the USERS file " + dir.Path() + "/users"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("reads as PCBOARD.SYS: caller"), std::string::npos) << run.Output;
  EXPECT_EQ(Tree(dir.Path()), before);
}

// Each broken installation gives one clear line, exit status 1, and no file
// of the installation changes.
TEST_F(CheckTest, EachBrokenInstallationGivesOneClearLine) {
  struct Case {
    const char* Name;
    std::function<void()> Break;
    const char* Expected;
    bool OrdinaryUser = false;
    std::string Door = VANTREL_BINARY;
  };
  auto config = [this](std::size_t line, const char* text) {
    return [this, line, text] {
      std::vector<std::string> lines = ExampleConfig();
      lines[line - 1] = text;
      WriteConfig(lines);
    };
  };
  const std::vector<Case> cases = {
      {"missing welcome.ans", [this] { fs::remove(dir / "welcome.ans"); },
       "FAULT welcome.ans is not in the door folder: callers see \"File not found!\""},
      {"empty welcome.ans", [this] { dir.Write("welcome.ans", ""); },
       "welcome.ans is empty: "},
      {"missing required file", [this] { fs::remove(dir / "files/RULES.TXT"); },
       "FAULT required file \"RULES.TXT\" is not in the files folder ("},
      {"bad Y/N", config(10, "X"),
       "FAULT setting 6 (comments allowed) on line 10 is \"X\", which the door takes as N: write Y or N"},
      {"minutes that are no number", config(8, "fifteen"),
       "FAULT setting 4 (minutes given) on line 8 is \"fifteen\", which the door takes as 0"},
      {"a driver that is not there", config(11, "HSLINK"),
       "FAULT setting 7 (protocol driver) is \"HSLINK\", a driver the door cannot run: it runs "
       "DSZ instead, the door's own "},
      {"no driver anywhere", [] {},
       "FAULT protocol driver DSZ is neither on PATH nor beside the door", false, "/nonexistent/bin/vantrel"},
      {"unwritable door folder",
       [this] { ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0); },
       "cannot be written (Permission denied): the door writes its transfer list", true},
      {"drop-file path of unknown kind", config(1, "DOOR.TXT"),
       "FAULT drop-file path \"DOOR.TXT\" (line 1) names no kind the door reads: end it with the "
       "BBS's drop-file name, one of PCBOARD.SYS, USERS.SYS, DOOR.SYS"},
      {"drop-file folder missing", config(1, "node1\\DOOR.SYS"),
       "FAULT drop file \"node1\\DOOR.SYS\" (line 1) is a DOOR.SYS, but its folder \"node1\\\" "
       "does not exist in the door folder /"},
      {"configuration saved as UTF-16", [this] {
         std::string wide = "\xFF\xFE";
         for (const char c : CrLf(ExampleConfig())) wide += std::string{c, '\0'};
         dir.Write("vantrel.cfg", wide);
       },
       "FAULT configuration file \"vantrel.cfg\": The file is saved as UTF-16 (\"Unicode\"): save it "
       "as plain text."},
      {"DOOR.SYS of five lines", [this] { dir.Write("DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\n"); },
       "has 5 lines, too few for a DOOR.SYS (20 to 52)"},
      {"DOOR.SYS of one line", [this] { dir.Write("DOOR.SYS", "COM1:\r\n"); },
       "has 1 line, too few for a DOOR.SYS (20 to 52)"},
      {"DOOR.SYS without a caller name", [this] {
         std::string lines;
         for (int n = 1; n <= 52; ++n) lines += (n == 1 ? "COM1:" : n == 10 ? "" : "1") + std::string("\r\n");
         dir.Write("DOOR.SYS", lines);
       },
       "reads as DOOR.SYS but names no caller"},
      {"driver there but not executable", [this] {
         dir.Write("bin/dsz", "#!/bin/sh\n");
         chmod((dir / "bin/dsz").c_str(), 0644);
         env.Set("PATH", dir / "bin" + ":/usr/bin:/bin");
       },
       "/bin/dsz, but it cannot be run (Permission denied): every download would fail; make it "
       "executable (chmod 755 ", false, "/nonexistent/bin/vantrel"},
      {"PATH without lrzsz's folder", [this] { env.Set("PATH", dir / "files"); },
       "FAULT lrzsz's sz is installed as /usr/bin/sz, but PATH does not hold /usr/bin: "},
      {"a tab after the driver's name", config(11, "DSZ\t"),
       "FAULT setting 7 (protocol driver) is \"DSZ<TAB>\""},
      {"unreadable configuration file", [this] { chmod((dir / "vantrel.cfg").c_str(), 0); },
       "Permission denied); let the user the BBS runs doors as read it", true},
      {"PCBoard without PCBOARD.DAT", config(1, "PCBOARD.SYS"),
       "FAULT PCBOARD.DAT does not read: File not found"},
      {"PCBoard without its USERS file", [this] {
         std::vector<std::string> lines = ExampleConfig();
         lines[0] = "PCBOARD.SYS";
         WriteConfig(lines);
         dir.Write("pcboard.dat", PcboardDatFixture("USERS", "CALLER"));
       },
       "FAULT PCBoard USERS file \"USERS\" from PCBOARD.DAT is not there"},
      {"configuration too short", [this] {
         std::vector<std::string> lines = ExampleConfig();
         lines.resize(12);
         WriteConfig(lines);
       },
       "ends before setting 9 (readmit logged callers): a visit would stop with \"Input Past End\""},
      {"missing configuration file", [this] { fs::remove(dir / "vantrel.cfg"); },
       "FAULT configuration file \"vantrel.cfg\" cannot be read: File not found"},
      {"files folder without its backslash", config(14, "files"),
       "does not end with a backslash: the door puts it right in front of each file name "
       "(filesRULES.TXT)"},
      {"files folder missing", config(14, "nothere\\"), "FAULT files folder \"nothere\\\" ("},
      {"optional file reaching outside", [this] {
         dir.Write("VanTrel1.LST", "1NBBSFORM.TXT\r\n2N..\\DOOR.SYS\r\n");
       },
       "FAULT optional file 2 \"..\\DOOR.SYS\" reaches outside the files folder"},
      {"required file by a rooted path", config(9, "C:\\BBS\\DOOR.SYS"),
       "FAULT required file \"C:\\BBS\\DOOR.SYS\" reaches outside the files folder"},
      {"name too long for the boxes", [this] {
         dir.Write("VanTrel1.LST", "1NREGISTRATION.TXT\r\n");
         dir.Write("files/REGISTRATION.TXT", "form\r\n");
       },
       "FAULT optional file 1 \"REGISTRATION.TXT\" has 16 characters, more than the 12"},
      {"unreadable drop file", [this] {
         dir.Write("DOOR.SYS", "COM1:\r\n");
         ASSERT_EQ(chmod((dir / "DOOR.SYS").c_str(), 0), 0);
       },
       "is there but cannot be read (Permission denied)", true},
      // The reader would stop in the error report, which writes its log.
      {"unreadable DOOR.SYS beside USERINFO.DAT", [this] {
         std::vector<std::string> lines = ExampleConfig();
         lines[0] = "USERINFO.DAT";
         WriteConfig(lines);
         dir.Write("USERINFO.DAT", "JOHN PUBLIC\r\n");
         dir.Write("DOOR.SYS", "COM1:\r\n");
         ASSERT_EQ(chmod((dir / "DOOR.SYS").c_str(), 0), 0);
       },
       "DOOR.SYS is there but cannot be read (Permission denied)", true},
      {"unset variable in the drop-file path", config(1, "%NODEDIR%DOOR.SYS"),
       "FAULT configuration file \"vantrel.cfg\": Line 1: environment variable NODEDIR is not set. "
       "The BBS sets it when it starts the door; check as it would run the door, e.g. "
       "NODEDIR=/path/of/the/node/ vantrel --check vantrel.cfg"},
      {"unset SBBSNODE", [this, config] {
         env.Unset("SBBSNODE");
         config(1, "%SBBSNODE%DOOR.SYS")();
       },
       "e.g. SBBSNODE=/sbbs/node1/ vantrel --check vantrel.cfg (the handbook page of your BBS shows its "
       "line)"},
      {"unknown reward setting", [this] {
         std::vector<std::string> lines = ExampleConfig();
         lines.push_back("LEVEL=50");
         lines.push_back("LEVL=50");
         WriteConfig(lines);
       },
       "FAULT configuration file \"vantrel.cfg\": Line 17: unknown setting \"LEVL\"."},
      {"drive mapping to nowhere",
       [this] { env.Set("VANTREL_DRIVE_Q", "/nonexistent/q"); },
       "FAULT VANTREL_DRIVE_Q is \"/nonexistent/q\", which is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh copy of the example for every case.
    chmod(dir.Path().c_str(), 0700);
    fs::remove_all(dir.Path());
    fs::create_directories(dir.Path());
    SetUp();
    c.Break();
    if (c.OrdinaryUser) {
      // The installation is the ordinary user's to read, and to write unless
      // the case took that away.
      const bool writable =
          (fs::status(dir.Path()).permissions() & fs::perms::owner_write) != fs::perms::none;
      chmod(dir.Path().c_str(), writable ? 0777 : 0555);
    }
    const auto before = Tree(dir.Path());
    const CheckRun run = Check(c.OrdinaryUser, c.Door);
    if (run.Status == 255) GTEST_SKIP() << "cannot give up root privileges here";
    EXPECT_EQ(run.Status, 1) << run.Output;
    const std::vector<std::string> faults = Faults(run.Output);
    ASSERT_EQ(faults.size(), 1u) << run.Output;
    EXPECT_NE(faults[0].find(c.Expected), std::string::npos) << faults[0];
    EXPECT_NE(run.Output.find("1 of "), std::string::npos) << run.Output;
    EXPECT_EQ(Tree(dir.Path()), before);
    EXPECT_FALSE(fs::exists(dir / "TRELIS.ERR"));
    chmod(dir.Path().c_str(), 0700);
  }
}

// A Windows editor's byte-order mark and a Linux editor's UTF-8 are read as the
// door reads them: the first line is the drop-file path, the list's first item
// is optional file 1, and the check says how the text was taken.
TEST_F(CheckTest, AByteOrderMarkIsNothingAndUtf8TextIsSaidSo) {
  std::vector<std::string> lines = ExampleConfig();
  lines[1] = "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF" "code BBS";
  dir.Write("vantrel.cfg", "\xEF\xBB\xBF" + CrLf(lines));
  dir.Write("VanTrel1.LST", "\xEF\xBB\xBF" "1NBBSFORM.TXT\r\n");
  dir.Write("DOOR.SYS", "\xEF\xBB\xBF" + SourceFile("tests/fixtures/dropfiles/door52.sys"));
  const CheckRun run = Check();
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("settings, UTF-8 text, shown to callers in code page 437"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("OK    optional file 1 "), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("reads as DOOR.SYS: caller \"John Q Public\""), std::string::npos)
      << run.Output;

  WriteConfig(ExampleConfig());
  EXPECT_NE(Check().Output.find("settings, plain ASCII text"), std::string::npos);
  lines[1] = "Caf\x82 BBS";  // code page 437, as a DOS editor wrote it
  WriteConfig(lines);
  EXPECT_NE(Check().Output.find("settings, code page 437 text (not UTF-8)"), std::string::npos);
}

// Root passes every permission check; the check gives root up and looks as
// the owner of the door folder does.
TEST_F(CheckTest, AsRootItChecksAsTheOwnerOfTheDoorFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: it checks how root hands the check to another user";
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
  const CheckRun run = Check(false, ReachableDoor());
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(LinesOf(run.Output)[0].rfind("OK    run as root: checking as ", 0), 0u) << run.Output;
  EXPECT_NE(run.Output.find("(uid 65534), the owner of the door folder"), std::string::npos) << run.Output;

  // The door's user may not read the required file, which root could.
  ASSERT_EQ(chmod((dir / "files/RULES.TXT").c_str(), 0600), 0);
  ASSERT_EQ(chown((dir / "files/RULES.TXT").c_str(), 0, 0), 0);
  const CheckRun denied = Check(false, ReachableDoor());
  EXPECT_EQ(denied.Status, 1) << denied.Output;
  ASSERT_EQ(Faults(denied.Output).size(), 1u) << denied.Output;
  EXPECT_NE(Faults(denied.Output)[0].find("RULES.TXT cannot be read (Permission denied)"), std::string::npos)
      << denied.Output;

  // The user the BBS runs doors as, named: root's own folder is checked as it.
  ASSERT_EQ(chown((dir / "files/RULES.TXT").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(dir.Path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const passwd* nobody = getpwuid(65534);
  if (nobody == nullptr) GTEST_SKIP() << "needs a user with uid 65534 in the password file";
  const CheckRun named = Check(false, ReachableDoor(), nobody->pw_name);
  EXPECT_EQ(LinesOf(named.Output)[0], std::string("OK    run as root: checking as ") + nobody->pw_name +
                                          " (uid 65534), the user named by --user")
      << named.Output;
  EXPECT_NE(named.Output.find("FAULT door folder " + dir.Path() + " cannot be written (Permission denied)"),
            std::string::npos)
      << named.Output;

  const CheckRun unknown = Check(false, ReachableDoor(), "no-such-user-here");
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(Faults(unknown.Output),
            std::vector<std::string>{"FAULT --user no-such-user-here: no such user in /etc/passwd; name "
                                     "the user the BBS runs doors as"});
}

// ---- The words a sysop types at a shell, through the real binary -----------

struct BinaryRun {
  int Status = -1;
  std::string Out, Err;
};

// Runs the built program in `folder` with the given words and collects its two output streams and
// exit status. The test process keeps its own working directory, as the change of folder happens
// in the child.
BinaryRun RunDoor(const std::vector<std::string>& words, const std::string& folder) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Input is at its end from the start, so the program cannot wait for someone to type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The file actions are carried out before the program is started, so VANTREL_BINARY must be an
  // absolute path.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> args = {VANTREL_BINARY};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn is
  // done. The null pointer added afterwards ends the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, VANTREL_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // As in Check, the parent's write ends must be closed or the reads below never see the end.
  close(out[1]);
  close(err[1]);
  BinaryRun run;
  // Both pipes are small here; read one then the other.
  char buffer[4096];
  // Out is read to its end first, which works only as long as the error text fits into its pipe;
  // otherwise the child would block and never close Out.
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.Out.append(buffer, static_cast<std::size_t>(n));
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) run.Err.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs in an empty folder, so anything the program writes there is noticed at the end.
TEST(CommandWordsTest, HelpAndVersionAreNeverAConfigurationPath) {
  ScratchDir folder;
  const BinaryRun help = RunDoor({"--help"}, folder.Path());
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out, HelpText());
  // The comparison above would hold for any text HelpText returns; these words pin down what the
  // help must mention.
  for (const char* word : {"LOCAL", "/FD", "/%IRQ%", "/UTF8", "/CP437", "--check CONFIG", "--version",
                           "VANTREL_DRIVE_X", "VANTREL_COM<n>", "VANTREL_CONSOLE", "PCBDAT",
                           "Exit status"}) {
    EXPECT_NE(help.Out.find(word), std::string::npos) << word;
  }
  const BinaryRun version = RunDoor({"--version"}, folder.Path());
  EXPECT_EQ(version.Status, 0);
  // The first two characters of ProgramVersion are not part of what is printed.
  EXPECT_EQ(LinesOf(version.Out)[0], "vantrel " + std::string(ProgramVersion).substr(2));
  EXPECT_EQ(LinesOf(version.Out)[1].rfind("build ", 0), 0u) << version.Out;
  // Neither was taken for a configuration file: no error report, no log.
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

// A first word with a dash that is no command word is a usage error: nothing
// is taken for a configuration path, nothing is written. A bare start shows
// the designed banner, and then how the door is started.
TEST(CommandWordsTest, UnknownDashWordsAndNoWordsGiveTheUsage) {
  ScratchDir folder;
  for (const char* word : {"-h", "-V", "--bogus", "-"}) {
    SCOPED_TRACE(word);
    const BinaryRun run = RunDoor({word, "vantrel.cfg"}, folder.Path());
    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    EXPECT_EQ(run.Err.rfind(std::string("vantrel: unknown word ") + word + "\nUsage: vantrel CONFIG", 0), 0u)
        << run.Err;
    EXPECT_NE(run.Err.find("vantrel --help"), std::string::npos) << run.Err;
    EXPECT_TRUE(fs::is_empty(folder.Path()));
  }
  const BinaryRun bare = RunDoor({}, folder.Path());
  EXPECT_EQ(bare.Status, 0);
  EXPECT_EQ(bare.Err, UsageText());
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(CommandWordsTest, CheckRunsOnTheExampleAndWantsItsConfiguration) {
  ScratchDir folder;
  fs::copy(fs::path(VANTREL_SOURCE_DIR) / "example", folder.Path(), fs::copy_options::recursive);
  const auto before = Tree(folder.Path());
  const BinaryRun check = RunDoor({"--check", "vantrel.cfg"}, folder.Path());
  EXPECT_EQ(check.Status, 0) << check.Out;
  EXPECT_TRUE(Faults(check.Out).empty()) << check.Out;
  EXPECT_EQ(Tree(folder.Path()), before);

  // Run from another folder, it first says where the door looks for files.
  ScratchDir elsewhere;
  const BinaryRun away = RunDoor({"--check", folder / "vantrel.cfg"}, elsewhere.Path());
  EXPECT_EQ(away.Status, 1) << away.Out;
  EXPECT_EQ(LinesOf(away.Out)[0].rfind("NOTE  the door runs in the folder the BBS starts it in", 0), 0u)
      << away.Out;
  EXPECT_NE(away.Out.find("run cd " + folder.Path() + " && vantrel --check vantrel.cfg"), std::string::npos)
      << away.Out;

  const BinaryRun bare = RunDoor({"--check"}, folder.Path());
  EXPECT_EQ(bare.Status, 2);
  EXPECT_NE(bare.Err.find("vantrel --check CONFIG"), std::string::npos) << bare.Err;
  EXPECT_EQ(Tree(folder.Path()), before);
}

// A DOOR32.SYS installation: the check names the caller's line a visit will
// use, with the door entry's switches, and faults a file that gives none.
TEST_F(CheckTest, Door32LineIsNamedAndAMissingOneIsAFault) {
  const struct {
    const char* name;
    std::string type, handle;
    std::vector<std::string> switches;
    const char* expected;
    int status;
  } cases[] = {
      {"ENiGMA without /FD", "2", "-1", {},
       "FAULT DOOR32.SYS line 2 is -1 and no /FD: no caller's line, every visit would be refused", 1},
      {"ENiGMA with /FD", "2", "-1", {"/FD"},
       "OK    caller's line: standard input and output (/FD); DOOR32.SYS line 2 is -1", 0},
      {"WWIV's socket", "0", "4", {},
       "OK    caller's line: descriptor 4 (DOOR32.SYS line 2) when the BBS hands it over as a "
       "connected socket, spoken telnet, or raw where SBBSNODE is set", 0},
      {"forced raw", "2", "12", {"/raw"},
       "OK    caller's line: descriptor 12 (DOOR32.SYS line 2) when the BBS hands it over as a "
       "connected socket, spoken raw (/RAW)", 0},
      {"WWIV's listening port", "0", "4", {"/CONNECT:2323"},
       "OK    caller's line: the host's listening socket 2323, connected at start-up (/CONNECT:), "
       "spoken raw", 0},
      {"a local caller", "0", "-1", {}, "OK    caller's line: none, DOOR32.SYS line 1 is 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = ExampleConfig();
    lines[0] = "DOOR32.SYS";
    WriteConfig(lines);
    dir.Write("DOOR32.SYS", c.type + "\n" + c.handle + "\n38400\nSome BBS\n1\nTest Caller\nTest\n20\n45\n1\n1\n");
    SetCheckedSwitches(c.switches);
    const CheckRun run = Check();
    SetCheckedSwitches({});
    EXPECT_EQ(run.Status, c.status) << run.Output;
    EXPECT_NE(run.Output.find(c.expected), std::string::npos) << run.Output;
  }
  // Before the BBS has written one: what the switches will make of it.
  fs::remove(dir / "DOOR32.SYS");
  SetCheckedSwitches({"/FD"});
  const CheckRun unread = Check();
  SetCheckedSwitches({});
  EXPECT_EQ(unread.Status, 0) << unread.Output;
  EXPECT_NE(unread.Output.find("OK    caller's line: the connected socket DOOR32.SYS line 2 will name, "
                               "spoken telnet"),
            std::string::npos)
      << unread.Output;
  EXPECT_NE(unread.Output.find("; else standard input and output (/FD)"), std::string::npos) << unread.Output;
  // From the command line, the switches after CONFIG.
  dir.Write("DOOR32.SYS", "2\n-1\n38400\nSome BBS\n1\nTest Caller\nTest\n20\n45\n1\n1\n");
  const BinaryRun bare = RunDoor({"--check", "vantrel.cfg"}, dir.Path());
  EXPECT_EQ(bare.Status, 1) << bare.Out;
  const BinaryRun fd = RunDoor({"--check", "vantrel.cfg", "/FD"}, dir.Path());
  EXPECT_EQ(fd.Status, 0) << fd.Out;
}

}  // namespace
