// Memory of many doors waiting at their menu, beside as many small peers
// waiting at their prompt: each started as a BBS starts a door (the caller on
// a socket pair, no sysop console), walked to where it waits for the caller's
// key, and then measured from /proc while all of them wait at once: peak
// resident size (VmHWM) and proportional set size (Pss, which shares a page
// among the processes that map it). For bench/menu-memory.sh.
//
//   bench_menumemory COUNT FIXTURE-DIR DOOR -- PEER
//
// Prints one line per side and "RESULT doorPeakKb peerPeakKb doorPssKb peerPssKb".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct Waiter {
  pid_t pid = -1;
  int fd = -1;
  std::string seen;
  std::size_t answeredProbe = 0, answeredPrompt = 0;
  bool ready = false;
};

// Starts `argv` in `dir` with one end of a socket pair as its standard input
// and output, its standard error thrown away.
Waiter Start(const std::vector<std::string>& argv, const std::string& dir) {
  Waiter w;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return w;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  w.pid = fork();
  if (w.pid == 0) {
    if (chdir(dir.c_str()) != 0 || dup2(pair[1], 0) < 0 || dup2(pair[1], 1) < 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 2) < 0) _exit(126);
    setenv("VANTREL_CONSOLE", "none", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pair[1]);
  w.fd = pair[0];
  return w;
}

void Say(int fd, std::string_view bytes) {
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) std::perror("send");
}

// Plays the callers until every one waits where `ready` is shown: the
// terminal probe answered, every "to Continue" prompt taken with Enter.
bool WalkAll(std::vector<Waiter>& all, const std::string& ready) {
  const auto deadline = Steady::now() + std::chrono::seconds(60);
  for (;;) {
    std::vector<pollfd> fds;
    for (const Waiter& w : all) fds.push_back({w.ready ? -1 : w.fd, POLLIN, 0});
    if (std::all_of(all.begin(), all.end(), [](const Waiter& w) { return w.ready; })) return true;
    if (Steady::now() >= deadline) return false;
    if (poll(fds.data(), fds.size(), 1000) < 0) return false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      Waiter& w = all[i];
      char buf[16384];
      const ssize_t n = read(w.fd, buf, sizeof buf);
      if (n <= 0) return false;
      w.seen.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at; (at = w.seen.find("\x1b[6n", w.answeredProbe)) != std::string::npos;) {
        w.answeredProbe = at + 4;
        Say(w.fd, "\x1b[1;1R");
      }
      for (std::size_t at; (at = w.seen.find("to Continue", w.answeredPrompt)) != std::string::npos;) {
        w.answeredPrompt = at + 11;
        Say(w.fd, "\r");
      }
      if (w.seen.find(ready) != std::string::npos) w.ready = true;
    }
  }
}

// A "Name:   1234 kB" field of a /proc file, in kB; -1 when missing.
long Field(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

struct Figures {
  long peakKb = 0;  // the largest VmHWM
  long pssKb = 0;   // all Pss together
  long rssKb = 0;   // all Rss together
};

// Starts `count` of `argv`, each in a copy of `fixture`, walks them to
// `ready`, measures them all while they wait, and ends them.
bool Measure(int count, const std::vector<std::string>& argv, const fs::path& fixture,
             const fs::path& work, const std::string& ready, Figures& f) {
  std::vector<Waiter> all;
  for (int i = 0; i < count; ++i) {
    const fs::path dir = work / std::to_string(i);
    fs::create_directories(dir);
    if (!fixture.empty()) {
      for (const auto& entry : fs::directory_iterator(fixture)) fs::copy(entry.path(), dir / entry.path().filename());
    }
    all.push_back(Start(argv, dir.string()));
    if (all.back().pid <= 0) return false;
  }
  const bool walked = WalkAll(all, ready);
  // Settled: what the first waits touched is in.
  usleep(300 * 1000);
  for (const Waiter& w : all) {
    const std::string proc = "/proc/" + std::to_string(w.pid);
    f.peakKb = std::max(f.peakKb, Field(proc + "/status", "VmHWM"));
    f.pssKb += Field(proc + "/smaps_rollup", "Pss");
    f.rssKb += Field(proc + "/smaps_rollup", "Rss");
  }
  for (Waiter& w : all) {
    close(w.fd);  // the caller hangs up
    int status = 0;
    waitpid(w.pid, &status, 0);
  }
  return walked;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::fprintf(stderr, "usage: bench_menumemory COUNT FIXTURE-DIR DOOR -- PEER\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int count = std::max(1, std::atoi(argv[1]));
  const fs::path fixture = argv[2];
  const std::string door = fs::absolute(argv[3]).string();
  const std::string peer = fs::absolute(argv[5]).string();
  const fs::path work = fs::temp_directory_path() / ("vantrel-menumemory-" + std::to_string(getpid()));

  Figures d, p;
  const bool doorOk = Measure(count, {door, "vantrel.cfg", "/FD"}, fixture, work / "door", "Edit File Queue", d);
  const bool peerOk = Measure(count, {peer}, {}, work / "peer", "Command? ", p);
  fs::remove_all(work);
  if (!doorOk || !peerOk) {
    std::fprintf(stderr, "bench_menumemory: the %s did not reach its prompt\n", doorOk ? "peer" : "door");
    return 1;
  }
  std::printf("door at the menu, %d at once: peak resident %ld kB, PSS %ld kB together (%ld kB each), "
              "resident %ld kB together\n",
              count, d.peakKb, d.pssKb, d.pssKb / count, d.rssKb);
  std::printf("peer at its prompt, %d at once: peak resident %ld kB, PSS %ld kB together (%ld kB each), "
              "resident %ld kB together\n",
              count, p.peakKb, p.pssKb, p.pssKb / count, p.rssKb);
  std::printf("RESULT %ld %ld %ld %ld\n", d.peakKb, p.peakKb, d.pssKb, p.pssKb);
  return 0;
}
