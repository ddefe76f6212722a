// Text files read line by line: CR LF or LF line ends, a Ctrl-Z end mark and
// a UTF-8 byte-order mark as BBS-era editors leave them.
#include "textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dospath.h"
#include "runerror.h"

namespace {

// The DOS end-of-file mark: a text file ends at its first Ctrl-Z.
constexpr char EndOfFileMark = '\x1a';

}  // namespace

TextFileReader::TextFileReader(std::string_view dosPath, int errorLine) {
  const int fd = OpenDosFile(dosPath, O_RDONLY, errorLine);
  file_ = fdopen(fd, "rb");
  if (!file_) {
    const int err = errno;
    close(fd);
    RaiseSystemError(err, errorLine, FileDetailName(dosPath, HostPath(dosPath)));
  }
  SkipByteOrderMark();
}

// Windows editors start a UTF-8 file with a byte-order mark; it is no part of
// the first line (a drop-file path or a caller's name), so it is read as
// nothing. The file is a regular one, so it can be read from its start again.
void TextFileReader::SkipByteOrderMark() {
  char start[3];
  if (std::fread(start, 1, 3, file_) == 3 && std::memcmp(start, ByteOrderMark, 3) == 0) return;
  std::rewind(file_);
}

TextFileReader::~TextFileReader() {
  if (file_) std::fclose(file_);
}

std::optional<std::string> TextFileReader::ReadLine() {
  if (ended_) return std::nullopt;
  // getline keeps NUL bytes and bytes above 127: the line is bytes, not text.
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&buf, &cap, file_);
  if (n < 0) {
    std::free(buf);
    return std::nullopt;
  }
  std::string line(buf, static_cast<size_t>(n));
  std::free(buf);
  // DOS programs may end a text file with Ctrl-Z; DOS stops reading there, so
  // the mark never becomes a line of its own or part of the last one.
  if (size_t mark = line.find(EndOfFileMark); mark != std::string::npos) {
    ended_ = true;
    line.resize(mark);
    if (line.empty()) return std::nullopt;
    return line;
  }
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

bool TextFileReader::AtEnd() {
  if (ended_) return true;
  int c = std::getc(file_);
  if (c == EOF) return true;
  if (c == EndOfFileMark) {
    ended_ = true;
    return true;
  }
  std::ungetc(c, file_);
  return false;
}

TextLineScanner::TextLineScanner(std::string_view dosPath, int errorLine)
    : name_(FileDetailName(dosPath, HostPath(dosPath))), errorLine_(errorLine), buffer_(256 * 1024) {
  // Opened as the line reader opens its files: a FIFO or a device put where
  // the file was is refused rather than waited on.
  fd_ = OpenDosFile(dosPath, O_RDONLY, errorLine);
}

TextLineScanner::~TextLineScanner() {
  if (fd_ >= 0) close(fd_);
}

bool TextLineScanner::Fill() {
  if (atEnd_) return false;
  // The unfinished line moves to the front; a line longer than the whole
  // buffer makes it grow.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseSystemError(errno, errorLine_, name_);
    if (n == 0) {
      atEnd_ = true;
      return false;
    }
    // Everything from a Ctrl-Z on is not part of the file, as for DOS; the
    // line before the mark ends as a last line without a line end does.
    char* fresh = buffer_.data() + end_;
    const void* mark = std::memchr(fresh, EndOfFileMark, static_cast<std::size_t>(n));
    end_ += mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - fresh) : static_cast<std::size_t>(n);
    if (mark) atEnd_ = true;
    // The byte-order mark of a UTF-8 file is no part of its first line, also
    // where the file's end mark came with the first read.
    if (!startSeen_) {
      startSeen_ = true;
      if (end_ >= 3 && std::memcmp(buffer_.data(), ByteOrderMark, 3) == 0) begin_ = 3;
    }
    return true;
  }
}

std::optional<std::string_view> TextLineScanner::NextLineAfterFill() {
  while (Fill()) {
    if (std::optional<std::string_view> line = TakeWholeLine()) return line;
  }
  // A last line without a line end keeps every byte, a CR included.
  if (begin_ == end_) return std::nullopt;
  std::string_view line(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return line;
}

std::optional<std::string_view> TextLineScanner::NextBlock() {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    if (const void* lf = memrchr(start, '\n', end_ - begin_)) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      begin_ += length;
      return std::string_view(start, length);
    }
    if (!Fill()) break;
  }
  // The last line of the file, without a line end.
  if (begin_ == end_) return std::nullopt;
  std::string_view rest(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return rest;
}

std::vector<std::string> ReadTextLines(std::string_view dosPath, int errorLine) {
  TextFileReader reader(dosPath, errorLine);
  std::vector<std::string> lines;
  while (auto line = reader.ReadLine()) lines.push_back(std::move(*line));
  return lines;
}

std::string ReadWholeFile(std::string_view dosPath, int errorLine) {
  const int fd = OpenDosFile(dosPath, O_RDONLY, errorLine);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      RaiseSystemError(err, errorLine, FileDetailName(dosPath, HostPath(dosPath)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}
