// The user-log check for a caller who is not in the log (the whole log is
// read) at 10 thousand, 100 thousand and a million names, against grep doing
// the same whole-line, case-blind search of the same file. For
// bench/userlog-check.sh.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "config.h"
#include "program.h"
#include "userlog.h"

namespace {

using Steady = std::chrono::steady_clock;

// Writes the log line by line, so that this program never holds it and its
// peak memory shows what the check itself needs; the log's size in bytes.
long WriteLog(int names) {
  static const char* const first[] = {"John", "Mary", "Ann",  "Peter", "Susan", "Bob",  "Alice",
                                      "Fred", "Joan", "Mike", "Linda", "Tom",   "Kate", "Walter"};
  static const char* const last[] = {"Smith", "Jones",  "Miller", "Brown", "Taylor", "Wilson",
                                     "Moore", "Harris", "Clark",  "Lewis", "Walker", "Young"};
  std::mt19937 random(17);
  std::FILE* f = std::fopen("VANTREL1.LOG", "wb");
  if (!f) return -1;
  for (int n = 0; n < names; ++n) {
    std::fprintf(f, "%s %s%u\r\n", first[random() % std::size(first)], last[random() % std::size(last)],
                 static_cast<unsigned>(random() % 1000));
  }
  const long size = std::ftell(f);
  return std::fclose(f) == 0 ? size : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall-clock time; `cpu` gets the processor time, which a busy machine does
// not stretch.
double DoorMs(double& cpu) {
  const double cpuStart = CpuMs();
  const auto start = Steady::now();
  CheckUserLog();
  cpu = CpuMs() - cpuStart;
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double GrepMs(const std::string& name) {
  std::fflush(nullptr);
  const auto start = Steady::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(126);
    execlp("grep", "grep", "-c", "-i", "-x", "-F", "-e", name.c_str(), "VANTREL1.LOG",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

long PeakKb() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantrel-userlog-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;

  CallerInfo.UserName = "JOHN Q PUBLIC";  // in no log: every line is read
  DoorConfig.ReadmitLoggedCallers = 0;
  // grep reads its file without a line end being CR LF; the door trims the CR.
  double millionMs = 0;
  for (int names : {10000, 100000, 1000000}) {
    const long size = WriteLog(names);
    if (size < 0) return 1;
    std::vector<double> door, doorCpu, grep, ratio;
    double cpu = 0;
    DoorMs(cpu);  // warm-up: the file in the page cache
    GrepMs("JOHN Q PUBLIC\r");
    for (int run = 0; run < runs; ++run) {
      const double d = DoorMs(cpu), g = GrepMs("JOHN Q PUBLIC\r");
      doorCpu.push_back(cpu);
      if (Program.ReturningCaller != 0) return 1;
      door.push_back(d);
      grep.push_back(g);
      ratio.push_back(d / g);
    }
    if (names == 1000000) millionMs = Median(door);
    std::printf("user-log check, %7d names (%.1f MB): door %.2f ms (%.2f ms processor), grep -cixF %.2f ms, "
                "door/grep %.2f, peak memory %ld KB\n",
                names, static_cast<double>(size) / 1e6, Median(door), Median(doorCpu), Median(grep), Median(ratio),
                PeakKb());
  }
  fs::remove_all(dir);
  std::printf("RESULT %.3f\n", millionMs);
  return 0;
}
