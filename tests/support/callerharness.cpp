// The caller harness: the host's side of a visit, and the walk to the menu.
#include "callerharness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "process.h"
#include "testsupport.h"

extern char** environ;

void DoorHost::Start(const std::string& dir, const HostSetup& setup, const std::string& first) {
  setup_ = setup;
  // With a host that speaks telnet itself the caller's program is in
  // binary mode from the start. (Not a new peer otherwise: the caller may
  // have asked for binary in its first message already.)
  end_.speech = setup.speech;
  if (setup.speech == HostSpeech::Host) end_.Peer() = TelnetPeer(true);
  pty_ = setup.line == HostLine::Pty;
  std::vector<std::string> arguments = setup.arguments;
  int doorEnd = -1;
  switch (setup.line) {
    case HostLine::StandardSocket:
    case HostLine::InheritedSocket: {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      fd_ = pair[0];
      doorEnd = pair[1];
      break;
    }
    case HostLine::LoopbackPair: {
      const int listener = Listener(AF_INET, "");
      ASSERT_GE(listener, 0);
      sockaddr_in in{};
      socklen_t length = sizeof in;
      ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&in), &length), 0);
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&in), length), 0);
      doorEnd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      close(listener);
      ASSERT_GE(doorEnd, 0);
      break;
    }
    case HostLine::ListenTcp: {
      listener_ = Listener(AF_INET, "");
      ASSERT_GE(listener_, 0);
      sockaddr_in in{};
      socklen_t length = sizeof in;
      ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length), 0);
      arguments.push_back("/CONNECT:" + std::to_string(ntohs(in.sin_port)));
      break;
    }
    case HostLine::ListenUnix: {
      const std::string path = dir + "/node1.sock";
      listener_ = Listener(AF_UNIX, path);
      ASSERT_GE(listener_, 0);
      arguments.push_back("/CONNECT:" + path);
      break;
    }
    case HostLine::Nothing:
      closed_ = true;
      break;
    case HostLine::Pty: {
      // (pty.h would bring termios' telnet::Echo along, which the telnet option above is.)
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(master, 0);
      char slave[128] = {};
      ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, slave, sizeof slave) == 0);
      doorEnd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(doorEnd, 0);
      fd_ = master;
      break;
    }
  }

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PATH=", 0) == 0 || entry.rfind("VANTREL_", 0) == 0 || entry.rfind("SBBS", 0) == 0)
      continue;
    env.push_back(entry);
  }
  const char* oldPath = std::getenv("PATH");
  env.push_back("PATH=" + (searchPath ? *searchPath
                                      : (setup.pathFront.empty() ? "" : setup.pathFront + ":") + DriverDirectory() +
                                            ":" + (oldPath ? oldPath : "/usr/bin:/bin")));
  env.push_back("VANTREL_CONSOLE=none");
  env.insert(env.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = VANTREL_BINARY, name = "vantrel";
  std::vector<std::string> words = launcher;
  if (!words.empty()) words.push_back(binary);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  if (words.empty()) argv.push_back(name.data());
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = words.empty() ? binary : FindOnPath(words[0]);
  const std::string errors = dir + "/door.err";
  const int doorFd = setup.doorFd;
  const bool pty = pty_;
  const bool standard = setup.line == HostLine::StandardSocket;
  door_ = fork();
  ASSERT_GE(door_, 0);
  if (door_ == 0) {
    setsid();
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = open("/dev/null", O_RDWR);
    bool placed = true;
    if (pty) {
      placed = ioctl(doorEnd, TIOCSCTTY, 0) == 0 && dup2(doorEnd, 0) == 0 && dup2(doorEnd, 1) == 1;
    } else if (standard) {
      placed = dup2(doorEnd, 0) == 0 && dup2(doorEnd, 1) == 1;
    } else {
      if (doorEnd >= 0) {
        // The copy dup2 makes stays open across exec: the door inherits it.
        // A socket that already has the number only loses its close-on-exec.
        placed = doorEnd == doorFd ? fcntl(doorEnd, F_SETFD, 0) == 0 : dup2(doorEnd, doorFd) == doorFd;
      }
      placed = placed && dup2(null, 0) == 0 && dup2(null, 1) == 1;
    }
    if (chdir(dir.c_str()) != 0 || err < 0 || null < 0 || !placed || dup2(err, 2) < 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (doorEnd >= 0) close(doorEnd);
  if (listener_ >= 0) {
    // The host waits for the door's connection, as WWIV does for 20 s.
    pollfd p{listener_, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 20000), 0) << "the door did not connect";
    fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  started_ = Clock::now();
  if (!first.empty()) {
    ASSERT_TRUE(WriteAll(first));
  }
}

void DoorHost::Flood(const std::string& chunk, std::chrono::milliseconds duration, bool reading,
                     const std::function<bool(const ReferenceTerminal&)>& until,
                     std::optional<std::chrono::milliseconds>* seenAt) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end && !closed_) {
    pollfd p{fd_, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = pty_ ? write(fd_, chunk.data(), chunk.size())
                             : send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
    if (reading && (p.revents & (POLLIN | POLLHUP))) Pump(0);
    if (until && seenAt && !*seenAt && until(end_.Screen())) *seenAt = Elapsed();
  }
}

void DoorHost::Pump(int timeoutMs) {
  timeoutMs = end_.WaitNoLongerThan(timeoutMs);
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) {
    TakeReports();
    return;
  }
  char buf[8192];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    closed_ = true;  // a pseudo-terminal whose door side is gone reads as an error
    return;
  }
  const std::string bytes(buf, static_cast<std::size_t>(n));
  wire_ += bytes;
  const std::string answers = end_.Take(bytes);
  if (!answers.empty()) WriteAll(answers);
}

void DoorHost::PumpEveryone(DoorHost* self, int timeoutMs) {
  std::vector<pollfd> fds;
  for (DoorHost* h : Everyone()) {
    if (h->fd_ >= 0 && !h->closed_) fds.push_back({h->fd_, POLLIN, 0});
  }
  if (fds.size() <= 1) return self->Pump(timeoutMs);
  timeoutMs = self->end_.WaitNoLongerThan(timeoutMs);
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) {
    self->TakeReports();
    return;
  }
  for (DoorHost* h : Everyone()) {
    if (h->fd_ >= 0 && !h->closed_) h->Pump(0);
  }
}

::testing::AssertionResult DoorHost::WaitFor(const std::string& what,
                                             const std::function<bool(const ReferenceTerminal&)>& ready) {
  const auto deadline = Clock::now() + StateDeadline;
  while (!ready(end_.Screen())) {
    if (closed_ || Clock::now() >= deadline) {
      return ::testing::AssertionFailure() << (closed_ ? "the door hung up" : "timed out")
                                           << " waiting for " << what << "\n" << Dump();
    }
    PumpEveryone(this, 1000);
  }
  return ::testing::AssertionSuccess();
}

std::optional<int> DoorHost::ReceiveWithRz(const std::string& dir) {
  const std::string program = FindOnPath("rz");
  if (program.empty()) return std::nullopt;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  const std::string errors = dir + "/../rz.err";
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (chdir(dir.c_str()) != 0 || err < 0 || dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(126);
    }
    execl(program.c_str(), "rz", "-q", "-y", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  transferStart_ = wire_.size();
  const int rz = pair[0];
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + TransferDeadline;
  std::optional<int> status;
  while (!status && Clock::now() < deadline) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {rz, POLLIN, 0}, {pidfd, POLLIN, 0}};
    poll(fds, 3, 1000);
    char buf[16384];
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        const std::string bytes(buf, static_cast<std::size_t>(n));
        wire_ += bytes;
        std::string replies;
        const std::string data = end_.ToCaller(bytes, replies);
        if (!replies.empty()) WriteAll(replies);
        SendAll(rz, data);
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = recv(rz, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) WriteAll(end_.FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
    }
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else {
    // rz's last words.
    char buf[4096];
    for (ssize_t n; (n = recv(rz, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      WriteAll(end_.FromCaller(std::string_view(buf, static_cast<std::size_t>(n))));
    }
  }
  transferEnd_ = wire_.size();
  if (pidfd >= 0) close(pidfd);
  close(rz);
  return status;
}

std::optional<int> DoorHost::WaitForExit(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (Clock::now() < deadline) {
    if (const std::optional<int> status = Ended()) {
      while (!closed_ && Clock::now() < deadline) Pump(1000);
      return status;
    }
    Pump(200);
  }
  return std::nullopt;
}

std::optional<int> DoorHost::RelayUntilExit() {
  const auto deadline = Clock::now() + StateDeadline;
  while (Clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, 1000);
    if (const std::optional<int> status = Ended()) return status;
    if (!(p.revents & POLLIN)) continue;
    char byte;
    if (read(fd_, &byte, 1) != 1) {
      closed_ = true;
      continue;
    }
    wire_ += byte;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const std::string answers = end_.Take(std::string_view(&byte, 1));
    if (!answers.empty()) WriteAll(answers);
  }
  return std::nullopt;
}

DoorHost::Transfer DoorHost::HandOver(const std::vector<std::string>& argv, const std::string& dir, bool lfToCrLf) {
  Transfer t;
  std::string program = FindOnPath(argv[0]);
  if (program.empty()) return t;
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return t;
  const std::string errors = dir + "/../rz.err";
  const pid_t pid = fork();
  if (pid < 0) return t;
  if (pid == 0) {
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (chdir(dir.c_str()) != 0 || err < 0 || dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(126);
    }
    execv(program.c_str(), pointers.data());
    _exit(127);
  }
  close(pair[1]);
  const int receiver = pair[0];
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + TransferDeadline;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {receiver, POLLIN, 0}, {pidfd, POLLIN, 0}};
    poll(fds, 3, 1000);
    char buf[16384];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        std::string bytes(buf, static_cast<std::size_t>(n));
        t.toReceiver += bytes;
        if (lfToCrLf) {
          for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; at += 2) bytes.insert(at, 1, '\r');
        }
        SendRaw(receiver, bytes);
      }
    }
    // The receiver's last bytes are passed on even when it has ended since.
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(receiver, buf, sizeof buf);
      if (n > 0) {
        t.fromReceiver.append(buf, static_cast<std::size_t>(n));
        SendRaw(fd_, std::string_view(buf, static_cast<std::size_t>(n)));
      } else {
        ended = true;  // its side is closed: it has ended
      }
    }
  }
  t.status = WaitForChild(pid, Clock::now() + std::chrono::seconds(5));
  if (!t.status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (pidfd >= 0) close(pidfd);
  close(receiver);
  return t;
}

bool DoorHost::StillWaitingAfter(std::chrono::milliseconds ms) {
  const auto until = Clock::now() + ms;
  while (!closed_ && Clock::now() < until) {
    Pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
  }
  return !closed_ && door_ > 0 && waitpid(door_, nullptr, WNOHANG) == 0;
}

std::optional<int> DoorHost::WaitForChild(pid_t pid, Clock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  std::optional<int> result;
  while (!result) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) break;
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, 1000);
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

int DoorHost::Listener(int family, const std::string& path) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  } else {
    auto* un = reinterpret_cast<sockaddr_un*>(&address);
    un->sun_family = AF_UNIX;
    std::snprintf(un->sun_path, sizeof un->sun_path, "%s", path.c_str());
    length = sizeof *un;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

::testing::AssertionResult WalkToMenu(DoorHost& host,
                                      const std::function<bool(const ReferenceTerminal&)>& menu,
                                      const std::string& menuWhat,
                                      const std::function<bool(const ReferenceTerminal&)>& title) {
  auto ok = host.WaitFor("the title screen", [&](const ReferenceTerminal& t) {
    return t.RowText(1).find("VantrelX  v1.6") == 0 && (!title || title(t)) && PressEnterShown(t);
  });
  if (!ok) return ok;
  host.Type("\r");
  ok = host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  });
  if (!ok) return ok;
  host.Type("\r");
  return host.WaitFor(menuWhat, [&](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos && menu(t);
  });
}

::testing::AssertionResult WalkToMenu(DoorProcess& door, const MenuWalk& walk) {
  const ReferenceTerminal& screen = walk.local ? door.Console() : door.Caller();
  auto pressEnter = [&] { walk.local ? door.SendConsoleKeys("\r") : door.SendCaller("\r"); };
  auto prompt = [&] { return PressEnterShown(screen); };
  auto ok = door.WaitUntil(
      [&] {
        const std::size_t at = screen.RowText(1).find(walk.title);
        return (walk.titleAnywhere ? at != std::string::npos : at == 0) && prompt();
      },
      "the title screen");
  if (!ok) return ok;
  pressEnter();
  ok = door.WaitUntil(
      [&] { return DoorProcess::Rows(screen, 1, 22).find(walk.introduction) != std::string::npos && prompt(); },
      "the introduction");
  if (!ok) return ok;
  pressEnter();
  return door.WaitUntil(
      [&] {
        return DoorProcess::Rows(screen, 1, 23).find("File #10:") != std::string::npos && (!walk.menu || walk.menu());
      },
      walk.menuWhat);
}
