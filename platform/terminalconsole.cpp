// The sysop console on a real terminal, and putting terminals back at exit and on fatal signals.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "console.h"
#include "keydecoder.h"
#include "utf8.h"

namespace {

// Alternate screen (the sysop's shell screen comes back untouched) and no
// autowrap, so that the bottom right cell can be drawn without scrolling.
constexpr char kEnterBytes[] = "\x1b[?1049h\x1b[?7l";
// Colours off, cursor shown, autowrap back, main screen back.
constexpr char kLeaveBytes[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

// Every terminal the door has changed, as it was found. A signal handler reads
// this, so it is a fixed array and `changed` is the only field that moves
// while it is armed.
struct SavedTerminal {
  volatile sig_atomic_t changed = 0;
  int fd = -1;
  termios original{};
  bool inUse = false;  // slot taken (never read by the handler)
};
constexpr int kMaxTerminals = 4;
SavedTerminal savedTerminals[kMaxTerminals];

// Async-signal-safe: only write and tcsetattr.
void PutBack(SavedTerminal& t) {
  if (!t.changed) return;
  t.changed = 0;
  const char* p = kLeaveBytes;
  std::size_t left = sizeof kLeaveBytes - 1;
  while (left > 0) {
    ssize_t n = write(t.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  tcsetattr(t.fd, TCSANOW, &t.original);
}

// Signals that end the process at once: the terminal is put back, then the
// signal goes on to whatever handled it before (the default action, or a
// sanitizer's report).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
// Requests to stop: only taken over while nobody else handles them, since a
// handler elsewhere (the serial link's hang-up, say) leads to a normal exit,
// which puts the terminal back through atexit.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

struct sigaction previousAction[NSIG];
volatile sig_atomic_t resizeCount = 0;

void OnFatalSignal(int sig) {
  int savedErrno = errno;
  for (SavedTerminal& t : savedTerminals) PutBack(t);
  sigaction(sig, &previousAction[sig], nullptr);
  errno = savedErrno;
  raise(sig);  // SA_NODEFER: delivered now, to the previous action
}

void OnResize(int) { resizeCount = resizeCount + 1; }

void Arm(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;
  sigaction(sig, &sa, &previousAction[sig]);
}

void InstallHandlersOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreTerminals);
  for (int sig : kFatalSignals) Arm(sig);
  for (int sig : kStopSignals) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) Arm(sig);
  }
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// PC colour numbers (blue first) to ANSI colour numbers (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendAttr(std::string& out, std::uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm",
                fg < 8 ? 30 + kAnsiColour[fg] : 90 + kAnsiColour[fg - 8], 40 + kAnsiColour[bg],
                (attr & 0x80) ? ";5" : "");
  out += buf;
}

void AppendGlyph(std::string& out, std::uint8_t ch) {
  char32_t u = Cp437ToUnicode(ch);
  // Never let a cell turn into a control for the terminal.
  if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) u = ' ';
  AppendUtf8(out, u);
}

void AppendMove(std::string& out, int row, int col) {
  char buf[32];  // room for any two ints, so the move is never cut short
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
  out += buf;
}

}  // namespace

void RestoreTerminals() {
  for (SavedTerminal& t : savedTerminals) PutBack(t);
}

struct TerminalConsole::Impl {
  int fd = -1;
  std::string path;
  bool ownsFd = false;
  int slot = -1;
  bool lost = false;       // the terminal went away (hang-up, I/O error)
  bool suspended = false;
  std::unique_ptr<KeyDecoder> decoder;

  // What the terminal shows, so that only changed rows are sent.
  std::array<std::array<Cell, ScreenModel::Cols>, ScreenModel::Rows> shadow{};
  bool fullRepaint = true;
  int termRows = ScreenModel::Rows, termCols = ScreenModel::Cols;
  sig_atomic_t seenResizes = 0;
  int termAttr = -1;  // colours in effect on the terminal, -1 unknown
  int shownRow = -1, shownCol = -1;
  bool shownVisible = true;

  bool Live() const { return !lost && slot >= 0 && savedTerminals[slot].changed; }

  void QuerySize() {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      termRows = ws.ws_row;
      termCols = ws.ws_col;
    } else {
      termRows = ScreenModel::Rows;
      termCols = ScreenModel::Cols;
    }
  }

  // Writes everything; waits in poll if the descriptor is non-blocking. False
  // when the terminal could not take it (the next frame is then drawn whole).
  bool WriteOut(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) > 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost = true;
        return false;
      }
      lost = true;
      return false;
    }
    return true;
  }

  void Enter() {
    SavedTerminal& t = savedTerminals[slot];
    termios raw = t.original;
    cfmakeraw(&raw);
    // Reads return at once with what is there; ReadKey never blocks.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    t.changed = 1;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      t.changed = 0;
      lost = true;
      return;
    }
    WriteOut(kEnterBytes);
    decoder = std::make_unique<KeyDecoder>();
    QuerySize();
    seenResizes = resizeCount;
    fullRepaint = true;
    shownVisible = true;
  }
};

TerminalConsole::TerminalConsole(int fd, std::string devicePath, bool ownsFd)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.fd = fd;
  d.path = std::move(devicePath);
  d.ownsFd = ownsFd;
  d.decoder = std::make_unique<KeyDecoder>();
  termios original{};
  if (fd < 0 || tcgetattr(fd, &original) != 0) {
    d.lost = true;
    return;
  }
  for (int i = 0; i < kMaxTerminals; ++i) {
    if (!savedTerminals[i].inUse) {
      d.slot = i;
      break;
    }
  }
  if (d.slot < 0) {
    d.lost = true;
    return;
  }
  SavedTerminal& t = savedTerminals[d.slot];
  t.inUse = true;
  t.fd = fd;
  t.original = original;
  InstallHandlersOnce();
  d.Enter();
}

TerminalConsole::~TerminalConsole() {
  Impl& d = *impl_;
  if (d.slot >= 0) {
    PutBack(savedTerminals[d.slot]);
    savedTerminals[d.slot].fd = -1;
    savedTerminals[d.slot].inUse = false;
  }
  if (d.ownsFd && d.fd >= 0) close(d.fd);
}

bool TerminalConsole::Attached() const { return !impl_->lost && impl_->slot >= 0; }

int TerminalConsole::PollFd() const { return impl_->Live() ? impl_->fd : -1; }

int TerminalConsole::ReadKey() {
  Impl& d = *impl_;
  if (!d.Live()) return 0;
  pollfd p{d.fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (ready > 0) {
    if (p.revents & POLLIN) {
      char buf[512];
      ssize_t n = read(d.fd, buf, sizeof buf);
      if (n > 0) {
        d.decoder->Push(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if ((n == 0 && (p.revents & POLLHUP)) ||
                 (n < 0 && errno != EINTR && errno != EAGAIN)) {
        d.lost = true;
      }
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      d.lost = true;
    }
  }
  if (d.lost) return 0;
  return d.decoder->Next(TheClock().SteadyMs());
}

namespace {

// What a dark console shows: nothing, and no cursor.
const ScreenModel& DarkScreen() {
  static const ScreenModel dark = [] {
    ScreenModel blank;
    blank.SetCursorVisible(false);
    return blank;
  }();
  return dark;
}

}  // namespace

void TerminalConsole::Present(const ScreenModel& model) {
  Impl& d = *impl_;
  if (!d.Live()) return;
  const ScreenModel& screen = Dark() ? DarkScreen() : model;
  if (d.seenResizes != resizeCount) {
    d.seenResizes = resizeCount;
    d.QuerySize();
    d.fullRepaint = true;
  }
  // A terminal smaller than the screen shows its top left part.
  const int rows = std::min(ScreenModel::Rows, d.termRows);
  const int cols = std::min(ScreenModel::Cols, d.termCols);

  std::string out;
  if (d.fullRepaint) {
    out += "\x1b[0m\x1b[?25l\x1b[2J";
    d.termAttr = -1;
    d.shownVisible = false;
    d.shownRow = d.shownCol = -1;
  }
  bool drew = false;
  for (int r = 0; r < ScreenModel::Rows; ++r) {
    bool changed = d.fullRepaint;
    for (int c = 0; c < ScreenModel::Cols; ++c) {
      Cell cell = screen.Read(r + 1, c + 1);
      if (!(cell == d.shadow[r][c])) {
        d.shadow[r][c] = cell;
        changed = true;
      }
    }
    if (!changed || r >= rows) continue;
    if (d.shownVisible) {
      out += "\x1b[?25l";  // no cursor flying over the screen while it is drawn
      d.shownVisible = false;
    }
    drew = true;
    AppendMove(out, r + 1, 1);
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = d.shadow[r][c];
      if (cell.Attr != d.termAttr) {
        AppendAttr(out, cell.Attr);
        d.termAttr = cell.Attr;
      }
      AppendGlyph(out, cell.Char);
    }
  }

  const int row = screen.CursorRow(), col = screen.CursorCol();
  const bool visible = screen.CursorVisible() && row <= rows && col <= cols;
  if (visible) {
    if (drew || row != d.shownRow || col != d.shownCol) AppendMove(out, row, col);
    if (!d.shownVisible) out += "\x1b[?25h";
  } else if (d.shownVisible) {
    out += "\x1b[?25l";
  }
  d.shownRow = row;
  d.shownCol = col;
  d.shownVisible = visible;
  d.fullRepaint = false;

  if (!out.empty() && !d.WriteOut(out)) d.fullRepaint = true;
}

void TerminalConsole::Suspend() {
  Impl& d = *impl_;
  if (!d.Live()) return;
  // Cleared first for terminals without an alternate screen (the Linux console).
  d.WriteOut("\x1b[0m\x1b[2J\x1b[H");
  PutBack(savedTerminals[d.slot]);
  d.suspended = true;
}

void TerminalConsole::Resume() {
  Impl& d = *impl_;
  if (!d.suspended || d.lost) return;
  d.suspended = false;
  d.Enter();
}

std::string TerminalConsole::DevicePath() const { return impl_->path; }

void TerminalConsole::LeaveWith(std::string_view lastWords) {
  Impl& d = *impl_;
  if (!d.Live()) return;
  PutBack(savedTerminals[d.slot]);
  std::string text;
  for (char c : lastWords) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Line ends stay line ends on the sysop's own screen; the rest is code page 437.
    if (byte == '\r' || byte == '\n') {
      text += c;
    } else {
      AppendGlyph(text, byte);
    }
  }
  d.WriteOut(text);
}

int TerminalConsole::KeyWaitMs() const {
  return impl_->Live() ? impl_->decoder->PendingMs(TheClock().SteadyMs()) : -1;
}
