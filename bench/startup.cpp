// The door started as a BBS starts it (/FD, the caller on a socket pair, a
// terminal that answers the cursor-position request at once): the time to its
// first byte against printf started the same way, the time to the title
// screen, and the door's peak memory. For bench/start-up.sh.
// Usage: bench_startup DOOR FIXTURE-DIR [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr const char* kTitleMark = "BENCH TITLE SCREEN";

struct Run {
  double firstByteMs = -1, titleMs = -1;
  long peakKb = 0;
};

double MsSince(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

// Starts `argv` in `dir` with one end of a socket pair as its standard input
// and output; reads what it sends, answers cursor-position requests, and stops
// it once `until` has arrived (or at its first byte when `until` is empty).
Run Measure(const std::vector<std::string>& argv, const std::string& dir, const std::string& until) {
  Run run;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return run;
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  std::fflush(nullptr);
  const auto start = Steady::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pair[1]);
    if (chdir(dir.c_str()) != 0 || dup2(pair[0], 0) < 0 || dup2(pair[0], 1) < 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 2) < 0) _exit(126);
    setenv("VANTREL_CONSOLE", "none", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pair[0]);
  std::string seen;
  std::size_t answered = 0;
  while (true) {
    pollfd p{pair[1], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(pair[1], buf, sizeof buf);
    if (n <= 0) break;
    if (run.firstByteMs < 0) run.firstByteMs = MsSince(start);
    seen.append(buf, static_cast<std::size_t>(n));
    if (until.empty()) break;
    for (std::size_t at; (at = seen.find("\x1b[6n", answered)) != std::string::npos;) {
      answered = at + 4;
      if (send(pair[1], "\x1b[1;1R", 6, MSG_NOSIGNAL) != 6) break;
    }
    if (seen.find(until) != std::string::npos) {
      run.titleMs = MsSince(start);
      break;
    }
  }
  close(pair[1]);  // the caller hangs up; the door leaves by carrier loss
  int status = 0;
  rusage use{};
  if (wait4(child, &status, 0, &use) == child) run.peakKb = use.ru_maxrss;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_startup DOOR FIXTURE-DIR [runs]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string door = fs::absolute(argv[1]).string();
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  const fs::path dir = fs::temp_directory_path() / ("vantrel-startup-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(argv[2])) fs::copy(entry.path(), dir / entry.path().filename());
  {
    std::FILE* f = std::fopen((dir / "welcome.ans").c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "\r\n%s\r\n", kTitleMark);
    std::fclose(f);
  }
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> first, printfFirst, ratio, title, peak;
  for (int n = 0; n <= runs; ++n) {  // the first round warms up
    const Run d = Measure({door, "vantrel.cfg", "/FD"}, dir.string(), "");
    const Run p = Measure({"printf", "x"}, dir.string(), "");
    const Run t = Measure({door, "vantrel.cfg", "/FD"}, dir.string(), kTitleMark);
    if (d.firstByteMs < 0 || p.firstByteMs < 0 || t.titleMs < 0) {
      std::fprintf(stderr, "bench_startup: the door did not %s\n", t.titleMs < 0 ? "show its title" : "start");
      fs::remove_all(dir);
      return 1;
    }
    if (n == 0) continue;
    first.push_back(d.firstByteMs);
    printfFirst.push_back(p.firstByteMs);
    ratio.push_back(d.firstByteMs / p.firstByteMs);
    title.push_back(t.titleMs);
    peak.push_back(static_cast<double>(std::max(d.peakKb, t.peakKb)));
  }
  fs::remove_all(dir);
  const double r = Median(ratio);
  std::printf("first byte: door %.2f ms, printf %.2f ms, door/printf %.2f (median of %d pairs)\n", Median(first),
              Median(printfFirst), r, runs);
  std::printf("title screen with an answering terminal: %.1f ms (the probe's fixed waits alone: %.0f ms, "
              "ratio %.3f)\n",
              Median(title), 2965.0, Median(title) / 2965.0);
  std::printf("door peak memory: %.0f KB (largest of the runs: %.0f KB)\n", Median(peak),
              *std::max_element(peak.begin(), peak.end()));
  std::printf("RESULT %.3f %.1f %.0f\n", r, Median(title), Median(peak));
  return 0;
}
