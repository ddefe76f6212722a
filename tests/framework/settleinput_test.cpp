// The wait for a quiet line after a transfer, on a real connection: leftovers
// that keep coming for a while are all dropped, a line that never goes quiet
// is given up on at the limit, and a line that is gone ends the wait at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "input.h"
#include "seriallink.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// lrzsz's end-of-session frame, which a receiver repeats when it is not answered.
constexpr std::string_view EndOfSession = "**\x18" "B0800000000022d\r\x8a";

class SettleInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    link_ = MakeSystemLink(pair_[0], pair_[0]);
    SetLink(link_.get());
    int inOut = 0;
    link_->Open(1, inOut, 0, 0, 0, 3, 1);
    ASSERT_EQ(inOut, FossilSignature);
  }
  void TearDown() override {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
    SetLink(nullptr);
    link_.reset();
    for (int fd : pair_) {
      if (fd >= 0) close(fd);
    }
  }

  // The caller's side sends the frame every `gapMs` until `count` went (0: until stopped).
  void SendFrames(int gapMs, int count) {
    sender_ = std::thread([this, gapMs, count] {
      for (int n = 0; !stop_ && (count == 0 || n < count); ++n) {
        send(pair_[1], EndOfSession.data(), EndOfSession.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      }
    });
  }

  static long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  int pair_[2] = {-1, -1};
  std::unique_ptr<SerialLink> link_;
  std::thread sender_;
  std::atomic<bool> stop_{false};
};

TEST_F(SettleInputTest, DropsLeftoversUntilTheLineIsQuiet) {
  SendFrames(20, 15);
  const auto start = Clock::now();

  SettleCallerInput(500, 5000);

  const long took = MsSince(start);
  sender_.join();
  EXPECT_GE(took, 500);
  EXPECT_EQ(link_->InputWaiting(), 0) << "a leftover byte is still there for the prompt";
  // What the caller types after the quiet is kept.
  ASSERT_EQ(send(pair_[1], "\r", 1, MSG_NOSIGNAL), 1);
  pollfd readable{pair_[0], POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 5000), 1);
  EXPECT_NE(link_->InputWaiting(), 0);
  EXPECT_EQ(link_->ReadByte(), '\r');
}

TEST_F(SettleInputTest, GivesUpOnALineThatNeverGoesQuietAtTheLimit) {
  SendFrames(20, 0);
  const auto start = Clock::now();

  SettleCallerInput(500, 1000);

  const long took = MsSince(start);
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 4000);
}

TEST_F(SettleInputTest, EndsAtOnceWhenTheCallerIsGone) {
  send(pair_[1], EndOfSession.data(), EndOfSession.size(), MSG_NOSIGNAL);
  close(pair_[1]);
  pair_[1] = -1;
  const auto start = Clock::now();

  SettleCallerInput(2000, 10000);

  EXPECT_LT(MsSince(start), 1500);
}

}  // namespace
