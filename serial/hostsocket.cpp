// Sockets a host offers the door: the descriptor a drop file names, looked
// at before it is used, and the listening socket the door connects to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "seriallink.h"

InheritedLine ProbeInheritedLine(int fd) {
  if (fd < 0) return InheritedLine::None;
  struct stat st;
  if (fstat(fd, &st) != 0) return InheritedLine::None;
  if (S_ISSOCK(st.st_mode)) {
    // A listening socket (WWIV leaves its own open for the door), a datagram
    // socket or one whose caller is gone carries no call.
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
      return InheritedLine::None;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      return InheritedLine::None;
    return InheritedLine::Socket;
  }
  return isatty(fd) ? InheritedLine::Terminal : InheritedLine::None;
}

bool IsHostPort(const std::string& where) {
  if (where.empty() || where.size() > 5) return false;
  for (char c : where) {
    if (c < '0' || c > '9') return false;
  }
  const long port = std::stol(where);
  return port >= 1 && port <= 65535;
}

int ConnectHostSocket(const std::string& where, int timeoutMs, std::string& why) {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_UNIX;
  if (IsHostPort(where)) {
    // The host's own machine only: a listening socket for one door and one
    // caller is never looked for elsewhere.
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(std::stoi(where)));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  } else {
    auto* un = reinterpret_cast<sockaddr_un*>(&address);
    if (where.empty() || where.size() >= sizeof un->sun_path) {
      why = where.empty() ? "no port or socket path given" : "the socket path is too long";
      return -1;
    }
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, where.data(), where.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() + 1);
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int r = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  if (r != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    // A host whose backlog is full never answers: wait no longer than asked.
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    int err = ETIMEDOUT;
    socklen_t errLength = sizeof err;
    if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength);
    r = err == 0 ? 0 : -1;
    errno = err;
  }
  if (r != 0) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  // Blocking as an inherited socket is: the link sends without waiting on
  // its own, and the protocol driver expects a blocking line.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
