// A door waiting for a caller who types nothing, the way its input loop waits: for bench/idle-wait.sh.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "seriallink.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    std::perror("socketpair");
    return 1;
  }
  auto link = MakeSystemLink(sv[0], sv[0]);
  SetLink(link.get());
  int inOut = 0;
  link->Open(1, inOut, 0, 0, 0, 3, 1);
  if (inOut != FossilSignature) {
    std::fprintf(stderr, "bench_idlewait: the link did not open\n");
    return 1;
  }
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
  SetLink(nullptr);
  link.reset();
  close(sv[0]);
  close(sv[1]);
  return 0;
}
