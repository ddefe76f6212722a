// A door waiting for a caller who types nothing, the way its input loop waits: for bench/idle-wait.sh.
#include <cstdio>
#include <cstdlib>

#include "benchsupport.h"
#include "clock.h"
#include "seriallink.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  BenchLine line;
  if (!line.Open("bench_idlewait")) return 1;
  const std::int64_t end = TheClock().SteadyMs() + seconds * 1000LL;
  long passes = 0;
  while (TheClock().SteadyMs() < end) {
    WaitForInput(1000);
    ++passes;
    while (TheLink().InputWaiting()) TheLink().ReadByte();
    if (TheLink().CarrierEventPending()) {
      std::fprintf(stderr, "bench_idlewait: carrier lost\n");
      return 1;
    }
  }
  std::printf("waited %d s in %ld passes of the input loop\n", seconds, passes);
  return 0;
}
