// Telnet on a caller's socket that the BBS handed over (DOOR32.SYS): option
// negotiation and commands taken out of what the caller sends, data made safe
// for telnet on the way out, and the relay that puts the protocol driver's
// bytes through the same framing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "process.h"

namespace telnet {
constexpr unsigned char Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250,
                        Se = 240;
constexpr unsigned char Binary = 0, Echo = 1, Sga = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // What the door says first: it echoes what the caller types (WILL ECHO) and
  // needs no go-ahead (WILL SGA).
  std::string Greeting();
  // The caller's data in `wire` (which may end inside a command: the rest is
  // taken with the next bytes). Answers to the caller's negotiation are
  // appended to `replies`, for the socket.
  std::string Decode(std::string_view wire, std::string& replies);
  // `data` as it goes on the socket: IAC doubled; outside binary mode a CR
  // not followed by LF is sent as CR NUL.
  static std::string Encode(std::string_view data, bool binary);
  // The same, appended to `out` (a relay's queue, without a copy between).
  static void EncodeTo(std::string& out, std::string_view data, bool binary);
  // Asks for binary mode both ways (a file transfer) or back to normal text;
  // the bytes to send.
  std::string RequestBinary(bool on) { return RequestBinary(on, on); }
  // Asks for binary mode on the door's side (`out`) and the caller's (`in`)
  // each as given: after a transfer, the modes that were in force before it.
  std::string RequestBinary(bool out, bool in);
  // While set, input is taken as binary whatever the caller agreed to, as
  // during a transfer: a CR is not followed by anything to drop.
  void AssumeBinary(bool on) { assumeBinary_ = on; }
  // The door sends binary (the caller said DO BINARY).
  bool BinaryOut() const { return ours_[telnet::Binary].on; }
  // The caller sends binary (it said WILL BINARY and the door agreed).
  bool BinaryIn() const { return theirs_[telnet::Binary].on; }
  bool OurOption(unsigned char option) const { return ours_[option].on; }
  bool TheirOption(unsigned char option) const { return theirs_[option].on; }

 private:
  enum class State : std::uint8_t { Data, AfterCr, Command, Option, Sub, SubCommand };
  // One side of one option. `asked`: we sent a request and wait for the
  // answer; `changedMind`: we want it off again when that answer agrees.
  // `refused`: a request for an option the door does not take was turned
  // down once, so its repeats go unanswered. `changes`: how often the caller
  // switched it on or off.
  struct Side {
    bool on = false, asked = false, changedMind = false, refused = false;
    std::uint8_t changes = 0;
  };
  // More changes of one option than a caller ever makes in earnest.
  static constexpr std::uint8_t MaxChanges = 16;
  void Negotiate(unsigned char verb, unsigned char option, std::string& replies);
  static void Ask(Side& side, bool on, unsigned char yes, unsigned char no, unsigned char option,
                  std::string& out);

  State state_ = State::Data;
  unsigned char verb_ = 0;
  bool assumeBinary_ = false;
  std::array<Side, 256> ours_{}, theirs_{};
};

// Moves the protocol driver's bytes to and from the telnet socket while it
// runs: binary mode is asked for and assumed, IAC doubled out and undone in,
// commands taken out of the caller's bytes.
class TelnetRelay : public ProgramRelay {
 public:
  explicit TelnetRelay(TelnetCodec& codec) : codec_(codec) {}
  void SetSocket(int fd) { socket_ = fd; }
  void Begin() override;
  void Pump(int programFd, int wakeFd, int timeoutMs) override;
  void End(int programFd) override;

 private:
  void ReadProgram(int programFd);
  void ReadSocket(int programFd);
  void WriteOut(int fd, std::string& pending, bool socket);

  TelnetCodec& codec_;
  int socket_ = -1;
  bool programDone_ = false, socketDone_ = false;
  // The binary modes in force when the transfer began.
  bool binaryOutBefore_ = false, binaryInBefore_ = false;
  std::string toSocket_, toProgram_;
};
