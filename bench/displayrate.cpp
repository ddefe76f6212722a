// The text-file display against cat: the same text file sent over a socket
// pair and over a pseudo-terminal, the time from the first byte the reader sees
// to the last, and the door's rate as a share of cat's. For bench/display-rate.sh.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "showfile.h"
#include "callerwatch.h"

namespace {

using Steady = std::chrono::steady_clock;

// Lines of words, 20 to 79 columns, CR LF after each: a long text file as a
// BBS shows it (news, bulletins, file lists).
std::string TextFile(std::size_t size) {
  static const char* const words[] = {"the",  "caller", "door", "file",  "sysop", "download", "rules",
                                      "node", "board",  "ansi", "modem", "line",  "message",  "time"};
  std::mt19937 random(17);
  std::string text;
  text.reserve(size + 100);
  while (text.size() < size) {
    const std::size_t width = 20 + random() % 60;
    std::string line;
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += words[random() % std::size(words)];
    }
    line.resize(width);
    text += line + "\r\n";
  }
  text.resize(size);
  return text;
}

// Reads `fd` until `expected` bytes came; the time from the first to the last.
double ReadAll(int fd, std::size_t expected, bool& complete) {
  std::vector<char> buf(256 * 1024);
  std::size_t got = 0;
  Steady::time_point first{};
  while (got < expected) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    if (got == 0) first = Steady::now();
    got += static_cast<std::size_t>(n);
  }
  complete = got == expected;
  return std::chrono::duration<double>(Steady::now() - first).count();
}

struct Line {
  int door = -1, caller = -1;
  ~Line() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

// A fresh connection: a socket pair, or a pseudo-terminal in raw mode (the
// door's end is the terminal, as when a BBS runs the door on a pty).
bool MakeLine(bool pty, Line& line) {
  if (!pty) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    line.door = fds[0];
    line.caller = fds[1];
    return true;
  }
  if (openpty(&line.caller, &line.door, nullptr, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(line.door, &t);
  cfmakeraw(&t);
  tcsetattr(line.door, TCSANOW, &t);
  return true;
}

double CatSeconds(bool pty, const std::string& path, std::size_t size, bool& ok) {
  Line line;
  if (!MakeLine(pty, line)) return ok = false, 0;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(line.door, 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(line.door);
  line.door = -1;
  const double seconds = ReadAll(line.caller, size, ok);
  waitpid(child, nullptr, 0);
  return seconds;
}

double DoorSeconds(bool pty, std::size_t size, bool& ok) {
  Line line;
  if (!MakeLine(pty, line)) return ok = false, 0;
  std::unique_ptr<SerialLink> link = MakeSystemLink(line.door, line.door);
  SetLink(link.get());
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  double seconds = 0;
  std::thread reader([&] { seconds = ReadAll(line.caller, size, ok); });
  ShowFile("welcome.ans", 0, 1);
  reader.join();
  link->Close();
  SetLink(nullptr);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 10;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::size_t size = static_cast<std::size_t>(megabytes * 1024 * 1024);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantrel-display-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;
  {
    const std::string text = TextFile(size);
    std::FILE* f = std::fopen("welcome.ans", "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
    std::fclose(f);
  }
  const std::string path = (dir / "welcome.ans").string();

  CallerInfo = CallerRecord{};
  CallerInfo.ComPort = 1;
  CallerInfo.LocalMode = 0;
  CallerInfo.LocalDisplay = -1;  // the sysop's screen follows the file
  CallerInfo.AnsiEnabled = -1;
  DoorState = DoorStateRecord{};
  DoorState.UseFossil = 1;
  ArmCarrierWatch();

  bool allOk = true;
  double ratios[2] = {0, 0};
  for (int pty = 0; pty < 2; ++pty) {
    std::vector<double> cat, door, pairRatio;
    for (int run = 0; run < runs + 1; ++run) {  // the first pair warms up
      bool okCat = false, okDoor = false;
      const double c = CatSeconds(pty, path, size, okCat);
      const double d = DoorSeconds(pty, size, okDoor);
      if (!okCat || !okDoor) {
        std::fprintf(stderr, "bench_displayrate: %s lost bytes over the %s\n", okCat ? "the door" : "cat",
                     pty ? "pseudo-terminal" : "socket pair");
        allOk = false;
        break;
      }
      if (run == 0) continue;
      cat.push_back(c);
      door.push_back(d);
      pairRatio.push_back(c / d);
    }
    if (!allOk) break;
    const double mb = static_cast<double>(size) / 1e6;
    ratios[pty] = Median(pairRatio);
    std::printf("display over a %s: door %.0f MB/s, cat %.0f MB/s, door/cat %.2f (median of %d pairs, %.1f MB)\n",
                pty ? "pseudo-terminal" : "socket pair", mb / Median(door), mb / Median(cat), ratios[pty],
                runs, mb);
  }
  fs::remove_all(dir);
  if (!allOk) return 1;
  std::printf("RESULT %.3f %.3f\n", ratios[0], ratios[1]);
  return 0;
}
