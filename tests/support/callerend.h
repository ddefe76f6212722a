// The caller's end of the door's line, without the line itself: the telnet
// a caller's program or a host speaks, the caller's screen (an independent
// terminal) and its answers to the door's questions. The end-to-end
// harnesses (callerharness.h, doorprocess.h) carry the bytes; this says what
// the caller makes of them.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vtermscreen.h"

namespace telnet {
inline constexpr unsigned char Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
inline constexpr unsigned char Binary = 0, Echo = 1, Sga = 3;
}  // namespace telnet

inline std::string Command(unsigned char verb, unsigned char option) {
  return {static_cast<char>(telnet::Iac), static_cast<char>(verb), static_cast<char>(option)};
}

// The host's side of telnet, written as a caller's telnet program behaves:
// it agrees to the door's echo, no go-ahead and binary mode, and in text
// mode drops the NUL the door puts after a bare CR.
class TelnetPeer {
 public:
  // `binary`: binary mode both ways from the start, as a caller's program
  // agrees it with a host that speaks telnet itself.
  explicit TelnetPeer(bool binary = false) : binaryIn_(binary), binaryOut_(binary) {}

  // The caller's data in `wire`; answers for the door go to `replies`.
  std::string Take(std::string_view wire, std::string& replies) {
    std::string data;
    for (const char ch : wire) {
      const auto b = static_cast<unsigned char>(ch);
      switch (state_) {
        case 0:
          if (b == telnet::Iac) {
            state_ = 1;
          } else if (!(b == 0 && afterCr_ && !binaryIn_)) {
            data += ch;
          }
          afterCr_ = b == '\r';
          break;
        case 1:
          state_ = 0;
          if (b == telnet::Iac) {
            data += ch;
            afterCr_ = false;
          } else if (b >= telnet::Will && b <= telnet::Dont) {
            verb_ = b;
            state_ = 2;
          } else if (b == telnet::Sb) {
            state_ = 3;
          }
          break;
        case 2:
          state_ = 0;
          commands.push_back({verb_, b});
          Answer(verb_, b, replies);
          break;
        case 3:
          if (b == telnet::Iac) state_ = 4;
          break;
        default:
          state_ = b == telnet::Se ? 0 : 3;
          break;
      }
    }
    return data;
  }

  // Keys as a telnet program sends them: 255 doubled, Enter as CR NUL
  // (CR alone in binary mode).
  std::string Give(std::string_view data) const {
    std::string out;
    for (const char ch : data) {
      out += ch;
      if (static_cast<unsigned char>(ch) == telnet::Iac) out += ch;
      if (ch == '\r' && !binaryOut_) out += '\0';
    }
    return out;
  }

  bool Saw(unsigned char verb, unsigned char option) const {
    for (const auto& c : commands) {
      if (c.first == verb && c.second == option) return true;
    }
    return false;
  }
  bool BinaryIn() const { return binaryIn_; }

  // What a caller such as SyncTERM sends at the start: binary both ways.
  std::string AskForBinary() {
    askedIn_ = askedOut_ = true;
    return Command(telnet::Will, telnet::Binary) + Command(telnet::Do, telnet::Binary);
  }

  std::vector<std::pair<unsigned char, unsigned char>> commands;

 private:
  void Answer(unsigned char verb, unsigned char option, std::string& replies) {
    // The door's answers to the caller's own requests need no answer.
    if (option == telnet::Binary && ((verb == telnet::Will && askedIn_) || (verb == telnet::Wont && askedIn_))) {
      binaryIn_ = verb == telnet::Will;
      askedIn_ = false;
      return;
    }
    if (option == telnet::Binary && ((verb == telnet::Do && askedOut_) || (verb == telnet::Dont && askedOut_))) {
      binaryOut_ = verb == telnet::Do;
      askedOut_ = false;
      return;
    }
    if (verb == telnet::Will && (option == telnet::Echo || option == telnet::Sga || option == telnet::Binary)) {
      if (option == telnet::Binary) binaryIn_ = true;
      replies += Command(telnet::Do, option);
    } else if (verb == telnet::Wont && option == telnet::Binary && binaryIn_) {
      binaryIn_ = false;
      replies += Command(telnet::Dont, option);
    } else if (verb == telnet::Do && option == telnet::Binary && !binaryOut_) {
      binaryOut_ = true;
      replies += Command(telnet::Will, option);
    } else if (verb == telnet::Dont && option == telnet::Binary && binaryOut_) {
      binaryOut_ = false;
      replies += Command(telnet::Wont, option);
    } else if (verb == telnet::Do) {
      replies += Command(telnet::Wont, option);
    }
  }

  int state_ = 0;
  unsigned char verb_ = 0;
  bool afterCr_ = false;
  bool binaryIn_ = false, binaryOut_ = false;
  bool askedIn_ = false, askedOut_ = false;
};

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Doubles every telnet::Iac, as a host that speaks telnet to the caller does with
// the door's bytes.
inline std::string DoubleIac(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    out += ch;
    if (static_cast<unsigned char>(ch) == telnet::Iac) out += ch;
  }
  return out;
}

// What such a host makes of the caller's bytes for the door: telnet::Iac telnet::Iac is one
// 255, and the second byte of CR NUL or CR LF is dropped (Synchronet).
class HostTelnetInput {
 public:
  std::string Take(std::string_view wire) {
    std::string out;
    for (const char ch : wire) {
      const auto b = static_cast<unsigned char>(ch);
      if (iac_) {
        iac_ = false;
        if (b == telnet::Iac) out += ch;
        continue;
      }
      if (b == telnet::Iac) {
        iac_ = true;
        continue;
      }
      if (afterCr_ && (b == 0 || b == '\n')) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = b == '\r';
      out += ch;
    }
    return out;
  }

 private:
  bool iac_ = false, afterCr_ = false;
};

// Telnet commands (telnet::Iac and a verb) in bytes that were sent raw.
inline int TelnetCommandsIn(std::string_view bytes) {
  int count = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) == telnet::Iac && static_cast<unsigned char>(bytes[at + 1]) >= telnet::Sb) ++count;
  }
  return count;
}

// Who speaks telnet to the caller's program:
enum class HostSpeech {
  Door,    // the door (a caller's own socket): the test answers as a telnet client
  Host,    // the host itself: it doubles 255 on the way out, undoes it on the way in
  Bridge,  // nobody: ENiGMA's door bridge, which turns every LF into CR LF
  None,    // nobody, and every byte passes as it is (a door that speaks no telnet)
};

// How the caller's terminal answers the door's cursor-position requests:
enum class HostReports {
  Emulator,     // where the cursor of the caller's screen really is
  FixedOrigin,  // always row 1, column 1, whatever the screen shows
  Silent,       // never: a terminal that knows no ANSI
};

class CallerEnd {
 public:
  using Clock = std::chrono::steady_clock;

  // `terminal`: what the caller's screen shows, code page 437 or UTF-8.
  explicit CallerEnd(ReferenceTerminal::Input terminal = ReferenceTerminal::Input::Cp437) : screen_(terminal) {}

  // Who speaks telnet on the line; set before the first bytes.
  HostSpeech speech = HostSpeech::None;
  // How the caller's terminal answers cursor-position requests: what it
  // says, how many of them (the rest go unanswered), and how late.
  HostReports reports = HostReports::Emulator;
  int reportsAnswered = 1 << 30;
  std::chrono::milliseconds reportDelay{0};

  // The door's bytes as the caller's program gets them; answers for the door
  // go to `replies`.
  std::string ToCaller(std::string_view bytes, std::string& replies) {
    switch (speech) {
      case HostSpeech::Door: return peer_.Take(bytes, replies);
      case HostSpeech::Host: {
        std::string ignored;  // the caller's program talks telnet with the host, not the door
        return peer_.Take(DoubleIac(bytes), ignored);
      }
      case HostSpeech::Bridge: break;
      case HostSpeech::None: return std::string(bytes);
    }
    std::string out;
    for (const char ch : bytes) {
      if (ch == '\n') out += '\r';
      out += ch;
    }
    return out;
  }

  // The caller's bytes as the door gets them.
  std::string FromCaller(std::string_view data) {
    switch (speech) {
      case HostSpeech::Door: return peer_.Give(data);
      case HostSpeech::Host: return hostInput_.Take(peer_.Give(data));
      case HostSpeech::Bridge:
      case HostSpeech::None: break;
    }
    return std::string(data);
  }

  // A piece of what the door sent: shown on the caller's screen. What to
  // send the door at once: the telnet answers, then the terminal's reports
  // that are due.
  std::string Take(std::string_view bytes) {
    std::string replies;
    const std::string data = ToCaller(bytes, replies);
    screen_.Feed(data);
    return replies + Reports(data);
  }

  // The terminal's answers to the door's questions in `data` (what the
  // caller's screen was just given), held back as the test asks: those due
  // now, as the door gets them.
  std::string Reports(std::string_view data = {}) {
    std::string answers = screen_.TakeReplies();
    if (reports == HostReports::FixedOrigin) answers = fixedReports_.Take(data);
    if (reports == HostReports::Silent) answers.clear();
    for (std::size_t at = answers.find("\x1b["); at != std::string::npos; at = answers.find("\x1b[", at + 1)) {
      const std::size_t end = answers.find('R', at);
      if (end == std::string::npos) break;
      if (reportsAnswered-- > 0) late_.push_back({Clock::now() + reportDelay, answers.substr(at, end + 1 - at)});
    }
    std::string due;
    while (!late_.empty() && late_.front().first <= Clock::now()) {
      due += FromCaller(late_.front().second);
      late_.erase(late_.begin());
    }
    return due;
  }

  // `timeoutMs`, or less when a held-back report is due before then.
  int WaitNoLongerThan(int timeoutMs) const {
    if (late_.empty()) return timeoutMs;
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(late_.front().first - Clock::now());
    return static_cast<int>(std::clamp<long>(due.count(), 0, timeoutMs));
  }

  TelnetPeer& Peer() { return peer_; }
  const TelnetPeer& Peer() const { return peer_; }
  const ReferenceTerminal& Screen() const { return screen_; }

 private:
  TelnetPeer peer_;
  HostTelnetInput hostInput_;
  ReferenceTerminal screen_;
  std::vector<std::pair<Clock::time_point, std::string>> late_;  // reports not yet sent
  FixedCursorReports fixedReports_;
};
