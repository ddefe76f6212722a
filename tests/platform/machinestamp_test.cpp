// Names that say which machine and PID namespace made them.
#include "machinestamp.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MachineStampTest, StampHoldsTheHostNameAndTellsEveryFactApart) {
  const std::string base = StampOf("node-a.example.org", "boot-1", "pid:[4026531836]");
  EXPECT_EQ(base.substr(0, base.find('-')), "nodea");
  EXPECT_EQ(base.size(), std::string("nodea-").size() + 12);
  EXPECT_EQ(base, StampOf("node-a.example.org", "boot-1", "pid:[4026531836]"));
  // Two containers on one machine share the boot id; two machines' first
  // namespaces have the same number; two machines may share a name.
  EXPECT_NE(base, StampOf("node-a.example.org", "boot-1", "pid:[4026532174]"));
  EXPECT_NE(base, StampOf("node-a.example.org", "boot-2", "pid:[4026531836]"));
  EXPECT_NE(base, StampOf("node-a.example.net", "boot-1", "pid:[4026531836]"));
  EXPECT_EQ(StampOf("", "b", "p").substr(0, 5), "host-");
  EXPECT_EQ(StampOf("A_Very.Long.Name", "b", "p").substr(0, 6), "avery-");
  EXPECT_EQ(StampOf("abcdefghijklmnopqrstuvwxyz", "b", "p").substr(0, 17), "abcdefghijklmnop-");
}

TEST(MachineStampTest, MakerOfANameIsJudgedOnlyOnItsOwnMachine) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string here = MachineStamp(), d = std::to_string(dead);
  struct Case {
    std::string owned;
    Maker maker;
  };
  const Case cases[] = {
      {OwnedNamePart(3), Maker::ThisProcess},
      {here + "-" + std::to_string(getppid()) + "-1", Maker::Running},
      {here + "-" + d + "-1", Maker::Gone},
      {"othernode-0123456789ab-" + d + "-1", Maker::Elsewhere},
      {"othernode-0123456789ab-" + std::to_string(getpid()) + "-1", Maker::Elsewhere},
      {d + "-1", Maker::Elsewhere},  // an earlier door's name
      {"notes", Maker::NotOwned},
      {"othernode-0123-" + d + "-1", Maker::NotOwned},
      {here + "-" + d + "-x", Maker::NotOwned},
      {here + "--1", Maker::NotOwned},
      {"0-1", Maker::NotOwned},
  };
  for (const Case& c : cases) EXPECT_EQ(MakerOf(c.owned), c.maker) << c.owned;
}

// A process in another PID namespace and under another host name, as in a
// container, has a stamp of its own.
TEST(MachineStampTest, ProcessInAnotherNamespaceHasAnotherStamp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces of its own";
  const std::string here = MachineStamp();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(2);
    const pid_t inner = fork();
    if (inner == 0) {
      const std::string stamp = MachineStamp();
      _exit(write(out[1], stamp.data(), stamp.size()) == static_cast<ssize_t>(stamp.size()) ? 0 : 1);
    }
    int status = 0;
    waitpid(inner, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  close(out[1]);
  char buf[64];
  const ssize_t n = read(out[0], buf, sizeof buf);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot make a PID namespace here";
  ASSERT_GT(n, 0);
  const std::string there(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(there.substr(0, there.find('-')), here.substr(0, here.find('-'))) << "the same host name";
  EXPECT_NE(there, here);
}

}  // namespace
