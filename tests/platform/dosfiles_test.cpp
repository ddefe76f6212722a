// Tests of the DOS file layer: path mapping, drives, text lines, replacement and appends.
#include "dospath.h"
#include "textfile.h"
#include "writeback.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "doorfixture.h"
#include "machinestamp.h"
#include "runerror.h"
#include "testsupport.h"

namespace {

// A scratch tree with drive mappings and a working directory; the process's
// own working directory and drive variables come back afterwards.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    savedCwd_ = buf;
    for (char d = 'A'; d <= 'Z'; ++d) env_.Unset(DriveVar(d));
    ASSERT_NE(realpath(scratch_.Path().c_str(), buf), nullptr);
    root_ = buf;  // resolved, as the working directory always is
  }

  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
  }

  static std::string DriveVar(char d) { return std::string("VANTREL_DRIVE_") + d; }
  void MapDrive(char d, const std::string& dir) { env_.Set(DriveVar(d), dir); }
  std::string At(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void MakeFile(const std::string& rel, std::string_view bytes = "x") { scratch_.Write(rel, bytes); }
  void MakeDir(const std::string& rel) { std::filesystem::create_directories(At(rel)); }
  void Enter(const std::string& rel) { ASSERT_EQ(chdir(At(rel).c_str()), 0); }

  ScratchDir scratch_;
  ScopedEnv env_;
  std::string root_;
  std::string savedCwd_;
};

TEST_F(DosFilesTest, HostPathFindsNamesWithoutRegardToCase) {
  MakeFile("c/pcb/pcboard.sys");
  MakeFile("c/bbs/doors/vantrel1.log");
  MakeDir("d/files");
  MapDrive('C', At("c"));
  MapDrive('D', At("d"));
  Enter("c/bbs/doors");

  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"VANTREL1.LOG", At("c/bbs/doors/vantrel1.log")},
      {"C:\\PCB\\PCBOARD.SYS", At("c/pcb/pcboard.sys")},
      {"c:/Pcb/PcBoard.Sys", At("c/pcb/pcboard.sys")},
      // A leading backslash is the current drive's root.
      {"\\PCB\\PCBOARD.SYS", At("c/pcb/pcboard.sys")},
      // The current drive's "C:NAME" is in the working directory...
      {"C:VANTREL1.LOG", At("c/bbs/doors/vantrel1.log")},
      // ...another drive's is at that drive's root.
      {"D:FILES", At("d/files")},
      {"..\\DOORS\\.\\VANTREL1.LOG", At("c/bbs/doors/vantrel1.log")},
      {"C:\\BBS\\..\\PCB\\PCBOARD.SYS", At("c/pcb/pcboard.sys")},
      // What does not exist keeps the door's spelling, below what does.
      {"NewFile.TXT", At("c/bbs/doors/NewFile.TXT")},
      {"C:\\PCB\\NEW\\Msg.3", At("c/pcb/NEW/Msg.3")},
      {"D:\\FILES\\", At("d/files")},
      // An unmapped drive is the filesystem root.
      {"E:\\", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
}

// A path that starts with "/" is the host's own, drives mapped or not; a
// leading backslash is still the current drive's root.
TEST_F(DosFilesTest, HostPathsAreNeverPutUnderADrive) {
  MakeFile("srv/bbs/node1/door.sys");
  MakeFile("c/pcb/pcboard.sys");
  MapDrive('C', At("c"));
  MapDrive('D', At("srv"));
  MakeDir("c/bbs");
  Enter("c/bbs");
  struct Case {
    std::string path;
    std::string host;
  } cases[] = {
      {At("srv/bbs/node1/DOOR.SYS"), At("srv/bbs/node1/door.sys")},
      {At("srv/bbs/../bbs/node1/door.sys"), At("srv/bbs/node1/door.sys")},
      {At("srv/bbs/node1/NEW.SYS"), At("srv/bbs/node1/NEW.SYS")},
      {"\\PCB\\PCBOARD.SYS", At("c/pcb/pcboard.sys")},
      {"C:/PCB/PCBOARD.SYS", At("c/pcb/pcboard.sys")},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.path), c.host) << c.path;
  EXPECT_TRUE(DosFileReadable(At("srv/bbs/node1/DOOR.SYS")));
}

TEST_F(DosFilesTest, ExactSpellingWinsOverOtherCases) {
  MakeFile("w/Readme", "upper");
  MakeFile("w/readme", "lower");
  Enter("w");
  EXPECT_EQ(HostPath("readme"), At("w/readme"));
  EXPECT_EQ(HostPath("Readme"), At("w/Readme"));
  // No exact match: the choice is stable (sorted order).
  EXPECT_EQ(HostPath("README"), At("w/Readme"));
}

TEST_F(DosFilesTest, CurrentDriveAndDirectory) {
  MakeDir("c/bbs/doors");
  MakeDir("other/place");

  struct Case {
    const char* name;
    std::map<char, std::string> drives;
    std::string cwd;
    char drive;
    std::string dosDir;
  } cases[] = {
      {"below a mapping", {{'C', "c"}, {'D', "other"}}, "c/bbs/doors", 'C', "bbs\\doors"},
      {"at a drive root", {{'D', "c"}}, "c", 'D', ""},
      {"longest mapping wins", {{'C', "c"}, {'F', "c/bbs"}}, "c/bbs/doors", 'F', "doors"},
      {"trailing slash in a mapping", {{'G', "c/bbs/"}}, "c/bbs/doors", 'G', "doors"},
  };
  for (const auto& c : cases) {
    for (char d = 'A'; d <= 'Z'; ++d) unsetenv(DriveVar(d).c_str());
    for (const auto& [d, rel] : c.drives) MapDrive(d, At(rel));
    Enter(c.cwd);
    EXPECT_EQ(CurrentDrive(), c.drive) << c.name;
    EXPECT_EQ(CurrentDosDirectory(), c.dosDir) << c.name;
  }

  // No mapping holds the working directory: drive C with the filesystem root.
  for (char d = 'A'; d <= 'Z'; ++d) unsetenv(DriveVar(d).c_str());
  MapDrive('D', At("c"));
  Enter("other/place");
  EXPECT_EQ(CurrentDrive(), 'C');
  std::string expected = At("other/place").substr(1);
  for (char& ch : expected) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(CurrentDosDirectory(), expected);
  EXPECT_EQ(HostPath("\\"), "/");
}

TEST_F(DosFilesTest, TextLinesEndAtLineFeed) {
  Enter("");
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"", {}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {std::string("x\0y\xff\xb3\r\nz", 8), {std::string("x\0y\xff\xb3", 5), "z"}},
      // A DOS end-of-file mark ends the file, alone on a line or after text.
      {"one\r\ntwo\r\n\x1a", {"one", "two"}},
      {"one\r\ntwo\x1a\r\nlost\r\n", {"one", "two"}},
      {"\x1a\r\nlost\r\n", {}},
      // A UTF-8 byte-order mark (Windows editors) is nothing; only at the start.
      {"\xEF\xBB\xBF" "DOOR.SYS\r\nx\r\n", {"DOOR.SYS", "x"}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB", {"\xEF\xBB"}},
      {"a\r\n\xEF\xBB\xBF" "b\r\n", {"a", "\xEF\xBB\xBF" "b"}},
  };
  for (const auto& c : cases) {
    scratch_.Write("t.txt", c.bytes);
    EXPECT_EQ(ReadTextLines("T.TXT"), c.lines) << EscapeBytes(c.bytes);
  }

  scratch_.Write("t.txt", "a\r\nb");
  TextFileReader reader("t.txt");
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_EQ(reader.ReadLine(), "b");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), std::nullopt);

  scratch_.Write("t.txt", "a\r\n\x1a");
  TextFileReader marked("t.txt");
  EXPECT_EQ(marked.ReadLine(), "a");
  EXPECT_TRUE(marked.AtEnd());
  EXPECT_EQ(marked.ReadLine(), std::nullopt);
}

// The block scanner gives exactly the reader's lines, also where lines cross
// its buffer or are longer than the whole buffer.
TEST_F(DosFilesTest, LineScannerGivesTheReadersLines) {
  Enter("");
  const std::string block(300 * 1024, 'b');
  const std::string files[] = {
      "one\r\ntwo\r\n", "one\ntwo", "", "\r\n\r\n", "a\r\r\n", "a\rb\n", "a\r",
      std::string("x\0y\xff\xb3\r\nz", 8), "one\r\ntwo\r\n\x1a", "one\r\ntwo\x1a\r\nlost\r\n",
      "\x1a\r\nlost\r\n", "two\r\x1a", std::string(262143, 'a') + "\r\nnext\r\n",
      std::string(262143, 'a') + "\rb\nc", block + "\r\n" + block + block + "\r\nend",
      std::string(100000, ' ') + "x\r\n" + block + "\x1a" + "lost",
      "\xEF\xBB\xBF" "John Doe\r\n", "\xEF\xBB\xBF", "\xEF\xBB", "a\n\xEF\xBB\xBF" "b\n",
      "\xEF\xBB\xBF" "John Doe\r\n\x1a"};
  for (const std::string& bytes : files) {
    scratch_.Write("t.txt", bytes);
    std::vector<std::string> lines;
    TextLineScanner scanner("T.TXT");
    while (std::optional<std::string_view> line = scanner.NextLine()) lines.emplace_back(*line);
    EXPECT_EQ(scanner.NextLine(), std::nullopt);
    EXPECT_EQ(lines, ReadTextLines("T.TXT")) << EscapeBytes(bytes.substr(0, 40));
  }
}

TEST_F(DosFilesTest, OpeningFailuresCarryTheirErrorNumbers) {
  MakeDir("sub");
  Enter("");
  struct Case {
    const char* dos;
    int number;
  } cases[] = {
      {"MISSING.TXT", 53},
      {"NODIR\\MISSING.TXT", 76},
      {"SUB", 75},
  };
  for (const auto& c : cases) {
    try {
      ReadTextLines(c.dos, 42);
      ADD_FAILURE() << c.dos << " opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, c.number) << c.dos;
      EXPECT_EQ(e.Line, 42) << c.dos;
    }
    EXPECT_FALSE(DosFileReadable(c.dos)) << c.dos;
  }
  EXPECT_THROW(ReadWholeFile("MISSING.TXT"), RunError);
}

TEST_F(DosFilesTest, ReplaceFileKeepsPermissionsAndTheDoorsSpelling) {
  MakeFile("vantrel1.log", "old\r\n");
  ASSERT_EQ(chmod(At("vantrel1.log").c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(At("vantrel1.log").c_str(), 65534, 65534), 0);
  }
  Enter("");

  ReplaceFile("VANTREL1.LOG", JoinCrLf({"new", "lines"}));
  EXPECT_TRUE(SameBytes("new\r\nlines\r\n", scratch_.Read("vantrel1.log")));
  struct stat st {};
  ASSERT_EQ(stat(At("vantrel1.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  ReplaceFile("NewName.Dat", "");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NewName.Dat", "vantrel1.log"}));
}

TEST_F(DosFilesTest, ReplaceFileInReadOnlyDirectoryLeavesOldFile) {
  MakeFile("ro/pcboard.sys", "old contents");
  // Not writable in place either: a writable file would be written over.
  ASSERT_EQ(chmod(At("ro/pcboard.sys").c_str(), 0444), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(At("ro").c_str(), 0555), 0);
  Enter("ro");

  // A privileged test drops to an ordinary user in a child, where the
  // directory's permissions apply.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    try {
      ReplaceFile("PCBOARD.SYS", "new contents that must not appear");
    } catch (const RunError& e) {
      _exit(e.Number);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 70);
  EXPECT_TRUE(SameBytes("old contents", scratch_.Read("ro/pcboard.sys")));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(At("ro"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A record the disk takes only part of (here: past the largest file the
// process may write) is taken back: the log keeps whole records only.
TEST_F(DosFilesTest, AppendCutShortLeavesTheFileAsItWas) {
  Enter("");
  MakeFile("ERRORS.LOG", "first record\r\n");
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20, 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    try {
      AppendToFile("ERRORS.LOG", "a second record, longer than the room left\r\n");
    } catch (const RunError& e) {
      _exit(e.Number == 61 || e.Number == 57 ? 0 : 3);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the append did not fail as a run-time error";
  EXPECT_TRUE(SameBytes("first record\r\n", scratch_.Read("ERRORS.LOG")));
}

TEST_F(DosFilesTest, ConcurrentAppendsKeepWholeRecords) {
  Enter("");
  constexpr int kWriters = 6;
  constexpr int kRecords = 150;
  // Records larger than a pipe buffer, so that a record written in pieces
  // would show up as a torn line.
  auto record = [](int writer, int n) {
    return "node" + std::to_string(writer) + " " + std::to_string(n) + " " +
           std::string(5000, static_cast<char>('a' + writer)) + "\r\n";
  };

  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        for (int n = 0; n < kRecords; ++n) AppendToFile("ERRORS.LOG", record(w, n));
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<std::string> lines = ReadTextLines("errors.log");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kRecords));
  std::vector<int> nextOf(kWriters, 0);
  for (const auto& line : lines) {
    int w = line.size() > 4 ? line[4] - '0' : -1;
    ASSERT_TRUE(w >= 0 && w < kWriters) << line.substr(0, 20);
    // Each writer's records arrive whole and in its own order.
    ASSERT_EQ(line + "\r\n", record(w, nextOf[w])) << line.substr(0, 20);
    ++nextOf[w];
  }
}

TEST_F(DosFilesTest, DeleteDosFileWorksDirectly) {
  MakeFile("Flag", "x");
  Enter("");
  EXPECT_TRUE(DeleteDosFile("FLAG"));
  EXPECT_FALSE(std::filesystem::exists(At("Flag")));
  EXPECT_FALSE(DeleteDosFile("FLAG"));
  // A name is a name: nothing in it is interpreted.
  EXPECT_FALSE(DeleteDosFile("*"));
}

}  // namespace

namespace {

// Runs `body` in a child and gives it `seconds` to end: a body that blocks is
// killed and counts as a failure. The child's exit status, or -1 when it hung.
int EndsWithin(int seconds, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) _exit(body());
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = poll(&p, 1, seconds * 1000) == 1;
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pidfd >= 0) close(pidfd);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A FIFO with no writer would hold a reading open for ever, and one with no
// reader a writing open; a device is no file either. Every way the door opens
// a file refuses them at once, as a missing file (a directory keeps 75), and
// the detail says what the name is.
TEST_F(DosFilesTest, FifosAndDevicesAreRefusedWithoutWaiting) {
  MakeDir("d");
  ASSERT_EQ(mkfifo(At("d/door.sys").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", At("d/zero.txt").c_str()), 0);
  MakeDir("d/folder.cfg");
  Enter("d");
  struct Case {
    const char* dos;
    int number;
    const char* says;
  } cases[] = {
      {"DOOR.SYS", 53, "a FIFO (named pipe), not a regular file"},
      {"ZERO.TXT", 53, "a character device, not a regular file"},
      {"FOLDER.CFG", 75, "a directory, not a regular file"},
  };
  const std::function<void(std::string_view)> opens[] = {
      [](std::string_view p) { ReadTextLines(p, 9); },
      [](std::string_view p) { ReadWholeFile(p, 9); },
      [](std::string_view p) { AppendToFile(p, "x", 9); },
      [](std::string_view p) { close(OpenDosFile(p, O_RDWR, 9)); },
  };
  for (const Case& c : cases) {
    for (std::size_t way = 0; way < std::size(opens); ++way) {
      const int result = EndsWithin(5, [&] {
        try {
          opens[way](c.dos);
        } catch (const RunError& e) {
          if (e.Line != 9 || e.Detail.find(c.says) == std::string::npos) return 200;
          return e.Number;
        }
        return 0;
      });
      EXPECT_EQ(result, c.number) << c.dos << ", way " << way << " (-1: it blocked; 200: wrong detail)";
    }
    EXPECT_FALSE(DosFileReadable(c.dos)) << c.dos;
    EXPECT_NE(DosFileProblem(c.dos).find(c.says), std::string::npos) << DosFileProblem(c.dos);
  }
}

TEST_F(DosFilesTest, TheProblemOfAFileNamesItAndTheReason) {
  MakeFile("c/node1/door.sys", "x");
  MapDrive('C', At("c"));
  Enter("c");
  EXPECT_EQ(DosFileProblem("C:\\NODE1\\DOOR.SYS"), "");
  EXPECT_EQ(DosFileProblem("C:\\NODE1\\PCBOARD.SYS"),
            "C:\\NODE1\\PCBOARD.SYS (" + At("c/node1/PCBOARD.SYS") + "): No such file or directory");
  EXPECT_EQ(DosFileProblem("C:\\NODE2\\DOOR.SYS"),
            "C:\\NODE2\\DOOR.SYS (" + At("c/NODE2/DOOR.SYS") + "): No such file or directory");
  // A drop file the door may not read is there all the same: the sysop must
  // hear that, not "not found".
  ASSERT_EQ(chmod(At("c/node1/door.sys").c_str(), 0600), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(At("c").c_str(), 0755), 0);
  ASSERT_EQ(chmod(At("c/node1").c_str(), 0755), 0);
  const std::string expected = "C:\\NODE1\\DOOR.SYS (" + At("c/node1/door.sys") + ") exists but cannot be read: ";
  const int ran = RunUnprivileged([&] {
    if (DosFileProblem("C:\\NODE1\\DOOR.SYS") != expected + std::strerror(EACCES)) throw RunError(99, 0);
  });
  if (geteuid() == 0) {
    EXPECT_EQ(ran, 0);
  }
}

// The node folder may be shared by nodes on several machines or containers:
// a temporary file names its writer's machine and namespace, and only this
// machine's writers that are gone lose theirs at once; another machine's go
// when a day old, and the sysop is told.
TEST_F(DosFilesTest, TemporaryFilesOfDeadWritersGoOnTheNextWriteBack) {
  // A writer that has ended, and one that still runs.
  std::fflush(nullptr);
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string here = MachineStamp(), elsewhere = "othernode-0123456789ab",
                    digitsOnly = "4711-0123456789ab";
  const std::string d = std::to_string(dead), l = std::to_string(live);
  constexpr std::time_t Day = 24 * 60 * 60;
  struct Case {
    std::string name;
    std::time_t age;  // seconds since it was written
    bool kept;
  };
  const Case cases[] = {
      {".DOOR.SYS.new-" + here + "-" + d + "-0", 0, false},
      {".DOOR.SYS.new-" + here + "-" + d + "-1", 0, false},
      {".DOOR.SYS.new-" + here + "-" + l + "-0", 2 * Day, true},
      // Another machine's writer of the same number, dead or alive here:
      // nothing can be told of it from here but the file's age.
      {".DOOR.SYS.new-" + elsewhere + "-" + d + "-0", Day - 600, true},
      {".DOOR.SYS.new-" + elsewhere + "-" + l + "-0", Day + 600, false},
      // A machine whose host name is digits only (a container's, say).
      {".DOOR.SYS.new-" + digitsOnly + "-" + l + "-0", Day + 600, false},
      // An earlier door's name, which says no machine: judged by age alone.
      {".DOOR.SYS.new" + d + "-0", Day - 600, true},
      {".DOOR.SYS.new" + l + "-1", Day + 600, false},
      // Another file's, and names of no writer.
      {".USERS.SYS.new-" + here + "-" + d + "-0", 0, true},
      {".DOOR.SYS.newer", 2 * Day, true},
      {".DOOR.SYS.new-" + d + "-0", 2 * Day, true},
  };
  MakeFile("node/DOOR.SYS", "old\r\n");
  for (const Case& c : cases) {
    MakeFile("node/" + c.name, "half");
    const timespec times[2] = {{std::time(nullptr) - c.age, 0}, {std::time(nullptr) - c.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, At("node/" + c.name).c_str(), times, 0), 0);
  }
  std::vector<std::string> told;
  SetLeftoverReporter([&](const std::string& text) { told.push_back(text); });
  Enter("node");

  ReplaceFile("DOOR.SYS", "new\r\n");
  SetLeftoverReporter(nullptr);
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);

  EXPECT_TRUE(SameBytes("new\r\n", scratch_.Read("node/DOOR.SYS")));
  int removedForeign = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(At("node/" + c.name)), c.kept) << c.name;
    if (!c.kept && c.age > Day) ++removedForeign;
  }
  ASSERT_EQ(told.size(), static_cast<std::size_t>(removedForeign));
  for (const std::string& text : told) EXPECT_NE(text.find("another machine or container"), std::string::npos) << text;
  EXPECT_NE(told[0].find(".DOOR.SYS.new"), std::string::npos) << told[0];
  // The write-back's own temporary file was named after this machine and went.
  for (const auto& e : std::filesystem::directory_iterator(At("node"))) {
    EXPECT_EQ(e.path().filename().string().find(".DOOR.SYS.new-" + here + "-" + std::to_string(getpid())),
              std::string::npos);
  }
}

// A BBS and a door that run as different users of one group: the door's
// write-back must leave the file the BBS's, or the BBS cannot read it back.
TEST_F(DosFilesTest, WriteBackAsAnotherUserOfTheGroupKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  constexpr uid_t Bbs = 12345;
  constexpr gid_t Group = 65534;
  MakeFile("node/DOOR.SYS", "old\r\n");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chown(At("node").c_str(), Bbs, Group), 0);
  ASSERT_EQ(chmod(At("node").c_str(), 0775), 0);
  ASSERT_EQ(chown(At("node/DOOR.SYS").c_str(), Bbs, Group), 0);
  ASSERT_EQ(chmod(At("node/DOOR.SYS").c_str(), 0660), 0);
  Enter("node");

  EXPECT_EQ(RunUnprivileged([] { ReplaceFile("DOOR.SYS", "new\r\n"); }), 0);
  struct stat st {};
  ASSERT_EQ(stat(At("node/DOOR.SYS").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Bbs);
  EXPECT_EQ(st.st_gid, Group);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_TRUE(SameBytes("new\r\n", scratch_.Read("node/DOOR.SYS")));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(At("node"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(DosFilesTest, AWritableFileInAnUnwritableFolderIsWrittenInPlace) {
  MakeFile("node/DOOR.SYS", std::string(300, 'o'));
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(At("node/DOOR.SYS").c_str(), 0666), 0);
  ASSERT_EQ(chmod(At("node").c_str(), 0555), 0);
  Enter("node");
  struct stat before {};
  ASSERT_EQ(stat(At("node/DOOR.SYS").c_str(), &before), 0);

  const int result = RunUnprivileged([] { ReplaceFile("DOOR.SYS", "shorter\r\n"); });
  ASSERT_EQ(chmod(At("node").c_str(), 0755), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(SameBytes("shorter\r\n", scratch_.Read("node/DOOR.SYS")));
  struct stat after {};
  ASSERT_EQ(stat(At("node/DOOR.SYS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written over
  EXPECT_EQ(after.st_mode & 07777, 0666u);
}

namespace {

// A filesystem that cannot reserve space ahead (some network and FUSE
// filesystems answer fallocate so).
int CannotReserve(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// Runs `body` in a child, after `prepare` (false: the case cannot be made
// here): 77 when prepared nothing, as RunInChild tells otherwise.
int InChild(const std::function<bool()>& prepare, const std::function<void()>& body) {
  return RunInChild(prepare, body, 77);
}

// No file may grow past `bytes`: a full disk as far as the writer can tell.
bool LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

// The file is written over in place (its folder may not be written), on a
// filesystem without fallocate, and the disk is full: the old drop file stays
// whole, and the write-back fails.
TEST_F(DosFilesTest, InPlaceWriteWithoutReservableSpaceLeavesTheOldFileWholeOnAFullDisk) {
  const std::string old(300, 'o');
  const std::string fresh(9000, 'n');
  SetSpaceReserverForTest(CannotReserve);

  // No file may grow: the new bytes beyond the old end find no room.
  MakeFile("node/DOOR.SYS", old);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(At("node/DOOR.SYS").c_str(), 0666), 0);
  ASSERT_EQ(chmod(At("node").c_str(), 0555), 0);
  Enter("node");
  const int limited = RunUnprivileged([&] {
    if (!LimitFileSize(1024)) throw std::runtime_error("no limit");
    ReplaceFile("DOOR.SYS", fresh);
  });
  ASSERT_EQ(chmod(At("node").c_str(), 0755), 0);
  EXPECT_GT(limited, 0) << "the write-back must fail";
  EXPECT_NE(limited, 254);
  EXPECT_TRUE(SameBytes(old, scratch_.Read("node/DOOR.SYS")));

  // A filesystem that is really full (a small one of its own, which only a
  // privileged test can mount): checked inside the child, where it exists.
  const std::string mount = At("full");
  MakeDir("full");
  const int full = InChild(
      [&] {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return false;
        const std::string node = mount + "/node";
        if (mkdir(node.c_str(), 0555) != 0) return false;
        const int fd = open((node + "/DOOR.SYS").c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0 || !WriteAll(fd, old) || fchmod(fd, 0666) != 0 || close(fd) != 0) return false;
        const int filler = open((mount + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        return chdir(node.c_str()) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
      },
      [&] {
        try {
          ReplaceFile("DOOR.SYS", fresh);
        } catch (const RunError& e) {
          if (ReadWholeFile("DOOR.SYS") != old) throw RunError(200, 0);
          throw;
        }
        throw RunError(201, 0);
      });
  SetSpaceReserverForTest(nullptr);
  if (full == 77) GTEST_SKIP() << "no small filesystem of its own can be mounted here";
  EXPECT_EQ(full, 61) << "200: the old file was torn; 201: the write-back reported success";
}

// A host path in the configuration is upper-cased before it is looked up; the
// detail of a failure names the file that was really used.
TEST_F(DosFilesTest, DetailsNameTheHostPathReallyUsed) {
  MakeFile("aud/node1/door.sys", "old\r\n");
  MakeFile("aud/node1/users.log", "");
  MakeDir("aud/node1/pcboard.sys");
  std::string upper = At("aud/node1");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, At("aud/node1"));
  struct Case {
    const char* what;
    std::string path;  // as the door spells it
    std::string real;  // the file it reaches
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"a write-back on a full disk", upper + "/DOOR.SYS", At("aud/node1/door.sys"),
       [](const std::string& p) { ReplaceFile(p, std::string(8000, 'n')); }},
      {"an append on a full disk", upper + "/USERS.LOG", At("aud/node1/users.log"),
       [](const std::string& p) { AppendToFile(p, std::string(8000, 'n')); }},
      {"a write-back onto a folder", upper + "/PCBOARD.SYS", At("aud/node1/pcboard.sys"),
       [](const std::string& p) { ReplaceFile(p, "x"); }},
  };
  for (const Case& c : cases) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int status = InChild([] { return LimitFileSize(4096); },
                               [&] {
                                 try {
                                   c.run(c.path);
                                 } catch (const RunError& e) {
                                   WriteAll(pipeFds[1], e.Detail);
                                   throw;
                                 }
                               });
    close(pipeFds[1]);
    std::string detail;
    char buf[512];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) detail.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    EXPECT_GT(status, 0) << c.what;
    EXPECT_EQ(detail.rfind(c.real + ":", 0), 0u) << c.what << ": " << detail;
    EXPECT_EQ(detail.find(upper), std::string::npos) << c.what << ": " << detail;
  }
}
