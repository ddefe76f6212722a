// Telnet framing on a handed-over caller socket, and the relay that runs the
// protocol driver's bytes through it.
#include "telnet.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"

using namespace telnet;

namespace {

void Command(std::string& out, unsigned char verb, unsigned char option) {
  out += static_cast<char>(Iac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

// What the door itself does when asked: echo, no go-ahead, binary.
bool WeSupport(unsigned char option) { return option == Echo || option == Sga || option == Binary; }
// What the door lets the caller do. Never ECHO: with both sides echoing,
// every key would go round for ever.
bool TheyMay(unsigned char option) { return option == Sga || option == Binary; }

}  // namespace

std::string TelnetCodec::Greeting() {
  std::string out;
  Ask(ours_[Echo], true, Will, Wont, Echo, out);
  Ask(ours_[Sga], true, Will, Wont, Sga, out);
  return out;
}

std::string TelnetCodec::RequestBinary(bool out, bool in) {
  std::string bytes;
  Ask(ours_[Binary], out, Will, Wont, Binary, bytes);
  Ask(theirs_[Binary], in, Do, Dont, Binary, bytes);
  return bytes;
}

void TelnetCodec::Ask(Side& side, bool on, unsigned char yes, unsigned char no,
                      unsigned char option, std::string& out) {
  if (on) {
    side.changedMind = false;
    if (side.on || side.asked) return;
    side.asked = true;
    Command(out, yes, option);
    return;
  }
  if (side.asked) {
    // The answer is still on its way; it is turned down when it comes.
    side.changedMind = true;
    return;
  }
  if (!side.on) return;
  side.on = false;
  Command(out, no, option);
}

// Each side of an option is answered only when its state changes, so two
// parties that both follow that rule never negotiate in a loop. A caller
// cannot pile up answers either: a request the door turns down is turned down
// once, and a caller who switches an option on and off again and again is no
// longer heeded after a few changes. So answers to a caller who never reads
// can never fill the line and hold up the door's own output.
void TelnetCodec::Negotiate(unsigned char verb, unsigned char option, std::string& replies) {
  const bool aboutUs = verb == Do || verb == Dont;
  Side& side = aboutUs ? ours_[option] : theirs_[option];
  if (side.changes >= MaxChanges) return;
  const bool supported = aboutUs ? WeSupport(option) : TheyMay(option);
  const unsigned char yes = aboutUs ? Will : Do;
  const unsigned char no = aboutUs ? Wont : Dont;
  if (verb == Do || verb == Will) {
    if (!supported) {
      if (!side.refused) Command(replies, no, option);
      side.refused = true;
    } else if (side.asked) {
      side.asked = false;
      if (side.changedMind) {
        side.changedMind = false;
        Command(replies, no, option);
      } else {
        side.on = true;
      }
    } else if (!side.on) {
      side.on = true;
      ++side.changes;
      Command(replies, yes, option);
    }
    return;
  }
  if (side.asked) {
    side.asked = side.changedMind = false;  // turned down
  } else if (side.on) {
    side.on = false;
    ++side.changes;
    Command(replies, no, option);
  }
}

std::string TelnetCodec::Decode(std::string_view wire, std::string& replies) {
  std::string data;
  data.reserve(wire.size());
  for (const char ch : wire) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::AfterCr:
        state_ = State::Data;
        // A telnet line end is CR LF or CR NUL; the door wants the CR alone.
        if (b == 0 || b == '\n') break;
        [[fallthrough]];
      case State::Data:
        if (b == Iac) {
          state_ = State::Command;
          break;
        }
        data += ch;
        if (b == '\r' && !assumeBinary_ && !BinaryIn()) state_ = State::AfterCr;
        break;
      case State::Command:
        state_ = State::Data;
        if (b == Iac) {
          data += ch;  // a doubled IAC is the data byte 255
        } else if (b >= Will && b <= Dont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == Sb) {
          state_ = State::Sub;
        }
        // NOP, GA, AYT, break and the rest mean nothing to a door.
        break;
      case State::Option:
        Negotiate(verb_, b, replies);
        state_ = State::Data;
        break;
      case State::Sub:
        // Subnegotiations answer options the door never enabled: skipped.
        if (b == Iac) state_ = State::SubCommand;
        break;
      case State::SubCommand:
        state_ = b == Se ? State::Data : State::Sub;
        break;
    }
  }
  return data;
}

std::string TelnetCodec::Encode(std::string_view data, bool binary) {
  std::string out;
  EncodeTo(out, data, binary);
  return out;
}

void TelnetCodec::EncodeTo(std::string& out, std::string_view data, bool binary) {
  out.reserve(out.size() + data.size() + data.size() / 8 + 4);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    out += data[i];
    if (b == Iac) {
      out += data[i];
    } else if (b == '\r' && !binary && (i + 1 == data.size() || data[i + 1] != '\n')) {
      out += '\0';
    }
  }
}

// ---- The relay ----------------------------------------------------------------

namespace {

// Beyond this much waiting in one direction the relay stops reading that
// direction's source until the other side has taken some.
constexpr std::size_t RelayLimit = 64 * 1024;
// Most the relay reads in one go: a download moves in few large pieces.
constexpr std::size_t ReadBytes = 64 * 1024;
// Longest the relay goes on after the program ended, for its last bytes.
constexpr std::int64_t DrainMs = 5000;

// The connection is a socket as a rule; a pseudo-terminal works too.
ssize_t ReadSome(int fd, char* buf, std::size_t size) {
  ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) n = read(fd, buf, size);
  return n;
}

ssize_t WriteSome(int fd, std::string_view bytes) {
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
  return n;
}

}  // namespace

void TelnetRelay::Begin() {
  programDone_ = socketDone_ = false;
  toProgram_.clear();
  binaryOutBefore_ = codec_.BinaryOut();
  binaryInBefore_ = codec_.BinaryIn();
  // The transfer is binary whatever the caller answers: Zmodem's CRs must
  // not grow NULs, and the caller's must not lose the byte after them.
  codec_.AssumeBinary(true);
  toSocket_ = codec_.RequestBinary(true);
}

void TelnetRelay::ReadProgram(int programFd) {
  char buf[ReadBytes];
  const ssize_t n = ReadSome(programFd, buf, sizeof buf);
  if (n > 0) {
    std::string_view data(buf, static_cast<std::size_t>(n));
    // Bytes without an IAC go on the socket as they are, straight from
    // here; only what the socket cannot take now is kept.
    if (toSocket_.empty() && !socketDone_ && data.find(static_cast<char>(Iac)) == std::string_view::npos) {
      const ssize_t sent = WriteSome(socket_, data);
      if (sent > 0) data.remove_prefix(static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        socketDone_ = true;
        return;
      }
    }
    TelnetCodec::EncodeTo(toSocket_, data, true);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    programDone_ = true;
  }
}

void TelnetRelay::ReadSocket(int programFd) {
  char buf[ReadBytes];
  const ssize_t n = ReadSome(socket_, buf, sizeof buf);
  if (n > 0) {
    std::string replies;
    toProgram_ += codec_.Decode(std::string_view(buf, static_cast<std::size_t>(n)), replies);
    // Answers for a caller who does not take what is sent are not piled up.
    if (toSocket_.size() < RelayLimit) toSocket_ += replies;
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    // The caller is gone: the program hears of it at once instead of
    // waiting out its own time-outs.
    socketDone_ = true;
    if (programFd >= 0) shutdown(programFd, SHUT_RDWR);
  }
}

void TelnetRelay::WriteOut(int fd, std::string& pending, bool socket) {
  const ssize_t n = WriteSome(fd, pending);
  if (n > 0) {
    pending.erase(0, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    pending.clear();
    (socket ? socketDone_ : programDone_) = true;
  }
}

void TelnetRelay::Pump(int programFd, int wakeFd, int timeoutMs) {
  const int program = programDone_ ? -1 : programFd;
  const int sock = socketDone_ ? -1 : socket_;
  pollfd fds[3] = {
      {program, static_cast<short>((toSocket_.size() < RelayLimit ? POLLIN : 0) |
                                   (toProgram_.empty() ? 0 : POLLOUT)),
       0},
      {sock, static_cast<short>((toProgram_.size() < RelayLimit ? POLLIN : 0) |
                                (toSocket_.empty() ? 0 : POLLOUT)),
       0},
      {wakeFd, POLLIN, 0},
  };
  if (poll(fds, 3, timeoutMs) <= 0) return;
  constexpr short Readable = POLLIN | POLLHUP | POLLERR;
  // A full direction is not polled for input, so readable here also means
  // hung up, which must be taken in whatever waits.
  if (program >= 0 && (fds[0].revents & Readable)) ReadProgram(programFd);
  if (sock >= 0 && (fds[1].revents & Readable)) ReadSocket(programFd);
  if (!socketDone_ && !toSocket_.empty()) WriteOut(socket_, toSocket_, true);
  if (!programDone_ && !toProgram_.empty()) WriteOut(programFd, toProgram_, false);
}

void TelnetRelay::End(int programFd) {
  Clock& clock = TheClock();
  const std::int64_t deadline = clock.SteadyMs() + DrainMs;
  auto flush = [&](int fd) {
    while (!socketDone_ && (!(programDone_ || fd < 0) || !toSocket_.empty())) {
      const std::int64_t left = deadline - clock.SteadyMs();
      if (left <= 0) break;
      Pump(fd, -1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    }
  };
  flush(programFd);
  codec_.AssumeBinary(false);
  toProgram_.clear();
  // Back to the modes the visit had before: a caller who asked for binary
  // at the start keeps it.
  toSocket_ += codec_.RequestBinary(binaryOutBefore_, binaryInBefore_);
  flush(-1);
  toSocket_.clear();
}
