// One Zmodem download between a sender and lrzsz's rz, for measuring what a
// sender costs: the sender on a socket or on a pseudo-terminal (as a door gets
// its caller), rz in a folder of its own on a socket, this program carrying
// the bytes between the two and counting those on the way to the receiver.
//
//   bench_zmodemline socket|pty RECEIVED-DIR SENDER [ARGS...]
//
// Prints "bytes-to-receiver N" and exits 0 when both ends exited 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int fd, const char* dir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if ((dir && chdir(dir) != 0) || dup2(fd, 0) < 0 || dup2(fd, 1) < 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s socket|pty RECEIVED-DIR SENDER [ARGS...]\n", argv[0]);
    return 2;
  }
  const bool pty = std::strcmp(argv[1], "pty") == 0;
  int senderLine = -1, senderEnd = -1;
  if (pty) {
    if (openpty(&senderLine, &senderEnd, nullptr, nullptr, nullptr) != 0) return 2;
    termios t{};
    tcgetattr(senderEnd, &t);
    cfmakeraw(&t);
    tcsetattr(senderEnd, TCSANOW, &t);
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 2;
    senderLine = pair[0];
    senderEnd = pair[1];
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 2;
  const int receiverLine = pair[0];
  const pid_t rz = Spawn({"rz", "-q", "-y"}, pair[1], argv[2]);
  close(pair[1]);
  const pid_t sender = Spawn(std::vector<std::string>(argv + 3, argv + argc), senderEnd, nullptr);
  // The sender's end stays open here, as the door keeps its caller's line.

  long long toReceiver = 0;
  bool receiverDone = false;
  while (!receiverDone) {
    pollfd fds[2] = {{senderLine, POLLIN, 0}, {receiverLine, POLLIN, 0}};
    if (poll(fds, 2, 60000) <= 0) break;
    char buf[65536];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(senderLine, buf, sizeof buf);
      if (n > 0) {
        toReceiver += n;
        WriteAll(receiverLine, buf, static_cast<std::size_t>(n));
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(receiverLine, buf, sizeof buf);
      if (n > 0) {
        WriteAll(senderLine, buf, static_cast<std::size_t>(n));
      } else {
        receiverDone = true;
      }
    }
  }
  int rzStatus = 0, senderStatus = 0;
  waitpid(rz, &rzStatus, 0);
  waitpid(sender, &senderStatus, 0);
  std::printf("bytes-to-receiver %lld\n", toReceiver);
  const bool ok = WIFEXITED(rzStatus) && WEXITSTATUS(rzStatus) == 0 && WIFEXITED(senderStatus) &&
                  WEXITSTATUS(senderStatus) == 0;
  return ok ? 0 : 1;
}
