// Screen-file display: whole files to the caller, the abort keys of both sides,
// the missing file, the local rendering and a file that cannot be read.
#include "showfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "callerrecord.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "errors.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "callerwatch.h"
#include "utf8.h"

namespace {

// Counts the chunks sent and lets a test act (press a key) after each one.
class ChunkLink : public FakeLink {
 public:
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    ++sends;
    if (afterSend) afterSend(sends);
  }
  int sends = 0;
  std::function<void(int)> afterSend;
};

// Bytes 0-255 over and over, with a period that is not a multiple of the
// chunk size, so a lost, repeated or misplaced chunk shows.
std::string FixtureBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class ShowFileTest : public DoorTestWith<ChunkLink> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    AnsiColourCaller();
    OpenLink();
  }
};

// ---- Whole files --------------------------------------------------------

class ShowFileSizeTest : public ShowFileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ShowFileSizeTest, DeliversEveryByteInChunksOf256) {
  const size_t size = GetParam();
  const std::string bytes = Pattern(size);
  dir.Write("welcome.ans", bytes);

  ShowFile("welcome.ans", 0, 1);

  EXPECT_TRUE(SameBytes(bytes, link.sent));
  EXPECT_EQ(link.sends, static_cast<int>((size + 255) / 256));
  EXPECT_EQ(LocalScreen().WindowTop(), 1);
  EXPECT_EQ(LocalScreen().WindowBottom(), 23);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShowFileSizeTest,
                         ::testing::Values(0, 1, 255, 256, 257, 512, 100000));

TEST_F(ShowFileTest, NameIsTrimmedAndFoundWhateverItsCase) {
  dir.Write("welcome.ans", "hello");
  ShowFile("  WELCOME.ANS  ", 0, 1);
  EXPECT_EQ(link.sent, "hello");
}

// ---- Stopping -----------------------------------------------------------

// The caller's bytes are read one before each chunk: Q, X or a blank (either
// case) stop before the next chunk, anything else is swallowed.
struct CallerKeys {
  const char* name;
  const char* typed;    // waiting when the display starts
  size_t sent;          // of a 1000-byte file (3 whole chunks and 232 bytes)
  const char* leftOver;  // what the display did not read
};

void PrintTo(const CallerKeys& c, std::ostream* os) { *os << c.name; }

class ShowFileCallerKeyTest : public ShowFileTest,
                              public ::testing::WithParamInterface<CallerKeys> {};

TEST_P(ShowFileCallerKeyTest, StopsOrSwallows) {
  const CallerKeys& c = GetParam();
  const std::string bytes = Pattern(1000);
  dir.Write("welcome.ans", bytes);
  link.incoming = c.typed;

  ShowFile("welcome.ans", 0, 1);

  EXPECT_TRUE(SameBytes(bytes.substr(0, c.sent), link.sent));
  EXPECT_EQ(link.incoming, c.leftOver);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShowFileCallerKeyTest,
    ::testing::Values(CallerKeys{"None", "", 1000, ""},
                      CallerKeys{"LowerQ", "q", 0, ""},
                      CallerKeys{"UpperQ", "Q", 0, ""},
                      CallerKeys{"LowerX", "x", 0, ""},
                      CallerKeys{"UpperX", "X", 0, ""},
                      CallerKeys{"Blank", " ", 0, ""},
                      CallerKeys{"QAfterOneChunk", "aq", 256, ""},
                      CallerKeys{"XAfterTwoChunks", "a\rX", 512, ""},
                      CallerKeys{"OthersOnePerChunk", "abcdef", 1000, "ef"},
                      CallerKeys{"EscapeAndEnter", "\x1b\r", 1000, ""},
                      CallerKeys{"QAfterTheLastChunk", "abcdq", 1000, "q"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShowFileTest, CallerKeyDuringTheDisplayStopsAfterTheCurrentChunk) {
  const std::string bytes = Pattern(1000);
  dir.Write("welcome.ans", bytes);
  link.afterSend = [this](int sends) {
    if (sends == 2) link.incoming += "q";
  };
  ShowFile("welcome.ans", 0, 1);
  EXPECT_EQ(link.sent.size(), 512u);
}

struct LocalKey {
  const char* name;
  int code;
};

void PrintTo(const LocalKey& k, std::ostream* os) { *os << k.name; }

class ShowFileLocalKeyTest : public ShowFileTest,
                             public ::testing::WithParamInterface<LocalKey> {};

TEST_P(ShowFileLocalKeyTest, AnyLocalKeyStops) {
  const std::string bytes = Pattern(1000);
  dir.Write("welcome.ans", bytes);
  link.afterSend = [this](int sends) {
    if (sends == 1) console.PushKey(GetParam().code);
  };

  ShowFile("welcome.ans", 0, 1);

  EXPECT_EQ(link.sent.size(), 256u);
  EXPECT_TRUE(console.keys.empty());  // the key was taken
}

INSTANTIATE_TEST_SUITE_P(Keys, ShowFileLocalKeyTest,
                         ::testing::Values(LocalKey{"Letter", 'a'}, LocalKey{"Enter", 13},
                                           LocalKey{"Escape", 27}, LocalKey{"F1", 15104},
                                           LocalKey{"Up", 18432}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Local and remote sides ----------------------------------------------

TEST_F(ShowFileTest, WithTheLocalDisplayOffTheCallerStillGetsTheFile) {
  CallerInfo.LocalDisplay = 0;
  dir.Write("welcome.ans", "\x1b[2JHello there");

  ShowFile("welcome.ans", 0, 1);

  EXPECT_EQ(link.sent, "\x1b[2JHello there");
  // The console stays dark, but the local screen keeps the caller's, so that
  // a chat or a shell can give it back.
  EXPECT_TRUE(TheConsole().Dark());
  EXPECT_TRUE(LocalScreen().RowText(1).starts_with("Hello there"));
  for (int r = 2; r <= ScreenModel::Rows; ++r) {
    EXPECT_EQ(LocalScreen().RowText(r), std::string(ScreenModel::Cols, ' ')) << "row " << r;
  }
}

TEST_F(ShowFileTest, LocalVisitShowsLocallyAndNeitherSendsNorReadsTheLink) {
  CallerInfo.LocalMode = 1;
  link.incoming = "q";
  dir.Write("welcome.ans", "Hello there");

  ShowFile("welcome.ans", 0, 1);

  EXPECT_EQ(link.sent, "");
  EXPECT_EQ(link.incoming, "q");
  EXPECT_EQ(LocalScreen().RowText(1).substr(0, 11), "Hello there");
}

TEST_F(ShowFileTest, CallerWhoHangsUpGetsNoMoreButTheSysopSeesTheWholeFile) {
  std::string text;
  for (int n = 1; n <= 40; ++n) text += (n > 1 ? "\r\nline " : "line ") + std::to_string(n);
  dir.Write("welcome.ans", text);
  ArmCarrierWatch();
  link.afterSend = [this](int sends) {
    if (sends == 1) link.carrier = false;
  };

  ShowFile("welcome.ans", 0, 1);

  EXPECT_EQ(link.sent, text.substr(0, 256));
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_EQ(LocalScreen().RowText(25).substr(0, 8), "line 40 ");
}

// The local screen shows what the caller's terminal shows, whatever chunk
// boundaries fall inside the escape sequences.
class ShowFileArtTest : public ShowFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShowFileArtTest, LocalScreenMatchesTheCallersTerminal) {
  const std::string art =
      FixtureBytes(std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/ansi/" + GetParam());
  ASSERT_GT(art.size(), 256u);
  dir.Write("welcome.ans", art);

  ShowFile("welcome.ans", 0, 1);

  ASSERT_TRUE(SameBytes(art, link.sent));
  EXPECT_TRUE(CallerSees(LocalScreen(), link.sent));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ShowFileArtTest,
                         ::testing::Values("box.ans", "blocks.ans", "scroll.ans"));

TEST_F(ShowFileTest, AnsiArtRendersInCellsAndMayUseTheStatusRows) {
  std::string art = "\x1b[2J\x1b[1;31mRED\x1b[0m\x1b[5;10H\x1b[44;33mX";
  // 25 lines from the top: the last two land on the status-line rows, and
  // nothing scrolls while the whole screen is the window.
  art += "\x1b[H";
  for (int n = 1; n <= 25; ++n) {
    art += "\x1b[" + std::to_string(n) + ";70HL" + std::to_string(n);
    if (n < 25) art += "\r\n";
  }
  dir.Write("welcome.ans", art);

  ShowFile("welcome.ans", 0, 1);

  ScreenModel& s = LocalScreen();
  EXPECT_EQ(s.Read(1, 1), (Cell{'R', 0x0C}));
  EXPECT_EQ(s.Read(1, 3), (Cell{'D', 0x0C}));
  EXPECT_EQ(s.Read(5, 10), (Cell{'X', 0x16}));
  EXPECT_EQ(s.RowText(1).substr(69, 2), "L1");
  EXPECT_EQ(s.RowText(24).substr(69, 3), "L24");
  EXPECT_EQ(s.RowText(25).substr(69, 3), "L25");
  EXPECT_EQ(s.WindowBottom(), 23);
}

// ---- Over a real connection ----------------------------------------------

// Numbered lines in changing colours, some longer than a row.
std::string ColouredLines(std::size_t size) {
  std::string art;
  for (int n = 0; art.size() < size; ++n) {
    art += "\x1b[" + std::to_string(31 + n % 7) + "mline " + std::to_string(n) + " " +
           std::string(static_cast<std::size_t>(n % 90), static_cast<char>('a' + n % 26)) + "\r\n";
  }
  return art;
}

// The door's end of a socket pair as its link; the caller's end is `caller`.
class ShowFileLineTest : public ShowFileTest {
 protected:
  void SetUp() override {
    ShowFileTest::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_ = fds[0];
    caller = fds[1];
    real_ = MakeSystemLink(door_, door_);
    SetLink(real_.get());
    int inOut = 0;
    real_->Open(1, inOut, 0, 0, 0, 3, 1);
  }
  void TearDown() override {
    SetLink(&link);
    real_.reset();
    close(door_);
    close(caller);
    ShowFileTest::TearDown();
  }

  // Everything the caller's end receives until `size` bytes came or the
  // line stays quiet for `quietMs`.
  std::string Receive(std::size_t size, int quietMs = 1000) {
    std::string got;
    char buf[65536];
    while (got.size() < size) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      const ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Shows `welcome.ans` while nobody reads the line, so that it fills; a key
  // (`key` written to `keys`) comes 100 ms in. Whether the display returned
  // within 3 seconds of the key, and what the caller received meanwhile.
  struct Stopped {
    bool inTime = false;
    std::string received;
  };
  Stopped ShowUntilAKeyOnAFullLine(int keys, char key, std::size_t fileSize) {
    std::atomic<bool> returned{false};
    Stopped stopped;
    std::thread pressing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(write(keys, &key, 1), 1);
      // A display that misses the key never returns while nobody reads.
      for (int n = 0; n < 300 && !returned; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stopped.inTime = returned.load();
      stopped.received = Receive(fileSize, 200);
    });
    ShowFile("welcome.ans", 0, 1);
    returned = true;
    pressing.join();
    return stopped;
  }

  int caller = -1;

 private:
  int door_ = -1;
  std::unique_ptr<SerialLink> real_;
};

// A long file in parts as big as the line takes: every byte arrives in order
// and the sysop's screen ends as the caller's does.
TEST_F(ShowFileLineTest, EveryByteArrivesAndTheLocalScreenIsTheCallers) {
  const std::string art = ColouredLines(600000);
  dir.Write("welcome.ans", art);
  std::string received;
  std::thread reader([&] { received = Receive(art.size()); });

  ShowFile("welcome.ans", 0, 1);
  reader.join();

  ASSERT_TRUE(SameBytes(art, received));
  EXPECT_TRUE(CallerSees(LocalScreen(), received));
}

// A caller on a line that takes nothing more (a slow modem, its buffers
// full) still stops the display at once, and the sysop's screen shows just
// what went out.
TEST_F(ShowFileLineTest, CallerKeyStopsTheDisplayWhileTheLineIsFull) {
  const std::string text = ColouredLines(4 * 1024 * 1024);
  dir.Write("welcome.ans", text);

  const Stopped stopped = ShowUntilAKeyOnAFullLine(caller, 'q', text.size());

  EXPECT_TRUE(stopped.inTime) << "the display went on after the key";
  EXPECT_LT(stopped.received.size(), text.size());
  EXPECT_TRUE(SameBytes(text.substr(0, stopped.received.size()), stopped.received));
  EXPECT_TRUE(CallerSees(LocalScreen(), stopped.received));
}

// A caller whose terminal takes UTF-8 gets each byte translated, and a stop
// on a full line falls between two chunks, never inside a character.
TEST_F(ShowFileLineTest, TranslatedCallerGetsWholeChunksUpToTheStop) {
  std::string text;
  while (text.size() < 4 * 1024 * 1024) text += std::string(79, '\xb3') + "\r\n";
  dir.Write("welcome.ans", text);
  TheLink().SetUtf8Output(true);
  std::string received;
  std::thread callerSide([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(caller, "q", 1), 1);
    received = Receive(Cp437ToUtf8(text).size(), 500);
  });

  ShowFile("welcome.ans", 0, 1);
  callerSide.join();

  // The part of the file that went: each line is 79 three-byte characters
  // and CR LF on the wire.
  std::size_t lines = received.size() / (79 * 3 + 2), rest = received.size() % (79 * 3 + 2);
  std::size_t shown = lines * 81 + (rest <= 79 * 3 ? rest / 3 : 79 + (rest - 79 * 3));
  ASSERT_LT(shown, text.size());
  EXPECT_EQ(shown % 256, 0u) << shown;
  EXPECT_TRUE(SameBytes(Cp437ToUtf8(text.substr(0, shown)), received));
}

// A sysop's keyboard behind a descriptor, as a real terminal is: a byte
// written to `keys` is a key.
class PipeConsole : public FakeConsole {
 public:
  PipeConsole() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeConsole() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int PollFd() const override { return fds_[0]; }
  int ReadKey() override {
    pollfd p{fds_[0], POLLIN, 0};
    char key = 0;
    if (poll(&p, 1, 0) == 1 && read(fds_[0], &key, 1) == 1) return key;
    return 0;
  }
  int Keys() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(ShowFileLineTest, LocalKeyStopsTheDisplayWhileTheLineIsFull) {
  const std::string text = ColouredLines(4 * 1024 * 1024);
  dir.Write("welcome.ans", text);
  PipeConsole keyboard;
  SetConsole(&keyboard);

  const Stopped stopped = ShowUntilAKeyOnAFullLine(keyboard.Keys(), 'a', text.size());
  SetConsole(&console);

  EXPECT_TRUE(stopped.inTime) << "the display went on after the key";
  EXPECT_LT(stopped.received.size(), text.size());
  EXPECT_TRUE(CallerSees(LocalScreen(), stopped.received));
}

// ---- Missing and unreadable files ----------------------------------------

struct Missing {
  const char* name;
  int ansi;
  const char* expected;
};

void PrintTo(const Missing& m, std::ostream* os) { *os << m.name; }

class ShowFileMissingTest : public ShowFileTest,
                            public ::testing::WithParamInterface<Missing> {};

TEST_P(ShowFileMissingTest, SaysFileNotFoundAndWaitsTwoSeconds) {
  const Missing& c = GetParam();
  CallerInfo.AnsiEnabled = static_cast<std::int16_t>(c.ansi);
  Terminal.CursorRow = 5;
  Terminal.CursorCol = 12;
  const std::int64_t start = clock.SteadyMs();

  ShowFile("nothere.ans", 0, 1);

  EXPECT_TRUE(SameBytes(c.expected, link.sent));
  EXPECT_GE(clock.SteadyMs() - start, 1977);
  EXPECT_LT(clock.SteadyMs() - start, 2100);
  EXPECT_EQ(Terminal.CursorRow, 7);
  EXPECT_EQ(Terminal.CursorCol, 1);
  EXPECT_NE(LocalScreen().RowText(6).find("File not found!"), std::string::npos);
  EXPECT_EQ(LocalScreen().BellCount(), 0);  // the bell is the caller's only
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ShowFileMissingTest,
    ::testing::Values(
        Missing{"Ansi", -1, "\r\n\x1b[6;32f\x1b[1;31;40mFile not found!\x1b[0m\a\r\n"},
        Missing{"Plain", 0, "\r\nFile not found!\a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShowFileTest, DirectoryOfThatNameIsNotFound) {
  ASSERT_EQ(mkdir((dir / "welcome.ans").c_str(), 0755), 0);
  ShowFile("welcome.ans", 0, 1);
  EXPECT_NE(link.sent.find("File not found!"), std::string::npos);
}

// A pipe opens like a file but has no length: the framework error path ends
// the door with a device error in the error log.
// A FIFO with no writer would hold the display for ever: it is no file to
// show, so the caller gets the missing file's notice, the sysop a note of
// what the name is, and the visit goes on.
TEST_F(ShowFileTest, AFifoIsShownAsAMissingFileWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir / "welcome.ans").c_str(), 0644), 0);

  ShowFile("welcome.ans", 0, 1);

  EXPECT_NE(link.sent.find("File not found!"), std::string::npos) << EscapeBytes(link.sent);
  EXPECT_NE(dir.Read("TRELIS.ERR").find("welcome.ans): a FIFO (named pipe), not a regular file\r\n"),
            std::string::npos)
      << dir.Read("TRELIS.ERR");
  EXPECT_EQ(LocalScreen().WindowBottom(), 23);
}

}  // namespace
