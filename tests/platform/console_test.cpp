// The sysop console: keys and repaints through a pseudo-terminal, terminal restore, console choice.
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "doorfixture.h"
#include "keycodes.h"
#include "screenmodel.h"
#include "testsupport.h"

namespace {

// Compares field by field, since a raw byte compare would also take in padding. The line speeds
// are left out.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// A steady clock, so a change of the system time can neither stretch nor cut short the deadlines
// built on it.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A pseudo-terminal the console runs on (the slave side); the test plays the
// terminal on the master side.
class Pty {
 public:
  Pty(int rows = 25, int cols = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
    // Saved before a console touches the slave; the restore tests compare against this copy.
    tcgetattr(slave, &original);
    char* name = ttyname(slave);
    path = name ? name : "";
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  termios Mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  void Type(std::string_view bytes) const {
    // A failed ASSERT leaves only Type, not the calling test, which then runs on without its keys.
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the console wrote so far: a marker is written behind it on the same
  // terminal, so everything before the marker has arrived once it is read.
  std::string Collect() const {
    // Plain text without a newline, so the terminal's output processing passes it unchanged in any
    // mode. It must not occur in what a console draws.
    static constexpr std::string_view kMarker = "@@collected@@";
    EXPECT_EQ(write(slave, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
    std::string got;
    // Five seconds bound the whole wait. The search runs over everything gathered, because one
    // read may end in the middle of the marker.
    std::int64_t deadline = NowMs() + 5000;
    while (got.find(kMarker) == std::string::npos && NowMs() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t at = got.find(kMarker);
    EXPECT_NE(at, std::string::npos) << "console output did not arrive";
    // Output is consumed and the marker cut off, so the next call returns only what was written
    // since. After a timeout the partial output is returned for the failure messages.
    return at == std::string::npos ? got : got.substr(0, at);
  }

  int master = -1, slave = -1;
  termios original{};
  std::string path;
};

// libvterm in UTF-8 mode: the terminal the sysop looks at.
class Viewer {
 public:
  Viewer(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm takes a plain C function pointer, so the lambda captures nothing and gets the
    // object through the user pointer. That pointer is this, so a Viewer must stay at its address
    // while it is in use.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Viewer*>(user)->cursorVisible_ = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    // Done after the callbacks are set, so that the properties the reset announces reach
    // cursorVisible_ too.
    vterm_screen_reset(screen_, 1);
  }
  ~Viewer() { vterm_free(vt_); }
  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell At(int row, int col) const {
    VTermScreenCell cell{};
    // The model counts rows and columns from 1, libvterm from 0.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  int CursorRow() const { return Cursor().row + 1; }
  int CursorCol() const { return Cursor().col + 1; }
  bool CursorVisible() const { return cursorVisible_; }

  // Compares every visible cell with the model: glyph, colours and blink.
  ::testing::AssertionResult Shows(const ScreenModel& m) const {
    // A viewer smaller than the model checks just the top left part that fits, which the resize
    // test relies on.
    for (int r = 1; r <= std::min(rows_, ScreenModel::Rows); ++r) {
      for (int c = 1; c <= std::min(cols_, ScreenModel::Cols); ++c) {
        Cell want = m.Read(r, c);
        VTermScreenCell got = At(r, c);
        char32_t wantChar = Cp437ToUnicode(want.Char);
        if (wantChar < 0x20) wantChar = U' ';
        // libvterm keeps 0 in a cell that was never written; it counts as a space, as a control
        // code from the model does above.
        char32_t gotChar = got.chars[0] ? got.chars[0] : U' ';
        int wantAttr = want.Attr;
        // Rebuilds the PC attribute byte: foreground in the low four bits, background above it,
        // blink in bit 7. Yellow on blue is ANSI 11 on 4, which gives 8 + 6 = 14 and 1, so 14 | 1
        // << 4 = 0x1E.
        int gotAttr = PcColour(got.fg) | PcColour(got.bg) << 4 | (got.attrs.blink ? 0x80 : 0);
        if (gotChar != wantChar || gotAttr != wantAttr) {
          return ::testing::AssertionFailure()
                 << "row " << r << " col " << c << ": want U+" << std::hex
                 << static_cast<unsigned>(wantChar) << " attr " << wantAttr << ", got U+"
                 << static_cast<unsigned>(gotChar) << " attr " << gotAttr;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  // ANSI colour index back to the PC's (red and blue, yellow and cyan swap).
  static int PcColour(const VTermColor& colour) {
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // A colour given as RGB makes the combined attribute negative, so it can match no attribute
    // byte and Shows fails.
    if (!VTERM_COLOR_IS_INDEXED(&colour)) return -1000;
    int index = colour.indexed.idx;
    return index < 8 ? kPc[index] : 8 + kPc[index - 8];
  }

  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
};

// Reads keys until `count` came or two seconds passed, waiting in poll.
std::vector<int> ReadKeys(SysopConsole& console, std::size_t count) {
  std::vector<int> keys;
  // On a timeout the keys so far are returned, so a missing key shows up as a failed comparison
  // and not as a hang.
  std::int64_t deadline = NowMs() + 2000;
  while (keys.size() < count && NowMs() < deadline) {
    if (int key = console.ReadKey()) {
      keys.push_back(key);
      continue;
    }
    int wait = console.KeyWaitMs();
    pollfd p{console.PollFd(), POLLIN, 0};
    // A negative wait means no key is pending on a timer, so poll just looks again after 200 ms.
    // Otherwise one millisecond more than asked lets the console's delay run out before the next
    // ReadKey.
    poll(&p, 1, wait < 0 ? 200 : wait + 1);
  }
  return keys;
}

// A screen with the things a door draws: a box in code page 437 line glyphs,
// bright and dark colours, blinking text.
ScreenModel SampleScreen() {
  ScreenModel m;
  m.PutText(2, 3, "\xC9\xCD\xCD\xCD\xBB", 0x1E);  // yellow on blue
  m.PutText(3, 3, "\xBA", 0x1E);
  m.PutText(3, 4, "Hi!", 0x4F);  // white on red
  m.PutText(3, 7, "\xBA", 0x1E);
  m.PutText(4, 3, "\xC8\xCD\xCD\xCD\xBC", 0x1E);
  m.PutText(6, 1, "Blinking \x01\x02\x03", 0x8A);
  // Fills the last row to its last column, where a terminal that wraps would scroll the picture.
  m.PutText(25, 1, std::string(80, '\xB0'), 0x70);
  m.PutText(24, 70, "\x7F\x9B\xE1\xF6", 0x06);
  m.SetCursor(5, 10);
  m.SetCursorVisible(true);
  return m;
}

TEST(TerminalConsole, KeysTypedOnTheTerminalArePcCodes) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  EXPECT_TRUE(console.Attached());
  EXPECT_EQ(console.PollFd(), pty.slave);
  EXPECT_EQ(console.DevicePath(), pty.path);
  // In order: cursor up, F3 in its SS3 form, F5 as the Linux console sends it, F10, Escape plus x
  // for Alt-X, then q. CR LF must give a single Enter, and the three UTF-8 bytes of U+2550 a
  // single code page 437 key, 0xCD.
  pty.Type("\x1b[A\x1bOR\x1b[[E\x1b[21~\x1bxq\r\n\x7f\xe2\x95\x90");
  EXPECT_EQ(ReadKeys(console, 9),
            (std::vector<int>{Key::Up, Key::F3, Key::F5, Key::F10, Key::AltX, 'q', Key::Enter,
                              Key::Backspace, 0xCD}));
  EXPECT_EQ(console.ReadKey(), 0);
}

TEST(TerminalConsole, LoneEscapeComesAfterTheDelay) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  pty.Type("\x1b");
  std::optional<int> wait;
  std::int64_t deadline = NowMs() + 2000;
  while (!wait && NowMs() < deadline) {
    // An Escape byte may be the start of a longer sequence, so it is held back: ReadKey gives 0
    // while KeyWaitMs turns positive.
    EXPECT_EQ(console.ReadKey(), 0);
    if (console.KeyWaitMs() > 0) wait = console.KeyWaitMs();
    else {
      pollfd p{console.PollFd(), POLLIN, 0};
      poll(&p, 1, 100);
    }
  }
  ASSERT_TRUE(wait) << "the Escape was never seen";
  EXPECT_LE(*wait, 50);
  EXPECT_EQ(ReadKeys(console, 1), std::vector<int>{Key::Escape});
}

TEST(TerminalConsole, PresentShowsTheModel) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  ScreenModel m = SampleScreen();
  console.Present(m);
  std::string out = pty.Collect();
  // The switch to the alternate screen, which keeps the sysop's own screen for later.
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos) << EscapeBytes(out);
  Viewer v;
  v.Feed(out);
  EXPECT_TRUE(v.Shows(m));
  EXPECT_EQ(v.At(2, 3).chars[0], U'\u2554');  // the top left corner, drawn double
  EXPECT_EQ(v.CursorRow(), 5);
  EXPECT_EQ(v.CursorCol(), 10);
  EXPECT_TRUE(v.CursorVisible());

  // Only a changed row is sent again; nothing at all when nothing changed.
  m.PutText(12, 20, "changed", 0x0C);
  m.SetCursor(12, 27);
  console.Present(m);
  out = pty.Collect();
  EXPECT_NE(out.find("\x1b[12;1H"), std::string::npos) << EscapeBytes(out);
  EXPECT_EQ(out.find("\x1b[2;1H"), std::string::npos) << EscapeBytes(out);
  // A full repaint sends at least 2000 characters for 25 rows of 80, so this bound rules one out.
  EXPECT_LT(out.size(), 400u) << EscapeBytes(out);
  // The same viewer goes on from the first picture, so the partial update must complete it
  // correctly.
  v.Feed(out);
  EXPECT_TRUE(v.Shows(m));
  EXPECT_EQ(v.CursorCol(), 27);

  console.Present(m);
  EXPECT_EQ(pty.Collect(), "");

  m.SetCursorVisible(false);
  console.Present(m);
  v.Feed(pty.Collect());
  EXPECT_FALSE(v.CursorVisible());
}

TEST(TerminalConsole, SmallerTerminalShowsWhatFits) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  ScreenModel m = SampleScreen();
  console.Present(m);
  // Drops the first picture, so that the checks below see only what follows the resize.
  pty.Collect();

  winsize ws{};
  ws.ws_row = 10;
  ws.ws_col = 40;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);  // the pty is not our controlling terminal, so say it ourselves
  m.SetCursor(20, 5);
  console.Present(m);
  std::string out = pty.Collect();
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "no full repaint after the resize";
  EXPECT_NE(out.find("\x1b[10;1H"), std::string::npos);
  // A terminal clamps a row beyond its last one, so drawing row 11 would overwrite row 10.
  EXPECT_EQ(out.find("\x1b[11;1H"), std::string::npos) << EscapeBytes(out);
  Viewer v(10, 40);
  v.Feed(out);
  EXPECT_TRUE(v.Shows(m));
  EXPECT_FALSE(v.CursorVisible());  // the cursor is off the visible part
}

TEST(TerminalConsole, PutsTheTerminalBack) {
  Pty pty;
  {
    TerminalConsole console(pty.slave, pty.path, false);
    EXPECT_FALSE(SameTermios(pty.Mode(), pty.original));
    // Without canonical mode off, keys would arrive only after Enter.
    EXPECT_EQ(pty.Mode().c_lflag & ICANON, 0u);
    console.Present(SampleScreen());
  }
  EXPECT_TRUE(SameTermios(pty.Mode(), pty.original));
  std::string out = pty.Collect();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << EscapeBytes(out);

  TerminalConsole console(pty.slave, pty.path, false);
  // Restores a console that still exists; from here it must stay passive until it is destroyed.
  RestoreTerminals();
  EXPECT_TRUE(SameTermios(pty.Mode(), pty.original));
  pty.Collect();
  console.Present(SampleScreen());  // the terminal is the sysop's again: nothing drawn
  EXPECT_EQ(pty.Collect(), "");
  EXPECT_EQ(console.PollFd(), -1);
}

TEST(TerminalConsole, SuspendHandsTheTerminalOverAndResumeRepaints) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  ScreenModel m = SampleScreen();
  console.Present(m);
  pty.Collect();

  console.Suspend();
  EXPECT_TRUE(SameTermios(pty.Mode(), pty.original));
  EXPECT_NE(pty.Collect().find("\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(console.PollFd(), -1);  // the shell reads the keys now

  console.Resume();
  EXPECT_FALSE(SameTermios(pty.Mode(), pty.original));
  // The model has not changed, so this draws only if Resume made the console forget what it had
  // shown.
  console.Present(m);
  std::string out = pty.Collect();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  Viewer v;
  v.Feed(out);
  EXPECT_TRUE(v.Shows(m)) << "not repainted in full after the shell";
}

TEST(TerminalConsole, HangUpStopsTheConsoleWithoutSpinning) {
  Pty pty;
  TerminalConsole console(pty.slave, pty.path, false);
  // With the master gone, reads on the slave fail or report end of file at once. A console that
  // kept offering the descriptor would wake every poll immediately.
  close(pty.master);
  pty.master = open("/dev/null", O_RDONLY);  // so the fixture closes something harmless
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.PollFd(), -1);
  EXPECT_FALSE(console.Attached());
  console.Present(SampleScreen());
}

TEST(TerminalConsole, FatalSignalPutsTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
    Pty pty;
    // The signal ends the process, so it is raised in a child; the parent keeps both pty ends open
    // and inspects them afterwards.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);  // a sanitizer's report of the crash is expected noise
      TerminalConsole console(pty.slave, pty.path, false);
      console.Present(SampleScreen());
      raise(sig);
      // Reached only if the signal did not kill the child; status 0 is what the parent rejects.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(sig);
    // Only these two must end by the signal itself, since a sanitizer may turn the other two into
    // an ordinary exit.
    if (sig == SIGTERM || sig == SIGHUP) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
    }
    EXPECT_TRUE(SameTermios(pty.Mode(), pty.original)) << strsignal(sig);
    std::string out = pty.Collect();
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << strsignal(sig);
  }
}

TEST(NullConsole, HasNoKeysAndShowsNothing) {
  NullConsole console;
  EXPECT_FALSE(console.Attached());
  EXPECT_EQ(console.PollFd(), -1);
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.KeyWaitMs(), -1);
  console.Present(SampleScreen());
  console.Suspend();
  console.Resume();
  EXPECT_EQ(console.DevicePath(), "");
}

TEST(FakeConsole, GivesQueuedKeysInOrder) {
  FakeConsole fake;
  fake.PushKey(Key::F10);
  fake.PushKey('a');
  SetConsole(&fake);
  EXPECT_EQ(TheConsole().ReadKey(), Key::F10);
  EXPECT_EQ(TheConsole().ReadKey(), 'a');
  EXPECT_EQ(TheConsole().ReadKey(), 0);
  TheConsole().Present(ScreenModel());
  EXPECT_EQ(fake.presents, 1);
  // The fake lives on this test's stack, so it must be unset before the test returns.
  SetConsole(nullptr);
  EXPECT_FALSE(TheConsole().Attached());
}

TEST(OpenSysopConsole, ChoosesTheTerminal) {
  Pty pty;
  ScratchDir dir;
  dir.Write("plain.txt", "not a terminal");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    const char* name;
    // No value means the variable is unset, an empty string that it is set but empty; both fall
    // back to the own terminal.
    std::optional<std::string> variable;
    bool useOwn;
    int ownFd;
    bool attached;
    std::string device;
  };
  // A variable that names something unusable gives no console at all, even when the own terminal
  // is wanted and would do.
  const Case cases[] = {
      {"none", "none", true, pty.slave, false, ""},
      {"NONE", "NONE", true, pty.slave, false, ""},
      {"named device", pty.path, false, -1, true, pty.path},
      {"missing device", dir / "nothing", true, pty.slave, false, ""},
      {"not a terminal", dir / "plain.txt", true, pty.slave, false, ""},
      {"own terminal", std::nullopt, true, pty.slave, true, pty.path},
      {"empty means unset", "", true, pty.slave, true, pty.path},
      {"own terminal not wanted", std::nullopt, false, pty.slave, false, ""},
      {"own input is a pipe", std::nullopt, true, pipeFds[0], false, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv variable("VANTREL_CONSOLE", c.variable ? c.variable->c_str() : nullptr);
    std::unique_ptr<SysopConsole> console = OpenSysopConsole(c.useOwn, c.ownFd);
    ASSERT_NE(console, nullptr) << c.name;
    EXPECT_EQ(console->Attached(), c.attached) << c.name;
    EXPECT_EQ(console->DevicePath(), c.device) << c.name;
    // Destroyed before the modes are compared, and before the next case opens the same terminal.
    console.reset();
    EXPECT_TRUE(SameTermios(pty.Mode(), pty.original)) << c.name;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The caller's line is found behind every name it may go by: its device, a
// descriptor of the process, and /dev/tty where it is the controlling
// terminal; another terminal is not it.
TEST(TerminalIsOneOf, KnowsATerminalByEveryName) {
  Pty line, other;
  const int again = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool same;
  } cases[] = {
      {"its device", {line.path}, true},
      {"a descriptor of it", {"/proc/self/fd/" + std::to_string(again)}, true},
      {"among others", {other.path, "/dev/null", line.path}, true},
      {"another terminal", {other.path}, false},
      {"a descriptor of another", {"/proc/self/fd/" + std::to_string(other.slave)}, false},
      {"not a terminal", {"/dev/null"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalIsOneOf(line.slave, c.paths), c.same) << c.name;
  close(again);

  // /dev/tty is the terminal of the process's session.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0 || ioctl(line.slave, TIOCSCTTY, 0) != 0) _exit(2);
    const std::string tty[] = {"/dev/tty"};
    const std::string otherTty[] = {other.path};
    _exit(TerminalIsOneOf(line.slave, tty) && !TerminalIsOneOf(other.slave, tty) &&
                  !TerminalIsOneOf(line.slave, otherTty)
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "/dev/tty as the controlling terminal";
}

}  // namespace
