// Tests of the DOS file layer: path mapping, drives, text lines, replacement and appends.
#include "dosfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "doorfixture.h"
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
      std::string(100000, ' ') + "x\r\n" + block + "\x1a" + "lost"};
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
