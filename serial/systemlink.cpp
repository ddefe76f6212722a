// The real serial link: the caller's inherited connection ("FOSSIL") or a serial device ("UART").
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "hangup.h"
#include "seriallink.h"
#include "telnet.h"

namespace {

// Read-ahead limit: beyond it bytes wait in the kernel until the door catches up.
constexpr std::size_t RxLimit = 64 * 1024;
// Telnet answers that wait for a caller who does not read: beyond this many
// bytes further answers are dropped. The codec answers a visit's requests
// with less than this in all, so only a fault would reach it.
constexpr std::size_t RepliesLimit = 4096;
// Longest single block in the operating system while output cannot move, so
// that the carrier is looked at again at least once a second.
constexpr int SendWaitMs = 1000;
// How long the farewell's bytes get on a pseudo-terminal, where the door
// cannot see whether the host has read them, and the step between two looks
// at an output queue.
constexpr int PseudoTerminalHoldMs = 500;
constexpr int DrainStepMs = 20;

std::int64_t SteadyNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A descriptor can carry a call when it is a socket, a pipe or a terminal,
// opened the right way round. Regular files and directories cannot, and
// neither can other character devices: /dev/null would "connect" and hang up
// at once, which is a missing connection, not a caller.
bool UsableForConnection(int fd, bool forInput) {
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) && !S_ISFIFO(st.st_mode) && !isatty(fd)) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int mode = flags & O_ACCMODE;
  return forInput ? mode != O_WRONLY : mode != O_RDONLY;
}

// The inherited descriptors are shared with the BBS and with the programs the
// door runs (the transfer driver expects blocking standard input and output),
// so they are non-blocking only for the moment the link reads or writes.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) changed_ = fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK) == 0;
  }
  ~NonBlockingScope() {
    if (changed_) fcntl(fd_, F_SETFL, flags_);
  }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;

 private:
  int fd_;
  int flags_;
  bool changed_ = false;
};

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// door. Ignoring the signal process-wide would be inherited by every program
// the door runs, so it is held back around the link's own writes and a
// SIGPIPE they caused is taken off again.
class SigpipeScope {
 public:
  SigpipeScope() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeScope() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeScope(const SigpipeScope&) = delete;
  SigpipeScope& operator=(const SigpipeScope&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// Changing a terminal from outside its foreground process group would stop
// the door with SIGTTOU; the BBS may well run it that way.
void SetTerminal(int fd, const termios& t) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  tcsetattr(fd, TCSANOW, &t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

speed_t SpeedCode(std::int32_t bps) {
  static constexpr struct {
    std::int32_t bps;
    speed_t code;
  } speeds[] = {{300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
                {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},   {115200, B115200}, {230400, B230400}};
  for (const auto& s : speeds) {
    if (s.bps == bps) return s.code;
  }
  return B0;
}

// A terminal with modem lines is a real serial line (a pseudo-terminal has
// none): its carrier is the DCD line and its hang-up the DTR line.
bool HasModemLines(int fd) {
  int lines = 0;
  return isatty(fd) && ioctl(fd, TIOCMGET, &lines) == 0;
}

class SystemLink : public SerialLink {
 public:
  SystemLink(int inFd, int outFd) : sysIn_(inFd), sysOut_(outFd) {}
  ~SystemLink() override {
    Close();
    GiveBack();
  }

  void Open(int port, int& inOut, int dataBits, int parity, std::int32_t speed, int flow,
            int driver) override {
    Close();
    if (port <= 0) return;
    if (handover_ != Handover::None)
      OpenHandedOver(inOut, flow);
    else if (driver != 0)
      OpenConnection(inOut);
    else
      OpenDevice(port, dataBits, parity, speed, flow);
  }

  std::vector<std::string> LineDevices(int port, int driver) const override {
    auto descriptor = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
    if (port <= 0) return {};
    if (handover_ != Handover::None) return {descriptor(handedOverFd_)};
    if (driver != 0) return {descriptor(sysIn_), descriptor(sysOut_)};
    return {SerialDevicePath(port)};
  }

  void UseHandedOverLine(int fd, Handover kind) override {
    handedOverFd_ = fd;
    handover_ = fd >= 0 ? kind : Handover::None;
  }

  ProgramRelay* ProgramRelayFor() override { return open_ && telnet_ ? &relay_ : nullptr; }

  // A socket tells how much of what was sent its peer has not yet taken (on
  // a TCP socket, not yet acknowledged), a pipe how much its reader has not
  // read, a serial device how much the UART has still to send. A
  // pseudo-terminal hands everything to its other side at once and shows
  // nothing of what the host has not read, so the door holds it open a
  // moment instead, long enough for a host that relays as long as the door
  // runs to read the rest.
  void DrainOutput(int maxMs) override {
    if (!open_ || hungUp_ || maxMs <= 0) return;
    struct stat st;
    const bool pipe = fstat(out_, &st) == 0 && S_ISFIFO(st.st_mode);
    unsigned long request = 0;
    if (outSocket_) request = SIOCOUTQ;
    else if (pipe) request = FIONREAD;
    else if (device_ || modemLines_) request = TIOCOUTQ;
    const int holdMs = request != 0 ? maxMs : std::min(maxMs, PseudoTerminalHoldMs);
    const std::int64_t start = SteadyNowMs();
    for (;;) {
      int waiting = 0;
      if (request != 0 && (ioctl(out_, request, &waiting) != 0 || waiting <= 0)) return;
      const std::int64_t spent = SteadyNowMs() - start;
      if (spent >= holdMs || HangUpSignalled() || LineDown()) return;
      // Woken at once by the host's hang-up signal; otherwise a short sleep
      // between looks at the queue, which shows no event of its own.
      pollfd pfd{HangUpWakeFd(), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(DrainStepMs, holdMs - spent)));
    }
  }

  // Nothing the caller could notice: the terminal settings stay as the visit
  // set them (the idle reset must not open a window in which the kernel
  // echoes keys or turns Ctrl-C into a signal), and the descriptors of the
  // call stay open. Only a serial device the link opened itself is really
  // closed; it reopens with the same settings, and DTR stays up meanwhile
  // (no HUPCL, and the first descriptor is kept until the end).
  void Close() override {
    if (!open_) return;
    if (device_ && ownsFd_) {
      close(in_);
      rx_.clear();
      rxHead_ = 0;
    }
    in_ = out_ = -1;
    stalledSinceMs_ = -1;
    open_ = device_ = ownsFd_ = telnet_ = modemLines_ = false;
  }
  void PurgeInput() override {
    if (!open_) return;
    if (isatty(in_)) tcflush(in_, TCIFLUSH);
    Fill();
    rx_.clear();
    rxHead_ = 0;
  }

  int InputWaiting() override {
    if (!open_) return 0;
    if (LineDown()) {
      RaiseCarrierEvent();
      return 0;
    }
    return rxHead_ < rx_.size() ? 1 : 0;
  }

  int ReadByte() override {
    if (!open_) return 0;
    if (rxHead_ == rx_.size()) Fill();
    if (rxHead_ == rx_.size()) return 0;
    return static_cast<unsigned char>(rx_[rxHead_++]);
  }

  int CarrierLost() override { return open_ && LineDown() ? 1 : 0; }

  bool ModemLine() const override { return open_ && (device_ || modemLines_); }

  // A serial line passes bytes as they are, and on a telnet socket the
  // door's own framing carries every byte. A pseudo-terminal, a pipe or a
  // socket on standard input and output has a host behind it that the door
  // does not know.
  bool CarriesEveryByte() const override {
    return open_ && (device_ || modemLines_ || telnet_ || handover_ == Handover::Raw);
  }

  std::string OpenFailure() const override { return openFailure_; }

  void SetDtr(int flag) override {
    if (!open_) return;
    if (device_ || modemLines_) {
      int bit = TIOCM_DTR;
      ioctl(in_, flag ? TIOCMBIS : TIOCMBIC, &bit);  // fails harmlessly where there is no DTR
      return;
    }
    if (flag != 0) return;
    if (inSocket_) shutdown(in_, SHUT_RDWR);
    if (outSocket_ && out_ != in_) shutdown(out_, SHUT_RDWR);
  }

  void Send(std::string_view bytes) override {
    if (!open_ || bytes.empty()) return;
    if (LineDown()) {
      RaiseCarrierEvent();
      return;
    }
    std::string scratch;
    std::string_view out = ForTerminal(bytes, scratch);
    if (telnet_) {
      // Answers to the caller's negotiation that are still waiting go first,
      // whole, never between the two bytes of a doubled IAC.
      std::string framed = std::move(replies_);
      replies_.clear();
      framed += TelnetCodec::Encode(out, codec_.BinaryOut());
      WriteWire(framed);
      return;
    }
    WriteWire(out);
  }

  // Send, in parts as big as the line takes, except that a wait for room on
  // the line also wakes for the caller's and the sysop's keys. When one comes
  // the unit under way is finished (a translated character or a doubled IAC
  // is never cut) and the rest is handed back.
  std::size_t SendUntilInput(std::string_view bytes, std::size_t unit) override {
    if (!open_ || bytes.empty()) return bytes.size();
    if (LineDown()) {
      RaiseCarrierEvent();
      return bytes.size();
    }
    if (telnet_ && !replies_.empty()) SendReplies();
    // Bytes that go as they are go without a copy, and may stop anywhere.
    if (!telnet_ && !Utf8Output()) return WriteWire(bytes, true);
    unit = std::max<std::size_t>(unit, 1);
    std::string wire, scratch;
    wire.reserve(bytes.size());
    std::vector<std::size_t> unitEnds;  // where each unit ends on the wire
    for (std::size_t at = 0; at < bytes.size(); at += unit) {
      const std::string_view out = ForTerminal(bytes.substr(at, unit), scratch);
      if (telnet_)
        wire += TelnetCodec::Encode(out, codec_.BinaryOut());
      else
        wire.append(out);
      unitEnds.push_back(wire.size());
    }
    const std::size_t sent = WriteWire(wire, true);
    if (sent == wire.size()) return bytes.size();
    // Bytes that go as they are may stop anywhere; a translated character
    // or a doubled IAC is finished with the rest of its unit.
    if (sent == 0 || (!telnet_ && wire.size() == bytes.size())) return sent;
    const auto end = std::lower_bound(unitEnds.begin(), unitEnds.end(), sent);
    WriteWire(std::string_view(wire).substr(sent, *end - sent));
    return std::min(bytes.size(), static_cast<std::size_t>(end - unitEnds.begin() + 1) * unit);
  }

 private:
  // Writes every byte, or raises the carrier event when the line is gone;
  // how many went. `untilInput`: a wait for room on the line also ends when
  // the caller or the sysop has input, and the rest is left unwritten.
  std::size_t WriteWire(std::string_view bytes, bool untilInput = false) {
    if (bytes.empty()) return 0;
    struct Writing {
      bool& flag;
      bool was;
      explicit Writing(bool& f) : flag(f), was(f) { flag = true; }
      ~Writing() { flag = was; }
    } writing(writing_);
    // A socket gets both from the flags of each send.
    std::optional<SigpipeScope> noSigpipe;
    std::optional<NonBlockingScope> nonBlocking;
    if (!outSocket_) {
      noSigpipe.emplace();
      nonBlocking.emplace(out_);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const char* p = bytes.data() + done;
      std::size_t left = bytes.size() - done;
      ssize_t n = outSocket_ ? send(out_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT) : write(out_, p, left);
      if (n > 0) {
        stalledSinceMs_ = -1;
        done += static_cast<std::size_t>(n);
        if (DcdDown()) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Output is held (full buffer, flow control): sleep in poll until it
        // moves, looking at the carrier once a second meanwhile, and at once
        // when the host sends its hang-up signal: a dead line must never
        // hold the door's exit.
        SysopConsole& console = TheConsole();
        int waitMs = SendWaitMs;
        const int keyWait = untilInput ? console.KeyWaitMs() : -1;
        if (untilInput && (HasBufferedInput() || keyWait == 0)) return done;
        if (keyWait > 0 && keyWait < waitMs) waitMs = keyWait;
        pollfd pfd[4] = {{out_, POLLOUT, 0},
                         {HangUpWakeFd(), POLLIN, 0},
                         {in_, POLLIN, 0},
                         {console.PollFd(), POLLIN, 0}};
        if (stalledSinceMs_ < 0) stalledSinceMs_ = SteadyNowMs();
        int r = poll(pfd, untilInput ? 4 : 2, waitMs);
        const bool writable = r > 0 && (pfd[0].revents & POLLOUT);
        if (!writable && r > 0 && (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
          hungUp_ = true;
          break;
        }
        if (!writable && LineDown()) break;
        // A caller whose line has taken nothing for too long (who stopped
        // reading) is gone as surely as one whose carrier dropped. The time
        // counts across writes, so a display cut into parts cannot reset it.
        if (!writable && OutputStallGivesUp(SteadyNowMs() - stalledSinceMs_)) {
          hungUp_ = true;
          break;
        }
        if (untilInput && r > 0 && (pfd[2].revents != 0 || pfd[3].revents != 0)) return done;
        if (untilInput && r == 0 && keyWait > 0) return done;
        continue;
      }
      hungUp_ = true;  // EPIPE, ECONNRESET, EIO: the other side is gone
      break;
    }
    if (done < bytes.size()) RaiseCarrierEvent();
    return done;
  }

 public:
  // Once the connection is known to be gone it stays readable (end of file)
  // for ever; waiting on it then would return at once and spin.
  int PollFd() const override { return open_ && !hungUp_ ? in_ : -1; }
  bool IsOpen() const override { return open_; }
  bool HasBufferedInput() const override { return open_ && !hungUp_ && rxHead_ < rx_.size(); }
  int ConnectionFd(bool output) const override {
    if (!open_) return -1;
    return output ? out_ : in_;
  }

 private:
  struct Saved {
    int fd;
    termios settings;
  };

  void OpenConnection(int& inOut) {
    if (!UsableForConnection(sysIn_, true) || !UsableForConnection(sysOut_, false)) return;
    in_ = sysIn_;
    out_ = sysOut_;
    inSocket_ = IsSocket(in_);
    outSocket_ = IsSocket(out_);
    hungUp_ = false;
    open_ = true;
    device_ = false;
    modemLines_ = HasModemLines(in_);
    MakeRaw(in_);
    if (out_ != in_ && isatty(out_) && !SameTerminalDevice(in_, out_)) MakeRaw(out_);
    inOut = FossilSignature;
  }

  // The BBS's own descriptor: a socket that speaks telnet, or a serial line
  // set up as the serial device is (its settings go back at Close).
  void OpenHandedOver(int& inOut, int flow) {
    const int fd = handedOverFd_;
    if (handover_ == Handover::Serial) {
      if (!isatty(fd) || FoundSettings(fd) == nullptr) return;
      if (!ConfigureDevice(fd, 0, 0, 0, flow)) return;
      UseDevice(fd, false);
      inOut = FossilSignature;
      return;
    }
    if (!UsableForConnection(fd, true) || !UsableForConnection(fd, false)) return;
    in_ = out_ = fd;
    inSocket_ = outSocket_ = IsSocket(fd);
    hungUp_ = false;
    open_ = true;
    device_ = false;
    // A raw socket's host speaks telnet to the caller itself (and doubles
    // 255 there): the door neither negotiates nor escapes on it.
    telnet_ = handover_ == Handover::Telnet;
    if (telnet_) relay_.SetSocket(fd);
    MakeRaw(fd);
    inOut = FossilSignature;
    // Said once per visit; the port reset's reopen finds the options agreed.
    if (telnet_ && !greeted_) {
      greeted_ = true;
      WriteWire(codec_.Greeting());
    }
  }

  // A terminal the connection runs over passes every byte untouched: no
  // echo, no signal keys, no XON/XOFF, no line-end translation, 8 bits,
  // starting from the settings it was found with.
  void MakeRaw(int fd) {
    if (!isatty(fd)) return;
    const termios* found = FoundSettings(fd);
    if (found == nullptr) return;
    termios t = *found;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    SetTerminal(fd, t);
  }

  // The settings the terminal had when the door first opened it, kept from
  // then on, so that an open after the idle reset does not take the raw
  // settings for the original ones; nullptr when they cannot be read.
  const termios* FoundSettings(int fd) {
    for (const Saved& s : saved_) {
      if (s.fd == fd) return &s.settings;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) return nullptr;
    saved_.push_back({fd, t});
    return &saved_.back().settings;
  }

  // The link goes over the device `fd` from now on: raw bytes, no socket,
  // nothing read yet; `owns`: the link closes it.
  void UseDevice(int fd, bool owns) {
    in_ = out_ = fd;
    inSocket_ = outSocket_ = false;
    hungUp_ = false;
    rx_.clear();
    rxHead_ = 0;
    open_ = device_ = true;
    ownsFd_ = owns;
  }

  // The end of the visit: every terminal and device gets the settings it had
  // when the door found it, for the BBS that owns it.
  void GiveBack() {
    for (const Saved& s : saved_) SetTerminal(s.fd, s.settings);
    saved_.clear();
    if (deviceKeeper_ >= 0) {
      SetTerminal(deviceKeeper_, deviceFound_);
      close(deviceKeeper_);
      deviceKeeper_ = -1;
    }
  }

  void DeviceFailed(const std::string& path, int err) {
    openFailure_ = path + ": " + std::strerror(err);
  }

  void OpenDevice(int port, int dataBits, int parity, std::int32_t speed, int flow) {
    std::string path = SerialDevicePath(port);
    openFailure_.clear();
    // O_NONBLOCK: the open does not wait for carrier; the descriptor is the
    // link's own, so it stays non-blocking.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      DeviceFailed(path, errno);
      return;
    }
    termios found;
    if (tcgetattr(fd, &found) != 0) {
      DeviceFailed(path, errno);
      close(fd);
      return;
    }
    if (deviceKeeper_ < 0) {
      // What the BBS left, put back at the end; holding the device open
      // until then keeps a close in between from ever being its last one.
      deviceKeeper_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      deviceFound_ = found;
    }
    if (!ConfigureDevice(fd, dataBits, parity, speed, flow)) {
      DeviceFailed(path, errno);
      close(fd);
      return;
    }
    UseDevice(fd, true);
  }

  // Raw 8-bit line, no carrier wait, no hang-up on close, the line settings
  // and flow control as asked.
  bool ConfigureDevice(int fd, int dataBits, int parity, std::int32_t speed, int flow) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL: a carrier drop does not hang the descriptor up; the carrier is
    // read from the DCD line instead. No HUPCL: Close keeps the call.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~HUPCL;
    // 0 keeps what the BBS left; otherwise 5-8 data bits and parity 1 odd,
    // 2 even, anything else none.
    if (dataBits >= 5 && dataBits <= 8) {
      static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
      t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[dataBits - 5];
    }
    if (parity != 0) {
      t.c_cflag &= ~(PARENB | PARODD);
      if (parity == 1) t.c_cflag |= PARENB | PARODD;
      if (parity == 2) t.c_cflag |= PARENB;
    }
    if (!(t.c_cflag & PARENB)) t.c_iflag &= ~INPCK;
    if (speed_t code = SpeedCode(speed); code != B0) {
      cfsetispeed(&t, code);
      cfsetospeed(&t, code);
    }
    // Flow control as a FOSSIL takes it: bit 0 XON/XOFF, bit 1 RTS/CTS,
    // bit 3 XON/XOFF on what the door receives.
    t.c_cflag &= ~CRTSCTS;
    if (flow & 1) t.c_iflag |= IXON | IXOFF;
    if (flow & 2) t.c_cflag |= CRTSCTS;
    if (flow & 8) t.c_iflag |= IXOFF;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
  }

  // Takes what has arrived into the receive buffer without waiting, and
  // notes the end of the connection (end of file, reset, I/O error).
  void Fill() {
    if (hungUp_) return;
    if (rxHead_ > 0 && rxHead_ == rx_.size()) {
      rx_.clear();
      rxHead_ = 0;
    } else if (rxHead_ > RxLimit / 2) {
      rx_.erase(0, rxHead_);
      rxHead_ = 0;
    }
    std::optional<NonBlockingScope> nonBlocking;
    if (!inSocket_) nonBlocking.emplace(in_);
    char buf[4096];
    // Counted on the wire too: telnet commands carry no data, and a caller
    // sending nothing else must not hold the door here.
    std::size_t taken = 0;
    while (rx_.size() - rxHead_ < RxLimit && taken < RxLimit) {
      ssize_t n = inSocket_ ? recv(in_, buf, sizeof buf, MSG_DONTWAIT) : read(in_, buf, sizeof buf);
      if (n > 0) {
        // Read on until the kernel has nothing left, so that an end of file
        // behind the last bytes is seen now and not one check later.
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        taken += chunk.size();
        if (telnet_) {
          rx_ += codec_.Decode(chunk, replies_);
          // Whole commands only: every answer is three bytes.
          if (replies_.size() > RepliesLimit) replies_.resize(RepliesLimit - RepliesLimit % 3);
        } else {
          rx_.append(chunk);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      hungUp_ = true;
      break;
    }
    // The caller waits for the answers; they go now unless a write is under
    // way, which sends them itself before its next bytes.
    if (!replies_.empty() && !writing_ && !hungUp_) SendReplies();
  }

  // The answers to the caller's telnet negotiation that wait, sent now.
  void SendReplies() {
    std::string replies = std::move(replies_);
    replies_.clear();
    WriteWire(replies);
  }

  // True when the DCD line of a device says the carrier is off; false when
  // it is on or the device has no modem lines (a pseudo-terminal).
  bool DcdDown() const {
    if (!device_ && !modemLines_) return false;
    int lines = 0;
    if (ioctl(in_, TIOCMGET, &lines) != 0) return false;
    return !(lines & TIOCM_CD);
  }

  // Carrier off: the host's hang-up signal, the DCD line on a device;
  // elsewhere the peer has hung up.
  bool LineDown() {
    if (HangUpSignalled()) hungUp_ = true;
    Fill();
    if (hungUp_) return true;
    if (DcdDown()) return true;
    if (out_ != in_) {
      // The reading end of an output pipe or terminal that is gone shows
      // only on the output descriptor.
      pollfd pfd{out_, 0, 0};
      if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) hungUp_ = true;
    }
    return hungUp_;
  }

  const int sysIn_, sysOut_;  // the inherited connection handed to MakeSystemLink
  int in_ = -1, out_ = -1;    // what the open link uses
  bool open_ = false, device_ = false;
  bool modemLines_ = false;  // the inherited connection is a serial line
  bool inSocket_ = false, outSocket_ = false;
  bool hungUp_ = false;
  bool ownsFd_ = false;  // the serial device the link opened itself
  // The line the BBS handed over by descriptor, and telnet on it.
  int handedOverFd_ = -1;
  Handover handover_ = Handover::None;
  bool telnet_ = false, greeted_ = false;
  bool writing_ = false;
  // Since when output has not moved (steady milliseconds), or -1.
  std::int64_t stalledSinceMs_ = -1;
  TelnetCodec codec_;
  TelnetRelay relay_{codec_};
  std::string replies_;  // negotiation answers not yet sent
  std::vector<Saved> saved_;           // inherited terminals as found
  int deviceKeeper_ = -1;              // the serial device, held from the first open
  termios deviceFound_{};              // its settings as found
  std::string openFailure_;            // why the device did not open
  std::string rx_;
  std::size_t rxHead_ = 0;
};

}  // namespace

std::unique_ptr<SerialLink> MakeSystemLink(int inFd, int outFd) {
  return std::make_unique<SystemLink>(inFd, outFd);
}
