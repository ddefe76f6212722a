// The one serial link to the caller: the eight operations the door uses, with
// a back end on the inherited connection ("FOSSIL", /FD) and one on a serial
// device ("UART"), plus a fake for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

// The FOSSIL signature that Open writes back when a connection answers.
constexpr int FossilSignature = 6484;

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // port 1-4 (0 leaves the link closed); inOut brings an interrupt line (0
  // keeps the default) and, with driver != 0, receives 6484 when the driver
  // answers. Data bits, parity and speed 0 keep the line settings; flow 3 asks
  // for XON/XOFF and RTS/CTS.
  virtual void Open(int port, int& inOut, int dataBits, int parity, std::int32_t speed,
                    int flow, int driver) = 0;
  // Releases the port without hanging up the caller.
  virtual void Close() = 0;
  virtual void PurgeInput() = 0;
  // Nonzero when a received byte waits; 0 once carrier is gone.
  virtual int InputWaiting() = 0;
  // Next received byte, or 0 at once when none waits.
  virtual int ReadByte() = 0;
  // Nonzero when carrier is off; 0 when on, and when no port is open.
  virtual int CarrierLost() = 0;
  // 0 hangs up (drops DTR, shuts a socket down), nonzero raises DTR.
  virtual void SetDtr(int flag) = 0;
  // Sends every byte, or stops at carrier loss; nothing when no port is open.
  virtual void Send(std::string_view bytes) = 0;
  // Sends the start of `bytes` for a display that either side may cut short,
  // and tells how many of them it is done with. A link that can watch for
  // input while its line is full takes as many as it can and stops early only
  // when input from the caller or the sysop arrives while it waits for room;
  // others send one `unit`. Bytes that carrier loss or a closed port keep
  // from the caller count as done, as with Send.
  virtual std::size_t SendUntilInput(std::string_view bytes, std::size_t unit) {
    bytes = bytes.substr(0, unit);
    Send(bytes);
    return bytes.size();
  }
  // Descriptor to wait on for input, or -1 (closed link, fake link).
  virtual int PollFd() const = 0;
  virtual bool IsOpen() const = 0;
  // True when bytes already taken from the connection wait in the link, so a
  // wait on PollFd() would not see them.
  virtual bool HasBufferedInput() const { return false; }
  // True when the link is a serial line with a modem behind it (a serial
  // device, or /FD on a serial terminal): only there do modem commands mean
  // anything; on a socket or pseudo-terminal they would reach the caller's
  // screen.
  virtual bool ModemLine() const { return false; }
  // True when the line delivers every byte the door sends as it is, so that
  // a file transfer need not escape control characters: a serial line, a
  // socket whose telnet the door does itself, or a raw socket of a host that
  // passes the caller's bytes on unchanged. False where a host may stand
  // between the door and the caller and rewrite control bytes (a
  // pseudo-terminal or a pipe), and when no line is open.
  virtual bool CarriesEveryByte() const { return false; }
  // Why the last Open left the link closed (the device and the system's
  // reason), or empty.
  virtual std::string OpenFailure() const { return {}; }
  // The descriptors of the open connection (output true: the one the door
  // writes to), for a program that takes the line over while it runs, such
  // as the protocol driver; -1 when no connection is open.
  virtual int ConnectionFd(bool /*output*/) const { return -1; }
  // For such a program, when it must not have those descriptors itself (a
  // telnet socket): the relay that carries its bytes; nullptr otherwise.
  virtual ProgramRelay* ProgramRelayFor() { return nullptr; }

  // The terminals the next Open with these arguments would talk to the caller
  // over, as host paths a terminal can be found by (a device, /dev/tty,
  // /proc/self/fd/N): never the sysop's console. Empty when none is known.
  virtual std::vector<std::string> LineDevices(int /*port*/, int /*driver*/) const { return {}; }

  // How the BBS handed the caller's line over by descriptor (DOOR32.SYS), or
  // the socket the door connected to itself.
  enum class Handover { None, Serial, Telnet, Raw };
  // From the next Open on, the link is descriptor `fd`, inherited from the
  // BBS, whatever port and driver Open names: a serial line used like the
  // serial device, a socket that speaks telnet, or a socket that carries the
  // caller's bytes as they are (the host speaks telnet to the caller itself).
  // Handover::None goes back to the port and driver.
  virtual void UseHandedOverLine(int /*fd*/, Handover /*kind*/) {}

  // Waits, at most `maxMs`, until what the door sent has left its side of
  // the line, so that a host that stops relaying the moment the door ends
  // still passes the last words on.
  virtual void DrainOutput(int /*maxMs*/) {}

  // The caller's terminal shows UTF-8: from now on code page 437 output is
  // translated on the way out. Programs that take the line over (the
  // transfer) never pass through it.
  void SetUtf8Output(bool on) { utf8Output_ = on; }
  bool Utf8Output() const { return utf8Output_; }

  // The carrier-lost event: raised by the link when it finds carrier gone
  // while sending or testing for input, taken by the framework at a safe point.
  bool CarrierEventPending() const { return carrierEvent_; }
  void ClearCarrierEvent() { carrierEvent_ = false; }

 protected:
  void RaiseCarrierEvent() { carrierEvent_ = true; }
  // The bytes as the caller's terminal must receive them: `bytes` itself, or
  // its UTF-8 form (kept in `scratch`).
  std::string_view ForTerminal(std::string_view bytes, std::string& scratch) const;

 private:
  bool carrierEvent_ = false;
  bool utf8Output_ = false;
};

// The link in use (a closed fake until main() installs the real one).
SerialLink& TheLink();
// Installs `link` (not owned); nullptr goes back to the default.
void SetLink(SerialLink* link);

// The real link: driver != 0 uses standard input and output ("FOSSIL"),
// driver 0 the serial device of the port (VANTREL_COM<n>, else /dev/ttyS<n-1>).
// The descriptors are parameters so tests can hand it a pty or socket pair.
std::unique_ptr<SerialLink> MakeSystemLink(int inFd = 0, int outFd = 1);

// What an inherited descriptor is, for a BBS that names one (DOOR32.SYS
// line 2): only an open, connected stream socket or a terminal can be the
// caller's line.
enum class InheritedLine { None, Socket, Terminal };
InheritedLine ProbeInheritedLine(int fd);

// Connects to a host's listening socket at start-up: `where` is a port
// number (TCP on 127.0.0.1) or the path of a UNIX socket. The connected
// descriptor (close-on-exec), or -1 with the reason in `why` when nothing
// answers within `timeoutMs`.
int ConnectHostSocket(const std::string& where, int timeoutMs, std::string& why);
// True when ConnectHostSocket takes `where` as a TCP port (1-65535), false
// when as a socket path.
bool IsHostPort(const std::string& where);

// Device of serial port `port` for the UART back end: VANTREL_COM<port> when
// set and not empty, else /dev/ttyS<port-1>.
std::string SerialDevicePath(int port);

// Test double: bytes the caller "sends" are queued by the test; what the door
// sends is collected. Carrier can be dropped at will.
class FakeLink : public SerialLink {
 public:
  void Open(int port, int& inOut, int dataBits, int parity, std::int32_t speed, int flow,
            int driver) override;
  void Close() override { open_ = false; ++closes; }
  void PurgeInput() override { incoming.clear(); }
  int InputWaiting() override;
  int ReadByte() override;
  int CarrierLost() override;
  void SetDtr(int flag) override;
  void Send(std::string_view bytes) override;
  int PollFd() const override { return -1; }
  bool IsOpen() const override { return open_; }
  bool HasBufferedInput() const override { return open_ && !incoming.empty(); }
  int ConnectionFd(bool output) const override;
  bool ModemLine() const override { return open_ && modem; }
  bool CarriesEveryByte() const override { return open_ && everyByte; }
  void UseHandedOverLine(int fd, Handover kind) override {
    handedOverFd = fd;
    handedOver = kind;
  }

  // What Open writes into inOut with a driver (6484 unless a test says otherwise).
  int fossilAnswer = FossilSignature;
  bool carrier = true;
  bool modem = true;     // a modem line, as a serial port is
  bool everyByte = true;  // the line passes every byte, as a serial port does
  std::string incoming;  // bytes waiting to be read by the door
  std::string sent;      // everything the door sent
  std::string dtrLog;    // "0" and "1" per SetDtr call
  // What ConnectionFd reports while the link is open (a test may put a
  // socket pair here to stand in for the caller's connection).
  int connectionIn = -1, connectionOut = -1;
  int opens = 0, closes = 0;
  int lastPort = -1, lastInOut = -1, lastFlow = -1, lastDriver = -1;
  int handedOverFd = -1;
  Handover handedOver = Handover::None;
  // What LineDevices reports.
  std::vector<std::string> lineDevices;
  std::vector<std::string> LineDevices(int, int) const override { return lineDevices; }

 private:
  bool open_ = false;
};

// Asked by a link whose line has taken no byte of its output for `stalledMs`
// (at least once a second while that lasts): true gives the line up as lost,
// as if the carrier had dropped. A caller who stops reading would otherwise
// hold the door in its write for ever. None installed: never.
using OutputStallPolicy = bool (*)(std::int64_t stalledMs);
void SetOutputStallPolicy(OutputStallPolicy policy);
bool OutputStallGivesUp(std::int64_t stalledMs);

// Waits (in the operating system) until the link or the sysop console has
// input, or `timeoutMs` passes.
void WaitForInput(int timeoutMs);
