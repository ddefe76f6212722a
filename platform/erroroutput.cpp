// The standard error of the programs the door starts, kept for the sysop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "process.h"

ErrorOutput::ErrorOutput() {
  // An unnamed file: nothing is left behind, and a program that says a lot
  // never blocks on a full pipe while the door waits for it to end.
  file_ = std::tmpfile();
  if (file_) {
    fd_ = fileno(file_);
  } else {
    fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
}

ErrorOutput::~ErrorOutput() {
  if (file_) {
    std::fclose(file_);
  } else if (fd_ >= 0) {
    close(fd_);
  }
}

std::vector<std::string> ErrorOutput::TakeLines(std::size_t maxLines) {
  std::vector<std::string> lines;
  if (!file_) return lines;
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end <= 0) return lines;
  std::string text;
  char buf[4096];
  for (off_t at = 0; at < end && text.size() < MaxBytes;) {
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  std::size_t skipped = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    // lrzsz ends its progress reports with CR; the last state counts.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    if (line.empty()) continue;
    if (lines.size() < maxLines) {
      lines.push_back(std::move(line));
    } else {
      ++skipped;
    }
  }
  if (skipped > 0 || end > static_cast<off_t>(text.size())) {
    lines.push_back("(more error output left out)");
  }
  // Starts afresh for the next program.
  if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
  return lines;
}
