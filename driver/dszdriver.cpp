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
// pair instead (the runner's relay), and the driver copies between that and
// the connection until the program has ended and everything it sent has been
// passed on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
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

// Carries the bytes between lrzsz's program, on its socket pair, and the
// connection on the driver's standard input and output, while the runner
// waits for the program. Once the program has ended, what it sent last still
// goes out; what the caller sends after that belongs to the door.
class LineRelay : public ProgramRelay {
 public:
  void Begin() override {
    toCaller_.clear();
    toProgram_.clear();
    inputEnded_ = programEnded_ = false;
  }

  void Pump(int programFd, int wakeFd, int timeoutMs) override {
    pollfd fds[4] = {{programFd, 0, 0}, {-1, POLLIN, 0}, {-1, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    if (toCaller_.empty()) fds[0].events |= POLLIN;
    if (!toProgram_.empty()) fds[0].events |= POLLOUT;
    if (!inputEnded_ && toProgram_.empty()) fds[1].fd = 0;
    if (!toCaller_.empty()) fds[2].fd = 1;
    // After the program's end of file only its exit is waited for (on wakeFd).
    if (programEnded_) fds[0].fd = -1;
    if (poll(fds, 4, timeoutMs) <= 0) return;
    if ((fds[0].revents & (POLLIN | POLLHUP)) && toCaller_.empty() && !ReadSome(programFd, toCaller_)) {
      programEnded_ = true;
      toProgram_.clear();
    }
    if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) && !toProgram_.empty() &&
        !WriteSome(programFd, toProgram_)) {
      toProgram_.clear();
    }
    if (fds[2].revents != 0) ToCaller();
    if (fds[1].revents != 0 && !ReadSome(0, toProgram_)) {
      inputEnded_ = true;
      // The program sees the end of the caller's side as the end of its input.
      shutdown(programFd, SHUT_WR);
    }
  }

  void End(int programFd) override {
    toProgram_.clear();
    // Only the program held its end, so this reads to its end of file.
    for (;;) {
      while (!toCaller_.empty()) {
        pollfd out{1, POLLOUT, 0};
        if (poll(&out, 1, 1000) < 0 && errno != EINTR) return;
        if (!ToCaller()) return;
      }
      if (programEnded_ || !ReadSome(programFd, toCaller_) || toCaller_.empty()) return;
    }
  }

 private:
  // False once the caller can get nothing more (gone): the rest is dropped.
  bool ToCaller() {
    if (WriteSome(1, toCaller_)) return true;
    toCaller_.clear();
    return false;
  }

  std::string toCaller_, toProgram_;
  bool inputEnded_ = false;
  bool programEnded_ = false;
};

// Runs lrzsz's `argv` on a socket pair of its own, relayed to the connection.
// Its exit status, or -1 when it was not found.
int RunRelayed(const std::vector<std::string>& argv) {
  LineRelay relay;
  ProgramIo io;
  io.Relay = &relay;
  // In the driver's own group, which the door ends as a whole on a hang-up.
  io.OwnGroup = false;
  return SystemRunner().Run(argv, io);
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
  // Some systems install lrzsz's programs as lsz, lsb and lsx.
  const std::string program =
      FindOnPath(command).empty() && !FindOnPath("l" + command).empty() ? "l" + command : command;
  // A caller who hangs up must not end the driver before it can say so.
  signal(SIGPIPE, SIG_IGN);
  for (const auto& run : runs) {
    std::vector<std::string> argvRun{program, "-q"};
    if (command == "sz") argvRun.push_back("-e");
    argvRun.insert(argvRun.end(), options.begin(), options.end());
    argvRun.insert(argvRun.end(), run.begin(), run.end());
    const int status = RunRelayed(argvRun);
    if (status == -1) {
      std::fprintf(stderr, "dsz: %s not found (install lrzsz)\n", command.c_str());
      return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
