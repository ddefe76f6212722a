// Hang-up signals: a flag and a self-pipe, nothing else in the handler.
#include "hangup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

volatile sig_atomic_t hangUpSignal = 0;
int wakePipe[2] = {-1, -1};

void Wake() {
  if (wakePipe[1] < 0) return;
  const char byte = 1;
  // A full pipe already wakes every wait; nothing more to do then.
  [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
}

// Async-signal-safe: a store and a write.
void OnHangUp(int sig) {
  const int savedErrno = errno;
  hangUpSignal = sig;
  Wake();
  errno = savedErrno;
}

}  // namespace

void InstallHangUpSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;

  struct sigaction onHangUp {};
  onHangUp.sa_handler = OnHangUp;
  sigemptyset(&onHangUp.sa_mask);
  // Blocking calls elsewhere (a file write, a lock) carry on; every wait of
  // the door is in poll, which the signal always interrupts.
  onHangUp.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &onHangUp, nullptr);
  sigaction(SIGTERM, &onHangUp, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGQUIT, &ignore, nullptr);

  // A BBS may start the door with these blocked; they must get through.
  sigset_t hangUps;
  sigemptyset(&hangUps);
  sigaddset(&hangUps, SIGHUP);
  sigaddset(&hangUps, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &hangUps, nullptr);
}

bool HangUpSignalled() { return hangUpSignal != 0; }

int HangUpWakeFd() { return wakePipe[0]; }

void DrainHangUpWake() {
  if (wakePipe[0] < 0) return;
  char buf[64];
  while (read(wakePipe[0], buf, sizeof buf) > 0) {
  }
}

void SignalHangUpForTest() {
  hangUpSignal = SIGHUP;
  Wake();
}

void ResetHangUpForTest() {
  hangUpSignal = 0;
  DrainHangUpWake();
}
