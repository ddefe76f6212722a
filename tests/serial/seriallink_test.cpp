// The serial link over real connections (pseudo-terminal, socket pair, pipes) and its test double.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "doorfixture.h"
#include "hangup.h"
#include "seriallink.h"
#include "testsupport.h"

namespace {

using Steady = std::chrono::steady_clock;

long MsSince(Steady::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
}

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

enum class Kind { Pty, Socket, Pipes };

// One call: the door's descriptors and the peer's (the BBS side).
struct Connection {
  int doorIn = -1, doorOut = -1;
  int peerRead = -1, peerWrite = -1;

  explicit Connection(Kind kind) {
    if (kind == Kind::Pty) {
      int master = -1, slave = -1;
      if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
      doorIn = doorOut = slave;
      peerRead = peerWrite = master;
    } else if (kind == Kind::Socket) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
      doorIn = doorOut = sv[0];
      peerRead = peerWrite = sv[1];
    } else {
      int toDoor[2], fromDoor[2];
      if (pipe(toDoor) != 0 || pipe(fromDoor) != 0) return;
      doorIn = toDoor[0];
      peerWrite = toDoor[1];
      peerRead = fromDoor[0];
      doorOut = fromDoor[1];
    }
  }
  ~Connection() {
    ClosePair(doorIn, doorOut);
    ClosePeer();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void ClosePeer() { ClosePair(peerRead, peerWrite); }

 private:
  static void ClosePair(int& a, int& b) {
    if (b == a) b = -1;
    CloseFd(a);
    CloseFd(b);
  }
};

void PeerWrite(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `count` bytes came, the peer's side ends, or `timeoutMs` passes.
std::string PeerRead(int fd, std::size_t count, int timeoutMs = 3000) {
  std::string got;
  auto start = Steady::now();
  while (got.size() < count && MsSince(start) < timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// True when the peer's reading side sees the end of the call within `timeoutMs`.
bool PeerSeesEnd(int fd, int timeoutMs) {
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) <= 0) return false;
  char c;
  return read(fd, &c, 1) <= 0;
}

// Reads what the door would read: wait, then take bytes while they wait.
std::string DoorRead(SerialLink& link, std::size_t count, int timeoutMs = 3000) {
  std::string got;
  auto start = Steady::now();
  while (got.size() < count && MsSince(start) < timeoutMs) {
    WaitForInput(100);
    while (link.InputWaiting()) got += static_cast<char>(link.ReadByte());
  }
  return got;
}

int OpenFossil(SerialLink& link, int port = 1) {
  int inOut = 0;
  link.Open(port, inOut, 0, 0, 0, 3, 1);
  return inOut;
}

// The link in use for the length of a test.
class InstalledLink {
 public:
  InstalledLink(int in, int out) : link_(MakeSystemLink(in, out)) { SetLink(link_.get()); }
  ~InstalledLink() { SetLink(nullptr); }
  SerialLink& operator*() { return *link_; }
  SerialLink* operator->() { return link_.get(); }

 private:
  std::unique_ptr<SerialLink> link_;
};

bool SigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

struct TransportCase {
  const char* name;
  Kind kind;
  bool dtrZeroEndsCall;  // only a socket can be shut down; elsewhere DTR 0 does nothing
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class LinkOverConnection : public ::testing::TestWithParam<TransportCase> {};

TEST_P(LinkOverConnection, AllByteValuesPassBothWaysUnchanged) {
  Connection c(GetParam().kind);
  ASSERT_GE(c.doorIn, 0);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);

  const std::string all = AllByteValues();
  PeerWrite(c.peerWrite, all);
  EXPECT_TRUE(SameBytes(all, DoorRead(*link, all.size())));

  // Far more than any kernel buffer holds, so Send has to wait for the peer.
  std::string big;
  for (int i = 0; i < 1024; ++i) big += all;
  std::string received;
  std::thread peer([&] { received = PeerRead(c.peerRead, big.size(), 10000); });
  link->Send(big);
  peer.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big) << "first bytes: " << EscapeBytes(received.substr(0, 64));
  EXPECT_FALSE(link->CarrierEventPending());
  EXPECT_EQ(link->CarrierLost(), 0);
  // The descriptors are shared with the programs the door runs, which expect
  // them blocking.
  EXPECT_EQ(fcntl(c.doorIn, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(c.doorOut, F_GETFL) & O_NONBLOCK, 0);
}

// The peer goes while Send waits for it to take more: the write itself meets
// the end (broken pipe, reset, I/O error) and must neither kill nor hang the door.
TEST_P(LinkOverConnection, PeerHangsUpDuringALongSend) {
  Connection c(GetParam().kind);
  ASSERT_GE(c.doorIn, 0);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  std::thread peer([&] {
    PeerRead(c.peerRead, 1000);
    c.ClosePeer();
  });
  auto start = Steady::now();
  link->Send(std::string(4 << 20, 'x'));
  peer.join();
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(link->CarrierEventPending());
  EXPECT_NE(link->CarrierLost(), 0);
  EXPECT_FALSE(SigpipePending());
}

TEST_P(LinkOverConnection, PeerHangUpIsCarrierLossAndStopsSending) {
  Connection c(GetParam().kind);
  ASSERT_GE(c.doorIn, 0);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  EXPECT_EQ(link->CarrierLost(), 0);

  PeerWrite(c.peerWrite, "last words");
  c.ClosePeer();
  EXPECT_NE(link->CarrierLost(), 0);
  EXPECT_FALSE(link->CarrierEventPending());
  EXPECT_EQ(link->InputWaiting(), 0);
  EXPECT_TRUE(link->CarrierEventPending());

  link->ClearCarrierEvent();
  auto start = Steady::now();
  link->Send(std::string(100000, 'x'));
  EXPECT_LT(MsSince(start), 500);
  EXPECT_TRUE(link->CarrierEventPending());
  EXPECT_FALSE(SigpipePending());
  // The gone connection is not waited on any more, or a wait loop would spin.
  EXPECT_EQ(link->PollFd(), -1);
}

TEST_P(LinkOverConnection, CloseThenOpenKeepsTheCall) {
  Connection c(GetParam().kind);
  ASSERT_GE(c.doorIn, 0);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  link->Close();
  EXPECT_FALSE(link->IsOpen());
  EXPECT_FALSE(PeerSeesEnd(c.peerRead, 50));

  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  EXPECT_EQ(link->CarrierLost(), 0);
  link->Send("still here");
  EXPECT_EQ(PeerRead(c.peerRead, 10), "still here");
  PeerWrite(c.peerWrite, "me too");
  EXPECT_EQ(DoorRead(*link, 6), "me too");
}

TEST_P(LinkOverConnection, DtrZeroHangsUpOnlyASocket) {
  Connection c(GetParam().kind);
  ASSERT_GE(c.doorIn, 0);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  link->SetDtr(0);
  link->SetDtr(1);
  if (GetParam().dtrZeroEndsCall) {
    EXPECT_TRUE(PeerSeesEnd(c.peerRead, 1000));
    EXPECT_NE(link->CarrierLost(), 0);
  } else {
    EXPECT_FALSE(PeerSeesEnd(c.peerRead, 50));
    EXPECT_EQ(link->CarrierLost(), 0);
    link->Send("ATH1");
    EXPECT_EQ(PeerRead(c.peerRead, 4), "ATH1");
  }
}

// Gives the line up once output has stood still for longer than 400 ms.
constexpr std::int64_t StallLimitMs = 400;
bool GiveUpAfterTheLimit(std::int64_t stalledMs) { return stalledMs > StallLimitMs; }

// A caller who stops reading: a write that cannot go out for longer than the
// door allows is a lost carrier, and later writes do not wait again. One who
// reads slowly, with pauses shorter than that, gets every byte however long
// the whole takes.
TEST_P(LinkOverConnection, OutputThatStandsStillTooLongIsCarrierLoss) {
  SetOutputStallPolicy(&GiveUpAfterTheLimit);
  struct Case {
    const char* reader;
    int pauseMs;  // between two looks at what came; -1: never reads
    bool givenUp;
  } cases[] = {{"never reads", -1, true}, {"reads with pauses", StallLimitMs / 4, false}};
  for (const Case& r : cases) {
    SCOPED_TRACE(r.reader);
    Connection c(GetParam().kind);
    ASSERT_GE(c.doorIn, 0);
    InstalledLink link(c.doorIn, c.doorOut);
    ASSERT_EQ(OpenFossil(*link), FossilSignature);
    const std::string big(512 * 1024, 'x');
    std::atomic<bool> stop{false};
    std::size_t received = 0;
    std::thread peer([&] {
      while (!stop && r.pauseMs >= 0 && received < big.size()) {
        poll(nullptr, 0, r.pauseMs);
        char buf[65536];
        for (ssize_t n; (n = read(c.peerRead, buf, sizeof buf)) > 0;) {
          received += static_cast<std::size_t>(n);
          pollfd more{c.peerRead, POLLIN, 0};
          if (poll(&more, 1, 0) <= 0) break;
        }
      }
    });
    auto sending = std::async(std::launch::async, [&] { link->Send(big); });
    const auto start = Steady::now();
    const bool ended = sending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const long ms = MsSince(start);
    if (!ended) {
      // Let the send go, so that the test can end.
      fcntl(c.peerRead, F_SETFL, O_NONBLOCK);
      char buf[65536];
      while (sending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        while (read(c.peerRead, buf, sizeof buf) > 0) {
        }
      }
    }
    stop = true;
    peer.join();
    ASSERT_TRUE(ended) << "the send still waits for a caller who does not read";
    EXPECT_EQ(link->CarrierEventPending(), r.givenUp);
    EXPECT_EQ(link->CarrierLost() != 0, r.givenUp);
    if (r.givenUp) {
      EXPECT_GE(ms, StallLimitMs);
      // The link looks once a second while output is held, and a
      // pseudo-terminal still moves a few bytes of its own buffer on after
      // the first full wait, which starts the count again: two looks at most.
      EXPECT_LT(ms, StallLimitMs + 2500);
      const auto again = Steady::now();
      link->Send("more");
      EXPECT_LT(MsSince(again), 100) << "a later write waited again";
    } else {
      EXPECT_EQ(received, big.size());
    }
  }
  SetOutputStallPolicy(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkOverConnection,
                         ::testing::Values(TransportCase{"Pty", Kind::Pty, false},
                                           TransportCase{"Socket", Kind::Socket, true},
                                           TransportCase{"Pipes", Kind::Pipes, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A BBS that stops reading the door's output but keeps writing: only the
// output descriptor shows the end, and writing must not kill the door.
TEST(SystemLink, OutputPipeWithoutReaderIsCarrierLoss) {
  Connection c(Kind::Pipes);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  CloseFd(c.peerRead);
  EXPECT_NE(link->CarrierLost(), 0);
  link->Send("hello");
  EXPECT_TRUE(link->CarrierEventPending());
  EXPECT_FALSE(SigpipePending());
}

// A connection is a socket, a pipe or a terminal. /dev/null is a character
// device but no caller: it counts as no connection, like a file or a directory.
TEST(SystemLink, FossilSignatureOnlyForAUsableConnection) {
  ScratchDir dir;
  dir.Write("file", "");
  struct Case {
    const char* name;
    Kind kind;
    std::function<int(Connection&)> in, out;  // the descriptors the door inherits
    int port;
    bool answers;
  };
  auto doorIn = [](Connection& c) { return c.doorIn; };
  auto doorOut = [](Connection& c) { return c.doorOut; };
  auto path = [](std::string p, int flags) {
    return [p, flags](Connection&) { return open(p.c_str(), flags); };
  };
  const std::string file = dir / "file";
  const Case cases[] = {
      {"socket", Kind::Socket, doorIn, doorOut, 1, true},
      {"pty", Kind::Pty, doorIn, doorOut, 1, true},
      {"pipes", Kind::Pipes, doorIn, doorOut, 1, true},
      {"input regular file", Kind::Pipes, path(file, O_RDONLY), doorOut, 1, false},
      {"output regular file", Kind::Pipes, doorIn, path(file, O_WRONLY), 1, false},
      {"input directory", Kind::Pipes, path(dir.Path(), O_RDONLY), doorOut, 1, false},
      {"input /dev/null", Kind::Pipes, path("/dev/null", O_RDONLY), doorOut, 1, false},
      {"output /dev/null", Kind::Pipes, doorIn, path("/dev/null", O_WRONLY), 1, false},
      {"input closed", Kind::Pipes, [](Connection&) { return 1000; }, doorOut, 1, false},
      {"input open for writing only", Kind::Pipes, [](Connection& c) { return c.peerWrite; },
       doorOut, 1, false},
      {"port 0", Kind::Socket, doorIn, doorOut, 0, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connection c(tc.kind);
    ASSERT_GE(c.doorIn, 0);
    int in = tc.in(c), out = tc.out(c);
    {
      auto link = MakeSystemLink(in, out);
      int inOut = 4;
      link->Open(tc.port, inOut, 0, 0, 0, 3, 1);
      EXPECT_EQ(inOut, tc.answers ? FossilSignature : 4);
      EXPECT_EQ(link->IsOpen(), tc.answers);
      link->Send("x");  // a closed link sends nothing, and a file gets nothing
    }
    if (in != c.doorIn && in != c.peerWrite && in != 1000) close(in);
    if (out != c.doorOut) close(out);
  }
  EXPECT_EQ(dir.Read("file"), "");
}

struct TermFlags {
  tcflag_t iflag, oflag, cflag, lflag;
};

// The inherited terminal is raw while the door runs and as found afterwards,
// whether the door closes the link first or just lets it go. Closing alone
// (the idle port reset) keeps it raw: no moment in which the kernel would
// echo the caller's keys or turn Ctrl-C into a signal.
TEST(SystemLink, InputTerminalRawDuringTheVisitOnly) {
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed");
    Connection c(Kind::Pty);
    ASSERT_GE(c.doorIn, 0);
    termios before;
    ASSERT_EQ(tcgetattr(c.doorIn, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked
    auto link = MakeSystemLink(c.doorIn, c.doorOut);
    ASSERT_EQ(OpenFossil(*link), FossilSignature);

    termios during;
    ASSERT_EQ(tcgetattr(c.doorIn, &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_cc[VMIN], 1);

    if (closeFirst) {
      link->Close();
      termios closed;
      ASSERT_EQ(tcgetattr(c.doorIn, &closed), 0);
      EXPECT_EQ(closed.c_lflag, during.c_lflag);
      EXPECT_EQ(closed.c_iflag, during.c_iflag);
      EXPECT_EQ(closed.c_oflag, during.c_oflag);
      ASSERT_EQ(OpenFossil(*link), FossilSignature);
      termios reopened;
      ASSERT_EQ(tcgetattr(c.doorIn, &reopened), 0);
      EXPECT_EQ(reopened.c_lflag, during.c_lflag);
    }
    link.reset();
    termios after;
    ASSERT_EQ(tcgetattr(c.doorIn, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
  }
}

// The host's hang-up signal (Synchronet keeps the pseudo-terminal open and
// stops reading it) is carrier loss, also for a Send that waits for room on
// a full line: a dead line must never hold up the door's exit.
TEST(SystemLink, HangUpSignalIsCarrierLossAndReleasesAWaitingSend) {
  InstallHangUpSignals();
  Connection c(Kind::Pty);
  ASSERT_GE(c.doorIn, 0);
  auto link = MakeSystemLink(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  EXPECT_EQ(link->CarrierLost(), 0);

  auto sending = std::async(std::launch::async, [&] { link->Send(std::string(1 << 20, 'x')); });
  EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the line never filled up";
  const auto start = Steady::now();
  kill(getpid(), SIGHUP);
  const bool released = sending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  const long ms = MsSince(start);
  if (!released) c.ClosePeer();  // let the send go, so that the test can end
  sending.wait();
  EXPECT_TRUE(released) << "Send still waits after the hang-up signal";
  EXPECT_LT(ms, 500);
  EXPECT_TRUE(HangUpSignalled());
  EXPECT_NE(link->CarrierLost(), 0);
  EXPECT_TRUE(link->CarrierEventPending());
  EXPECT_EQ(link->PollFd(), -1);
  ResetHangUpForTest();
}

TEST(SerialDevicePath, EnvironmentElseTtyS) {
  struct Case {
    int port;
    const char* env;
    const char* expected;
  } cases[] = {
      {1, "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {2, nullptr, "/dev/ttyS1"},
      {4, "", "/dev/ttyS3"},
  };
  for (const Case& tc : cases) {
    std::string name = "VANTREL_COM" + std::to_string(tc.port);
    ScopedEnv env(name.c_str(), tc.env);
    EXPECT_EQ(SerialDevicePath(tc.port), tc.expected) << name;
  }
}

// A pseudo-terminal stands in for the serial device: it has no modem lines,
// so the carrier holds until its other side goes.
TEST(SystemLink, UartBackEndOnAPseudoTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios found;
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  cfsetispeed(&found, B19200);
  cfsetospeed(&found, B19200);
  found.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);

  ScopedEnv env("VANTREL_COM1", ttyname(slave));
  InstalledLink link(-1, -1);  // the device, not the inherited descriptors
  int inOut = 4;
  link->Open(1, inOut, 0, 0, 0, 3, 0);
  ASSERT_TRUE(link->IsOpen());
  EXPECT_EQ(inOut, 4);  // the interrupt line, untouched

  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(t.c_cflag & (HUPCL | CLOCAL | CRTSCTS), static_cast<tcflag_t>(CLOCAL | CRTSCTS));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

  // XON and XOFF from the caller are flow control, so they are left out here.
  std::string toDoor;
  for (char ch : AllByteValues()) {
    if (ch != '\x11' && ch != '\x13') toDoor += ch;
  }
  PeerWrite(master, toDoor);
  EXPECT_TRUE(SameBytes(toDoor, DoorRead(*link, toDoor.size())));
  link->Send(AllByteValues());
  EXPECT_TRUE(SameBytes(AllByteValues(), PeerRead(master, 256)));
  EXPECT_EQ(link->CarrierLost(), 0);

  close(master);
  EXPECT_NE(link->CarrierLost(), 0);
  link->Send("gone");
  EXPECT_TRUE(link->CarrierEventPending());
  link->Close();
  close(slave);
}

TEST(SystemLink, UartBackEndWithoutDeviceStaysClosed) {
  ScopedEnv env("VANTREL_COM2", "/nonexistent/ttyX");
  auto link = MakeSystemLink();
  int inOut = 3;
  link->Open(2, inOut, 0, 0, 0, 3, 0);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(inOut, 3);
  EXPECT_EQ(link->PollFd(), -1);
}

long CpuMs() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000L +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000L;
}

// ---- Which lines carry every byte -----------------------------------------

// A transfer may go without escaping control characters only on a line that
// delivers every byte: a serial device or line, a telnet socket the door
// frames itself. Standard input and output may have any host behind them.
TEST(SystemLink, OnlySerialLinesAndTelnetSocketsCarryEveryByte) {
  struct Case {
    const char* name;
    Kind kind;
    enum { Fossil, Device, HandedOverTelnet, HandedOverSerial, Closed } how;
    bool everyByte;
  };
  for (const Case& c : {
           Case{"pseudo-terminal on standard I/O", Kind::Pty, Case::Fossil, false},
           Case{"socket on standard I/O", Kind::Socket, Case::Fossil, false},
           Case{"pipes on standard I/O", Kind::Pipes, Case::Fossil, false},
           Case{"serial device", Kind::Pty, Case::Device, true},
           Case{"telnet socket handed over", Kind::Socket, Case::HandedOverTelnet, true},
           Case{"serial line handed over", Kind::Pty, Case::HandedOverSerial, true},
           Case{"no line open", Kind::Socket, Case::Closed, false},
       }) {
    SCOPED_TRACE(c.name);
    Connection line(c.kind);
    ASSERT_GE(line.doorIn, 0);
    ScopedEnv env("VANTREL_COM1", ttyname(line.doorIn) ? ttyname(line.doorIn) : "/nonexistent");
    const bool stdio = c.how == Case::Fossil;
    InstalledLink link(stdio ? line.doorIn : -1, stdio ? line.doorOut : -1);
    if (c.how == Case::HandedOverTelnet) link->UseHandedOverLine(line.doorIn, SerialLink::Handover::Telnet);
    if (c.how == Case::HandedOverSerial) link->UseHandedOverLine(line.doorIn, SerialLink::Handover::Serial);
    int inOut = 0;
    if (c.how != Case::Closed) link->Open(1, inOut, 0, 0, 0, 3, c.how == Case::Device ? 0 : 1);
    EXPECT_EQ(link->IsOpen(), c.how != Case::Closed);
    EXPECT_EQ(link->CarriesEveryByte(), c.everyByte);
    link->Close();
    EXPECT_FALSE(link->CarriesEveryByte()) << "a closed link carries nothing";
  }
}

// ---- A line the BBS handed over by descriptor (DOOR32.SYS) -------------------

TEST(HandedOverLine, TelnetSocketSpeaksTelnet) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int peer = sv[0], door = sv[1];
  InstalledLink link(-1, -1);  // not the standard descriptors
  link->UseHandedOverLine(door, SerialLink::Handover::Telnet);
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  ASSERT_TRUE(link->IsOpen());
  EXPECT_EQ(inOut, FossilSignature);
  EXPECT_EQ(link->ConnectionFd(false), door);
  EXPECT_NE(link->ProgramRelayFor(), nullptr) << "a driver must not talk on it directly";
  EXPECT_TRUE(SameBytes("\xff\xfb\x01\xff\xfb\x03", PeerRead(peer, 6))) << "WILL ECHO, WILL SGA";

  link->Send("a\xff\r\nb\r");
  EXPECT_TRUE(SameBytes(std::string("a\xff\xff\r\nb\r\0", 8), PeerRead(peer, 8)));
  link->SetUtf8Output(true);
  link->Send("\xc9\xff");
  EXPECT_TRUE(SameBytes("\xe2\x95\x94\xc2\xa0", PeerRead(peer, 5))) << "UTF-8 has no IAC to double";
  link->SetUtf8Output(false);

  // Commands out of the input, answered at once; Enter as the door wants it.
  PeerWrite(peer, std::string("x\xff\xfd\x18y\r\0z\xff\xff", 10));
  EXPECT_TRUE(SameBytes("xy\rz\xff", DoorRead(*link, 5)));
  EXPECT_TRUE(SameBytes("\xff\xfc\x18", PeerRead(peer, 3))) << "WONT TTYPE";

  // The port reset closes and opens again: the socket stays, no second greeting.
  link->Close();
  EXPECT_GE(fcntl(door, F_GETFD), 0) << "the BBS's descriptor stays open";
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  ASSERT_TRUE(link->IsOpen());
  link->Send("ok");
  EXPECT_TRUE(SameBytes("ok", PeerRead(peer, 2)));
  link->Close();
  close(door);
  close(peer);
}

// A socket whose host speaks telnet to the caller itself (Synchronet's relay
// pair, a host's listening socket): every byte both ways as it is, no
// negotiation, nothing doubled, and the driver on the socket itself.
TEST(HandedOverLine, RawSocketCarriesTheBytesAsTheyAre) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int peer = sv[0], door = sv[1];
  InstalledLink link(-1, -1);
  link->UseHandedOverLine(door, SerialLink::Handover::Raw);
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  ASSERT_TRUE(link->IsOpen());
  EXPECT_EQ(inOut, FossilSignature);
  EXPECT_TRUE(link->CarriesEveryByte());
  EXPECT_EQ(link->ProgramRelayFor(), nullptr);
  EXPECT_EQ(link->ConnectionFd(false), door);
  EXPECT_EQ(link->ConnectionFd(true), door);
  const std::string every = AllByteValues();
  link->Send(every);
  EXPECT_TRUE(SameBytes(every, PeerRead(peer, every.size()))) << "no greeting, nothing doubled";
  link->SetUtf8Output(true);
  link->Send("\xc9");
  EXPECT_TRUE(SameBytes("\xe2\x95\x94", PeerRead(peer, 3))) << "translated as on a pseudo-terminal";
  link->SetUtf8Output(false);
  PeerWrite(peer, every);
  EXPECT_TRUE(SameBytes(every, DoorRead(*link, every.size()))) << "no command taken out";
  EXPECT_FALSE(PeerSeesEnd(peer, 100)) << "nothing answered";
  link->Close();
  close(door);
  close(peer);
}

TEST(HandedOverLine, OnlyAConnectedStreamSocketOrATerminalIsALine) {
  int pair[2], pipeFds[2], master = -1, slave = -1;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int datagram = socket(AF_UNIX, SOCK_DGRAM, 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  const int regular = open("/proc/self/status", O_RDONLY);
  const struct {
    const char* name;
    int fd;
    InheritedLine line;
  } cases[] = {
      {"connected socket", pair[1], InheritedLine::Socket},
      {"pseudo-terminal", slave, InheritedLine::Terminal},
      {"-1", -1, InheritedLine::None},
      {"closed", 987, InheritedLine::None},
      {"pipe", pipeFds[0], InheritedLine::None},
      {"datagram socket", datagram, InheritedLine::None},
      {"unconnected socket", unconnected, InheritedLine::None},
      {"listening socket (WWIV's own)", listening, InheritedLine::None},
      {"regular file", regular, InheritedLine::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProbeInheritedLine(c.fd), c.line);
  }
  for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1], master, slave, datagram, unconnected,
                 listening, regular})
    close(fd);
}

// The host's listening socket: a TCP port on the loopback address or a UNIX
// socket path; nothing listening is a reason, not a wait.
TEST(HostSocket, ConnectsToAPortOrAPathAndSaysWhyNot) {
  ScratchDir dir;
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(tcp, 1), 0);
  socklen_t length = sizeof in;
  ASSERT_EQ(getsockname(tcp, reinterpret_cast<sockaddr*>(&in), &length), 0);
  const std::string port = std::to_string(ntohs(in.sin_port));
  const std::string path = dir / "door.sock";
  const int unixListener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(unixListener, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  ASSERT_EQ(listen(unixListener, 1), 0);

  for (const auto& [where, listener] : {std::pair{port, tcp}, std::pair{path, unixListener}}) {
    SCOPED_TRACE(where);
    std::string why;
    const int fd = ConnectHostSocket(where, 2000, why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(ProbeInheritedLine(fd), InheritedLine::Socket);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "no program the door runs inherits it";
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    const int host = accept(listener, nullptr, nullptr);
    ASSERT_GE(host, 0);
    PeerWrite(host, "hi");
    EXPECT_EQ(PeerRead(fd, 2), "hi");
    close(host);
    close(fd);
  }
  close(tcp);  // nobody listens there any more
  close(unixListener);
  const struct {
    std::string where, why;
  } refused[] = {
      {port, "Connection refused"},
      {path, "Connection refused"},
      {dir / "none.sock", "No such file or directory"},
      {"", "no port or socket path given"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.where);
    std::string why;
    const auto start = Steady::now();
    EXPECT_EQ(ConnectHostSocket(c.where, 2000, why), -1);
    EXPECT_EQ(why, c.why);
    EXPECT_LT(MsSince(start), 500);
  }
}

// The exit waits until the peer has taken what the door sent, and no longer
// than it is allowed to.
TEST(HandedOverLine, DrainWaitsUntilThePeerHasTakenTheBytes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int peer = sv[0], door = sv[1];
  InstalledLink link(-1, -1);
  link->UseHandedOverLine(door, SerialLink::Handover::Raw);
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  ASSERT_TRUE(link->IsOpen());
  link->Send("farewell");
  auto start = Steady::now();
  link->DrainOutput(300);
  const long unread = MsSince(start);
  EXPECT_GE(unread, 290) << "the peer has read nothing yet";
  EXPECT_LT(unread, 800);
  std::thread reader([peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PeerRead(peer, 8);
  });
  start = Steady::now();
  link->DrainOutput(2000);
  const long read = MsSince(start);
  reader.join();
  EXPECT_GE(read, 90);
  EXPECT_LT(read, 1000) << "done as soon as the peer took the bytes";
  link->Close();
  close(door);
  close(peer);
}

// A caller who sends nothing but telnet requests, over and over, and does not
// read: the link still comes back from every read, gets the data behind the
// flood, and answers each request once, not once per repeat.
TEST(HandedOverLine, ARequestFloodGetsOneAnswerPerOption) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int peer = sv[0], door = sv[1];
  InstalledLink link(-1, -1);
  link->UseHandedOverLine(door, SerialLink::Handover::Telnet);
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  ASSERT_TRUE(link->IsOpen());
  std::string flood;
  for (int round = 0; round < 400; ++round) {
    for (int option = 4; option < 256; ++option) {
      flood += {'\xff', '\xfd', static_cast<char>(option)};
    }
  }
  // The peer reads nothing until the door has read the whole flood; should
  // the door be stuck answering it, the peer reads after a while, so that
  // the test ends.
  std::promise<void> doorDone;
  std::string drained;
  std::thread caller([&, done = doorDone.get_future()] {
    PeerWrite(peer, flood + "z");
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      drained += PeerRead(peer, 1 << 20, 100);
    }
  });
  std::string data;
  const auto start = Steady::now();
  while (data.find('z') == std::string::npos && MsSince(start) < 10000) {
    WaitForInput(100);
    while (link->InputWaiting()) data += static_cast<char>(link->ReadByte());
  }
  doorDone.set_value();
  caller.join();
  EXPECT_EQ(data, "z");
  const std::string answers = drained + PeerRead(peer, 1 << 20, 500);
  EXPECT_LE(answers.size(), 6u + 252u * 3u) << "the greeting and one WONT per option";
  link->Close();
  close(door);
  close(peer);
}

TEST(HandedOverLine, SerialLineIsUsedLikeTheDeviceAndPutBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios found;
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  termios t;
  {
    InstalledLink link(-1, -1);
    link->UseHandedOverLine(slave, SerialLink::Handover::Serial);
    int inOut = 0;
    link->Open(1, inOut, 0, 0, 0, 3, 1);
    ASSERT_TRUE(link->IsOpen());
    EXPECT_EQ(inOut, FossilSignature);
    EXPECT_EQ(link->ProgramRelayFor(), nullptr);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));
    link->Send(std::string("\xff\r", 2));
    EXPECT_TRUE(SameBytes(std::string("\xff\r", 2), PeerRead(master, 2))) << "no telnet on a serial line";
    PeerWrite(master, "hi");
    EXPECT_TRUE(SameBytes("hi", DoorRead(*link, 2)));
    // The idle reset's close keeps the line raw; the end of the visit gives
    // the BBS its settings back.
    link->Close();
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  }
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag, found.c_lflag) << "the BBS gets its settings back";
  EXPECT_GE(fcntl(slave, F_GETFD), 0);
  close(master);
  close(slave);
}

TEST(HandedOverLine, ADescriptorThatIsNoConnectionGivesNoSignature) {
  InstalledLink link(-1, -1);
  link->UseHandedOverLine(987, SerialLink::Handover::Telnet);
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_NE(inOut, FossilSignature);
}

TEST(WaitForInput, IdleConnectionSleepsInTheSystem) {
  Connection c(Kind::Socket);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  long cpu = CpuMs();
  auto start = Steady::now();
  WaitForInput(1000);
  long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 990);
  EXPECT_LT(elapsed, 1500);
  EXPECT_LT(CpuMs() - cpu, 20) << "ms of processor time while idle";
}

// Output the peer does not take yet is waited for in the system too.
TEST(WaitForInput, SendSleepsWhileThePeerIsSlow) {
  Connection c(Kind::Socket);
  InstalledLink link(c.doorIn, c.doorOut);
  ASSERT_EQ(OpenFossil(*link), FossilSignature);
  const std::string big(1 << 20, 'x');
  std::string received;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    received = PeerRead(c.peerRead, big.size(), 10000);
  });
  long cpu = CpuMs();
  link->Send(big);
  long used = CpuMs() - cpu;
  peer.join();
  EXPECT_EQ(received.size(), big.size());
  EXPECT_LT(used, 200) << "ms of processor time in a send that waited about a second";
}

TEST(WaitForInput, ReturnsAtOnceWhenInputWaits) {
  struct Case {
    const char* name;
    bool takeFirstByte;  // the link has read ahead: the byte is in its buffer, not the kernel's
  } cases[] = {{"in the connection", false}, {"read ahead by the link", true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connection c(Kind::Socket);
    InstalledLink link(c.doorIn, c.doorOut);
    ASSERT_EQ(OpenFossil(*link), FossilSignature);
    PeerWrite(c.peerWrite, "ab");
    if (tc.takeFirstByte) {
      ASSERT_EQ(link->InputWaiting(), 1);
      ASSERT_EQ(link->ReadByte(), 'a');
    }
    auto start = Steady::now();
    WaitForInput(5000);
    EXPECT_LT(MsSince(start), 500);
  }
}

TEST(FakeLink, BehavesLikeALinkWithCarrierAtWill) {
  FakeLink link;
  int inOut = 0;
  link.Send("before");
  link.incoming = "k";
  EXPECT_EQ(link.InputWaiting(), 0);  // nothing while closed
  EXPECT_EQ(link.ReadByte(), 0);

  link.Open(2, inOut, 0, 0, 0, 3, 1);
  EXPECT_EQ(inOut, FossilSignature);
  EXPECT_EQ(link.lastPort, 2);
  EXPECT_EQ(link.InputWaiting(), 1);
  EXPECT_EQ(link.ReadByte(), 'k');
  link.incoming = "\xff";
  EXPECT_EQ(link.ReadByte(), 0xFF);
  link.Send("hi");
  EXPECT_EQ(link.sent, "hi");

  link.carrier = false;
  link.incoming = "z";
  EXPECT_NE(link.CarrierLost(), 0);
  EXPECT_EQ(link.InputWaiting(), 0);
  EXPECT_TRUE(link.CarrierEventPending());
  link.ClearCarrierEvent();
  link.Send("lost");
  EXPECT_EQ(link.sent, "hi");
  EXPECT_TRUE(link.CarrierEventPending());

  link.Close();
  EXPECT_EQ(link.CarrierLost(), 0);  // no port, no carrier to lose
  inOut = 7;
  link.Open(0, inOut, 0, 0, 0, 3, 1);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(inOut, 7);
}

}  // namespace
