// A door at its line input over a socket pair: the processor time of an idle
// prompt and the time from a caller's key to its echo. For bench/input-wait.sh.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorstate.h"
#include "input.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "callerwatch.h"

namespace {

using Steady = std::chrono::steady_clock;

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void SetUpVisit() {
  CallerInfo = CallerRecord{};
  CallerInfo.ComPort = 1;
  CallerInfo.ConnectSpeed = "38400";
  CallerInfo.LocalMode = 0;
  CallerInfo.LocalDisplay = -1;
  CallerInfo.AnsiEnabled = -1;
  CallerInfo.ColorEnabled = -1;
  CallerInfo.TimeLimit = 999;
  CallerInfo.TimeLeft = 999;
  CallerInfo.LogonMinute = static_cast<std::int16_t>(MinuteOfDay());
  DoorState = DoorStateRecord{};
  DoorState.UseFossil = 1;
  DoorState.KeyboardTimeout = 240;
  DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
  LocalScreen().SetWindow(1, 23);
}

// Reads from `fd` until `text` ends with "\x1b[0m" (the end of one echo) or
// two seconds pass. False on a time-out or a closed connection.
bool ReadEcho(int fd, std::string& text) {
  text.clear();
  while (text.size() < 4 || text.compare(text.size() - 4, 4, "\x1b[0m") != 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void Drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;

  BenchLine line;
  if (!line.Open("bench_inputwait")) return 1;
  const int callerFd = line.CallerFd();
  SetUpVisit();
  ArmCarrierWatch();

  // 1. Nobody types: the prompt runs out after its time-out.
  const double cpuBefore = CpuSeconds();
  const auto idleStart = Steady::now();
  GetInput(0, idleSeconds, 15, 0, 0, "", 15, 0, 1, 1, 1);
  const double idleWall = std::chrono::duration<double>(Steady::now() - idleStart).count();
  const double idleCpu = CpuSeconds() - cpuBefore;
  if (Terminal.InputText != "-1" || DoorState.CarrierDropped == 1) {
    std::fprintf(stderr, "bench_inputwait: the idle prompt did not run out\n");
    return 1;
  }
  std::printf("idle prompt: %.1f ms processor time in %.1f s = %.3f%% of one core\n",
              idleCpu * 1000, idleWall, idleCpu * 100 / idleWall);
  Drain(callerFd);

  // 2. A caller types, a key every few milliseconds, Enter after every 50.
  std::atomic<bool> done{false}, failed{false};
  std::vector<double> latencies;
  std::thread caller([&] {
    std::string echo;
    // The prompt of the input comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Drain(callerFd);
    for (int n = 0; n < keys && !failed; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const char key = static_cast<char>('a' + n % 26);
      const auto sent = Steady::now();
      if (write(callerFd, &key, 1) != 1 || !ReadEcho(callerFd, echo) ||
          echo.size() < 5 || echo[echo.size() - 5] != key) {
        failed = true;
        break;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(Steady::now() - sent).count());
      if (n % 50 == 49) {
        if (write(callerFd, "\r", 1) != 1) failed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Drain(callerFd);
      }
    }
    done = true;
    if (write(callerFd, "\r", 1) != 1) failed = true;
  });
  while (!done || TheLink().HasBufferedInput()) {
    GetInput(0, 10, 14, 0, 0, "", 15, 0, 1, 1, 1);
    if (DoorState.CarrierDropped == 1) break;
  }
  caller.join();
  if (failed || latencies.empty()) {
    std::fprintf(stderr, "bench_inputwait: an echo did not come back\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  std::printf("key to echo: median %.0f us, 90th percentile %.0f us, worst %.0f us over %zu keys\n",
              at(0.5), at(0.9), latencies.back(), latencies.size());

  DisarmCarrierWatch();
  // The figures the script checks: processor share of the idle prompt in
  // percent, median key-to-echo time in microseconds.
  std::printf("RESULT %.4f %.0f\n", idleCpu * 100 / idleWall, at(0.5));
  return 0;
}
