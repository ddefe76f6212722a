// Whole-file record locks with a bounded wait. The wait blocks in the kernel
// (F_OFD_SETLKW) and a one-shot timer of this thread's interrupts it at the
// bound, so a lock that is freed is taken at once and no wait spins.
#include "recordlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "runerror.h"

namespace {

constexpr std::chrono::milliseconds DefaultWait = std::chrono::seconds(5);
std::chrono::milliseconds lockWait = DefaultWait;

// The signal that ends a wait at its bound. Its handler does nothing: the
// signal only has to make the waiting call return with EINTR.
constexpr int BoundSignal = SIGALRM;
void AtBound(int) {}

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  lock.l_pid = 0;
  return lock;
}

// Locks of the open file where the kernel has them; older kernels have only
// the process's own, which serve as long as the door holds one descriptor
// of the file at a time (it does).
int SetLock(int fd, struct flock& lock, bool wait) {
  int r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  if (r != 0 && errno == EINVAL) {
    lock.l_pid = 0;
    r = fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
  }
  return r;
}

// The wait for a lock another holder has, up to the bound.
bool WaitForLock(int fd, struct flock& lock) {
  struct sigaction quiet {}, old {};
  quiet.sa_handler = AtBound;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: the wait must come back
  sigaction(BoundSignal, &quiet, &old);
  sigset_t bound, oldMask;
  sigemptyset(&bound);
  sigaddset(&bound, BoundSignal);
  pthread_sigmask(SIG_UNBLOCK, &bound, &oldMask);

  sigevent event {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = BoundSignal;
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  timer_t timer {};
  const bool timed = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
  timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long long boundNs = static_cast<long long>(lockWait.count()) * 1000000LL;

  bool locked = false;
  int err = EAGAIN;
  for (;;) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left =
        boundNs - ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec));
    if (left <= 0) {
      // At the bound one last try, which does not wait.
      locked = SetLock(fd, lock, false) == 0;
      err = locked ? 0 : (errno == EACCES ? EAGAIN : errno);
      break;
    }
    if (!timed) {
      // No timer to be had: look again every tenth of a second instead.
      timespec pause {0, std::min(left, 100000000LL)};
      nanosleep(&pause, nullptr);
      if (SetLock(fd, lock, false) == 0) {
        locked = true;
        break;
      }
      if (errno != EAGAIN && errno != EACCES) {
        err = errno;
        break;
      }
      continue;
    }
    itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(left / 1000000000LL);
    when.it_value.tv_nsec = static_cast<long>(left % 1000000000LL);
    timer_settime(timer, 0, &when, nullptr);
    if (SetLock(fd, lock, true) == 0) {
      locked = true;
      break;
    }
    if (errno != EINTR) {
      err = errno;
      break;
    }
    // Interrupted: by the bound (the next pass sees it) or by another
    // signal (a hang-up is acted on once the lock is had or given up).
  }
  if (timed) timer_delete(timer);
  // A signal the timer raised before it was deleted has been taken by now:
  // it is delivered on the way back from the system call that follows it.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(BoundSignal, &old, nullptr);
  if (!locked) errno = err;
  return locked;
}

// A mount's options as /proc/self/mountinfo lists them for the mount that
// holds the folder (the longest mount point above it).
struct MountFacts {
  std::string Type, Source, Options;
};

std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

MountFacts MountOf(const std::string& folder) {
  char resolved[4096];
  const std::string path = realpath(folder.c_str(), resolved) ? resolved : folder;
  std::ifstream in("/proc/self/mountinfo");
  MountFacts best;
  std::size_t bestLength = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") options += "," + field;
    MountFacts m;
    std::string super;
    fields >> m.Type >> m.Source >> super;
    m.Options = options + "," + super;
    point = Unescaped(point);
    const bool holds = point == "/" || (path.compare(0, point.size(), point) == 0 &&
                                        (path.size() == point.size() || path[point.size()] == '/'));
    if (holds && point.size() >= bestLength) {
      best = m;
      bestLength = point.size();
    }
  }
  return best;
}

bool HasOption(std::string_view options, std::string_view option) {
  std::size_t at = 0;
  while (at <= options.size()) {
    std::size_t end = options.find(',', at);
    if (end == std::string_view::npos) end = options.size();
    if (options.substr(at, end - at) == option) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::chrono::milliseconds RecordLockWait() { return lockWait; }

void RaiseLockedTooLong(const std::string& file, int errorLine) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(lockWait.count()) / 1000.0);
  RaiseError(ErrorNumberForErrno(EACCES), errorLine,
             file + ": locked by another node for more than " + seconds + " seconds");
}

void SetRecordLockWait(std::chrono::milliseconds wait) {
  lockWait = wait.count() > 0 ? wait : DefaultWait;
}

bool LockWholeFile(int fd, LockKind kind) {
  struct flock lock = WholeFile(kind == LockKind::Shared ? F_RDLCK : F_WRLCK);
  if (SetLock(fd, lock, false) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  return WaitForLock(fd, lock);
}

void UnlockWholeFile(int fd) {
  struct flock lock = WholeFile(F_UNLCK);
  SetLock(fd, lock, false);
}

std::string MountLockProblem(std::string_view type, std::string_view options) {
  // Locks such a mount keeps on the client: the nodes of other machines
  // never see them.
  if (type.starts_with("nfs") && (HasOption(options, "nolock") || HasOption(options, "local_lock=all") ||
                                  HasOption(options, "local_lock=posix"))) {
    return "it is mounted with nolock or local_lock, so its locks hold on this machine only";
  }
  if ((type == "cifs" || type == "smb3") && HasOption(options, "nobrl")) {
    return "it is mounted with nobrl, so its locks hold on this machine only";
  }
  return {};
}

std::string RecordLockProblem(const std::string& folder, const std::string& sample, std::string* where) {
  const MountFacts mount = MountOf(folder);
  if (where) *where = mount.Type.empty() ? "an unknown filesystem" : mount.Type + " from " + mount.Source;
  if (std::string problem = MountLockProblem(mount.Type, mount.Options); !problem.empty()) return problem;
  if (sample.empty()) return {};
  const int fd = open(sample.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};  // nothing to try a lock on; the mount said no more
  struct stat st {};
  std::string problem;
  struct flock lock = WholeFile(F_RDLCK);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SetLock(fd, lock, false) != 0 && errno != EAGAIN &&
      errno != EACCES) {
    problem = std::string("a lock on a file there fails: ") + std::strerror(errno);
  }
  close(fd);
  return problem;
}
