// The protocol driver for Linux: takes the DSZ/GSZ command line the door's
// transfer script writes and sends the listed files with lrzsz over standard
// input and output (the caller's connection).
//
//   dsz port 2 sz -r @C:TMP.LST      Zmodem (lrzsz sz)
//   dsz portx 3e8,5 sb -k @C:TMP.LST Ymodem (lrzsz sb)
//   dsz port 1 sx @C:TMP.LST         Xmodem (lrzsz sx, one file at a time)
//
// Exits 0 only when every listed file was sent.
//
// Zmodem goes with every control character escaped (sz -e): hosts that turn
// each LF into CR LF, or eat control bytes, cannot break the frames then.
// lrzsz's programs never get the connection itself: on a terminal they flush
// its output as they end, which on a pseudo-terminal throws away the "OO"
// that closes a Zmodem session, and the receiver then repeats its
// end-of-session frame into the door's next prompt. They talk over a socket
// pair instead, and the driver copies between that and the connection until
// the program has ended and everything it sent has been passed on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dosfiles.h"
#include "process.h"
#include "runerror.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "dsz: %s\n", why);
  std::fprintf(stderr,
               "usage: dsz port N|portx BASE,IRQ sz|sb|sx [options] @LIST|FILE...\n");
  return 2;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The files a list names: one DOS path per line, blank lines ignored.
bool ReadList(const std::string& dosList, std::vector<std::string>& files) {
  try {
    for (const std::string& line : ReadTextLines(dosList)) {
      size_t a = line.find_first_not_of(' ');
      if (a == std::string::npos) continue;
      size_t b = line.find_last_not_of(' ');
      files.push_back(HostPath(line.substr(a, b - a + 1)));
    }
    return true;
  } catch (const RunError& e) {
    std::fprintf(stderr, "dsz: cannot read the list %s: %s\n", dosList.c_str(), e.what());
    return false;
  }
}

// Writes some of `pending` to `fd`; false when `fd` cannot take any more ever.
bool WriteSome(int fd, std::string& pending) {
  const ssize_t n = write(fd, pending.data(), pending.size());
  if (n > 0) {
    pending.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads what `fd` has into `into`; false at its end (or when it failed).
bool ReadSome(int fd, std::string& into) {
  char buf[16384];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.assign(buf, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Copies between the connection (standard input and output) and `program`,
// the driver's end of the program's socket pair, until the program's end is
// closed and all it sent has reached the connection. What the caller sends
// after that belongs to the door.
void Relay(int program) {
  std::string toCaller, toProgram;
  bool programEnded = false;  // all the program will ever send has been read
  bool callerGone = false;    // nothing can reach the caller any more
  bool inputEnded = false;    // the caller's side sends nothing more
  while (!programEnded || (!toCaller.empty() && !callerGone)) {
    pollfd fds[3] = {{program, 0, 0}, {-1, POLLIN, 0}, {-1, POLLOUT, 0}};
    if (!programEnded && toCaller.empty()) fds[0].events |= POLLIN;
    if (!toProgram.empty()) fds[0].events |= POLLOUT;
    if (!inputEnded && toProgram.empty()) fds[1].fd = 0;
    if (!toCaller.empty()) fds[2].fd = 1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !programEnded && toCaller.empty()) {
      if (!ReadSome(program, toCaller)) programEnded = true;
      // With the caller gone the program's output goes nowhere, but it is
      // still read, so the program never blocks and can end.
      if (callerGone) toCaller.clear();
    }
    if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) && !toProgram.empty() && !WriteSome(program, toProgram)) {
      toProgram.clear();
    }
    if (fds[2].revents != 0 && !WriteSome(1, toCaller)) {
      callerGone = true;
      toCaller.clear();
    }
    if (fds[1].revents != 0 && !ReadSome(0, toProgram)) {
      inputEnded = true;
      // The program sees the end of the caller's side as the end of its input.
      shutdown(program, SHUT_WR);
    }
  }
}

// Runs lrzsz's `argv` over a socket pair whose other end the driver relays to
// the connection. Its exit status, or -1 when it was not found.
int RunRelayed(const std::vector<std::string>& argv) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("dsz: socketpair");
    return 1;
  }
  std::thread relay(Relay, pair[0]);
  ProgramIo io;
  io.In = io.Out = pair[1];
  const int status = SystemRunner().Run(argv, io);
  // The program is gone: once its last bytes are read, the relay ends.
  close(pair[1]);
  relay.join();
  close(pair[0]);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // The port words tell a DOS driver where the modem is; the connection is
  // already our standard input and output, so they are accepted and skipped.
  if (i < args.size() && (Lower(args[i]) == "port" || Lower(args[i]) == "portx")) {
    i += 2;
  }
  if (i >= args.size()) return Usage("no command");
  const std::string command = Lower(args[i++]);
  if (command != "sz" && command != "sb" && command != "sx") {
    return Usage("only sz, sb and sx are supported");
  }

  std::vector<std::string> options;
  std::vector<std::string> files;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      options.push_back(a);
    } else if (a.size() > 1 && a[0] == '@') {
      if (!ReadList(a.substr(1), files)) return 1;
    } else {
      files.push_back(HostPath(a));
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "dsz: no files to send\n");
    return 1;
  }
  for (const std::string& f : files) {
    if (access(f.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "dsz: cannot read %s\n", f.c_str());
      return 1;
    }
  }

  // Xmodem carries no file names: send one file per run.
  std::vector<std::vector<std::string>> runs;
  if (command == "sx") {
    for (const std::string& f : files) runs.push_back({f});
  } else {
    runs.push_back(files);
  }
  // A caller who hangs up must not end the driver before it can say so.
  signal(SIGPIPE, SIG_IGN);
  for (const auto& run : runs) {
    std::vector<std::string> argvRun{command, "-q"};
    if (command == "sz") argvRun.push_back("-e");
    argvRun.insert(argvRun.end(), options.begin(), options.end());
    argvRun.insert(argvRun.end(), run.begin(), run.end());
    // Some systems install lrzsz's programs as lsz, lsb and lsx.
    if (FindOnPath(argvRun[0]).empty() && !FindOnPath("l" + command).empty()) argvRun[0] = "l" + command;
    const int status = RunRelayed(argvRun);
    if (status == -1) {
      std::fprintf(stderr, "dsz: %s not found (install lrzsz)\n", command.c_str());
      return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
