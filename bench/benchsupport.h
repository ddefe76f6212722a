// The caller's line of a measuring program: a socket pair whose one end is the door's link.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "seriallink.h"

class BenchLine {
 public:
  BenchLine() = default;
  ~BenchLine() {
    if (link_) SetLink(nullptr);
    link_.reset();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  BenchLine(const BenchLine&) = delete;
  BenchLine& operator=(const BenchLine&) = delete;

  // Makes the pair and opens the door's end as start-up does with a FOSSIL
  // driver; false, with the reason on standard error, when it cannot.
  bool Open(const char* program) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
      std::perror("socketpair");
      return false;
    }
    link_ = MakeSystemLink(fds_[0], fds_[0]);
    SetLink(link_.get());
    int inOut = 0;
    link_->Open(1, inOut, 0, 0, 0, 3, 1);
    if (inOut != FossilSignature) {
      std::fprintf(stderr, "%s: the link did not open\n", program);
      return false;
    }
    return true;
  }

  // The caller's end.
  int CallerFd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<SerialLink> link_;
};
