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
// Zmodem escapes every control character (sz -e) unless the door says the
// line carries every byte (VANTREL_ESCAPE=N): hosts that turn each LF into
// CR LF, or eat control bytes, cannot break the frames then, but it costs
// about a fifth more bytes. Run by hand, without the variable, it escapes.
//
// On a socket or a pipe lrzsz's program gets the connection itself, so its
// bytes go to the caller without passing through the driver. A terminal it
// never gets: lrzsz flushes a terminal's output as it ends, which on a
// pseudo-terminal throws away the "OO" that closes a Zmodem session, and the
// receiver then repeats its end-of-session frame into the door's next prompt.
// There it talks over a socket pair instead (the runner's relay), and the
// driver moves its bytes on to the terminal inside the kernel (splice through
// a pipe) until the program has ended and everything it sent has been passed
// on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dospath.h"
#include "textfile.h"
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

// Most bytes the relay asks the kernel to hold between the program and a
// terminal, and most it hands the terminal in one write, so that a slow
// caller never holds up the program's reads for long.
constexpr int PipeBytes = 256 * 1024;
constexpr std::size_t WriteBytes = 64 * 1024;

bool Retry() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }

// Carries the bytes between lrzsz's program, on its socket pair, and the
// terminal on the driver's standard input and output, while the runner
// waits for the program. The program's bytes go through a pipe by splice, so
// they are never copied into the driver; where the kernel cannot splice, a
// buffer of the pipe's size carries them. Once the program has ended, what
// it sent last still goes out; what the caller sends after that belongs to
// the door.
class LineRelay : public ProgramRelay {
 public:
  ~LineRelay() override {
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }

  void Begin() override {
    if (pipe_[0] < 0 && pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
      fcntl(pipe_[1], F_SETPIPE_SZ, PipeBytes);
      const int size = fcntl(pipe_[1], F_GETPIPE_SZ);
      capacity_ = size > 0 ? static_cast<std::size_t>(size) : 4096;
    }
    spliced_ = pipe_[0] >= 0;
    if (!spliced_) capacity_ = WriteBytes;
    queued_ = heldAt_ = 0;
    pipeFull_ = false;
    toProgram_.clear();
    inputEnded_ = programEnded_ = callerGone_ = false;
  }

  void Pump(int programFd, int wakeFd, int timeoutMs) override {
    pollfd fds[4] = {{programFd, 0, 0}, {-1, POLLIN, 0}, {-1, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    if (RoomForMore()) fds[0].events |= POLLIN;
    if (!toProgram_.empty()) fds[0].events |= POLLOUT;
    if (!inputEnded_ && toProgram_.empty()) fds[1].fd = 0;
    if (queued_ > 0) fds[2].fd = 1;
    // After the program's end of file only its exit is waited for (on wakeFd).
    if (programEnded_) fds[0].fd = -1;
    if (poll(fds, 4, timeoutMs) <= 0) return;
    if ((fds[0].revents & (POLLIN | POLLHUP)) && RoomForMore() && !FromProgram(programFd)) {
      programEnded_ = true;
      toProgram_.clear();
    }
    if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) && !toProgram_.empty()) {
      const ssize_t n = write(programFd, toProgram_.data(), toProgram_.size());
      if (n > 0) {
        toProgram_.erase(0, static_cast<std::size_t>(n));
      } else if (n == 0 || !Retry()) {
        toProgram_.clear();
      }
    }
    if (fds[2].revents != 0) ToCaller();
    if (fds[1].revents != 0 && !FromCaller()) {
      inputEnded_ = true;
      // The program sees the end of the caller's side as the end of its input.
      shutdown(programFd, SHUT_WR);
    }
  }

  void End(int programFd) override {
    toProgram_.clear();
    // Only the program held its end, so this reads to its end of file.
    for (;;) {
      while (queued_ > 0) {
        pollfd out{1, POLLOUT, 0};
        if (poll(&out, 1, 1000) < 0 && errno != EINTR) return;
        if (!ToCaller()) return;
      }
      if (programEnded_ || !FromProgram(programFd) || queued_ == 0) return;
    }
  }

 private:
  bool RoomForMore() const { return spliced_ ? !pipeFull_ && queued_ < capacity_ : queued_ == 0; }

  // Takes what the program sent towards the caller; false at its end of file
  // (or when it failed).
  bool FromProgram(int programFd) {
    if (spliced_) {
      const ssize_t n = splice(programFd, nullptr, pipe_[1], nullptr, capacity_ - queued_,
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        queued_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno == EINVAL && queued_ == 0) {
        spliced_ = false;  // not a pair the kernel splices: copy instead
        capacity_ = WriteBytes;
      } else {
        // Readable and yet nothing moved: the pipe's slots are taken by small
        // pieces. No more is taken until the caller has had some.
        if (Retry() && queued_ > 0) pipeFull_ = true;
        return Retry();
      }
    }
    if (held_.size() < capacity_) held_.resize(capacity_);
    const ssize_t n = read(programFd, held_.data(), held_.size());
    if (n > 0) {
      heldAt_ = 0;
      // Bytes for a caller who is gone are dropped.
      queued_ = callerGone_ ? 0 : static_cast<std::size_t>(n);
      return true;
    }
    return n < 0 && Retry();
  }

  // Passes on what waits for the caller; false once the caller can get
  // nothing more (gone): the rest is dropped.
  bool ToCaller() {
    ssize_t n;
    if (spliced_) {
      n = splice(pipe_[0], nullptr, 1, nullptr, std::min(queued_, WriteBytes),
                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n < 0 && errno == EINVAL) {
        // The terminal takes no splice: what the pipe holds goes by copy.
        if (held_.size() < capacity_) held_.resize(capacity_);
        const ssize_t got = read(pipe_[0], held_.data(), queued_);
        queued_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        heldAt_ = 0;
        spliced_ = false;
        return true;
      }
    } else {
      n = write(1, held_.data() + heldAt_, std::min(queued_, WriteBytes));
    }
    if (n > 0) {
      queued_ -= static_cast<std::size_t>(n);
      heldAt_ += static_cast<std::size_t>(n);
      pipeFull_ = false;
      return true;
    }
    if (n < 0 && Retry()) return true;
    // The caller is gone. The pipe is left with what it holds; the rest of
    // the program's bytes are read and dropped.
    callerGone_ = true;
    spliced_ = false;
    queued_ = 0;
    return false;
  }

  // Takes what the caller sent for the program; false at the end of the
  // caller's side.
  bool FromCaller() {
    char buf[16384];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      toProgram_.assign(buf, static_cast<std::size_t>(n));
      return true;
    }
    return n < 0 && Retry();
  }

  int pipe_[2] = {-1, -1};
  std::size_t capacity_ = 0;  // what the pipe (or the buffer) holds at most
  bool spliced_ = false;
  bool pipeFull_ = false;
  std::size_t queued_ = 0;    // bytes from the program that wait for the caller
  std::vector<char> held_;    // where they wait when they are not spliced
  std::size_t heldAt_ = 0;
  std::string toProgram_;
  bool inputEnded_ = false, programEnded_ = false, callerGone_ = false;
};

// Runs lrzsz's `argv` on the connection: on a socket or a pipe as it is, on a
// terminal through the relay. Its exit status, or -1 when it was not found.
int RunOnLine(const std::vector<std::string>& argv) {
  LineRelay relay;
  ProgramIo io;
  if (isatty(0) || isatty(1)) io.Relay = &relay;
  // In the driver's own group, which the door ends as a whole on a hang-up.
  io.OwnGroup = false;
  return SystemRunner().Run(argv, io);
}

// The door says whether the line needs Zmodem's control characters escaped:
// only "N" lets them through as they are. Without a word from the door (a
// run by hand) the driver escapes, which every line survives.
bool EscapeControlCharacters() {
  const char* said = std::getenv("VANTREL_ESCAPE");
  return said == nullptr || !((said[0] == 'N' || said[0] == 'n') && said[1] == '\0');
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
  const bool escape = EscapeControlCharacters();
  // A caller who hangs up must not end the driver before it can say so.
  signal(SIGPIPE, SIG_IGN);
  for (const auto& run : runs) {
    std::vector<std::string> argvRun{program, "-q"};
    if (command == "sz" && escape) argvRun.push_back("-e");
    argvRun.insert(argvRun.end(), options.begin(), options.end());
    argvRun.insert(argvRun.end(), run.begin(), run.end());
    const int status = RunOnLine(argvRun);
    if (status == -1) {
      std::fprintf(stderr, "dsz: %s not found (install lrzsz)\n", command.c_str());
      return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
