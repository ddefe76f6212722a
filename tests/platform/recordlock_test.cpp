// Whole-file record locks with a bounded wait, and what the mount table says
// of a folder's locks.
#include "recordlock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "testsupport.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

long long MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// Another process holding a classic record lock of `type` on the file until
// `holdMs` have passed.
pid_t HoldLock(const std::string& path, short type, int holdMs) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1) << "the holder got no lock";
  close(ready[0]);
  return pid;
}

class RecordLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("LOG", "line\r\n");
    path = dir / "LOG";
  }
  void TearDown() override { SetRecordLockWait(std::chrono::milliseconds(0)); }
  ScratchDir dir;
  std::string path;
};

void Nothing(int) {}

// Each case: what another process holds for how long, what the door asks
// for within what bound, and whether it gets it.
TEST_F(RecordLockTest, WaitsInTheKernelUpToTheBound) {
  struct Case {
    const char* name;
    short held;
    int holdMs;
    LockKind wanted;
    int boundMs;
    bool locked;
    int minMs, maxMs;  // how long the call took
  };
  const Case cases[] = {
      {"readers share", F_RDLCK, 700, LockKind::Shared, 1000, true, 0, 500},
      {"a writer waits for a reader", F_RDLCK, 300, LockKind::Exclusive, 2000, true, 250, 1500},
      {"a reader waits for a writer", F_WRLCK, 300, LockKind::Shared, 2000, true, 250, 1500},
      {"held past the bound", F_WRLCK, 1200, LockKind::Exclusive, 400, false, 350, 1100},
  };
  // A signal in the middle of a wait (a hang-up, say) neither ends it early
  // nor makes it longer.
  struct sigaction quiet {}, old {};
  quiet.sa_handler = Nothing;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRecordLockWait(std::chrono::milliseconds(c.boundMs));
    const pid_t holder = HoldLock(path, c.held, c.holdMs);
    const pthread_t self = pthread_self();
    std::thread poke([self] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pthread_kill(self, SIGUSR1);
    });
    const int fd = open(path.c_str(), c.wanted == LockKind::Shared ? O_RDONLY : O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto start = SteadyClock::now();
    errno = 0;
    const bool locked = LockWholeFile(fd, c.wanted);
    const int err = errno;
    const long long took = MsSince(start);
    poke.join();
    EXPECT_EQ(locked, c.locked);
    if (!c.locked) {
      EXPECT_EQ(err, EAGAIN);
    }
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    close(fd);
    waitpid(holder, nullptr, 0);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

// The lock is the open file's: a second descriptor of the same process is
// held off like another node, and closing it leaves the first lock alone.
TEST_F(RecordLockTest, LockBelongsToTheOpenFile) {
  SetRecordLockWait(std::chrono::milliseconds(200));
  const int first = open(path.c_str(), O_WRONLY);
  const int second = open(path.c_str(), O_WRONLY);
  ASSERT_TRUE(LockWholeFile(first, LockKind::Exclusive));
  EXPECT_FALSE(LockWholeFile(second, LockKind::Exclusive));
  close(second);
  const int third = open(path.c_str(), O_RDONLY);
  EXPECT_FALSE(LockWholeFile(third, LockKind::Shared));
  UnlockWholeFile(first);
  EXPECT_TRUE(LockWholeFile(third, LockKind::Shared));
  close(first);
  close(third);
}

TEST(MountLockProblemTest, MountsThatKeepLocksOnTheClient) {
  struct Case {
    const char* type;
    const char* options;
    bool fault;
  };
  const Case cases[] = {
      {"ext4", "rw,relatime,errors=remount-ro", false},
      {"nfs4", "rw,relatime,vers=4.2,rsize=1048576,hard,proto=tcp,local_lock=none,addr=10.0.0.2", false},
      {"nfs", "rw,vers=3,hard,proto=tcp,nolock,local_lock=all,addr=10.0.0.2", true},
      {"nfs", "rw,vers=3,local_lock=posix", true},
      {"nfs4", "rw,vers=4.1,local_lock=flock", false},
      {"cifs", "rw,vers=3.1.1,cache=strict,nobrl,uid=1000", true},
      {"cifs", "rw,vers=3.1.1,cache=strict,uid=1000", false},
      {"ext4", "rw,nolock", false},  // only the network filesystems' option
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!MountLockProblem(c.type, c.options).empty(), c.fault) << c.type << " " << c.options;
  }
}

// The folder the tests run in holds locks for whoever shares it.
TEST_F(RecordLockTest, ScratchFolderTakesLocks) {
  std::string where;
  EXPECT_EQ(RecordLockProblem(dir.Path(), path, &where), "");
  EXPECT_FALSE(where.empty());
}

}  // namespace
