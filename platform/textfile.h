// Text files as BBSes write them, read line by line. It promises that a line
// ends at LF with a CR before it dropped, that a Ctrl-Z ends the file, that a
// UTF-8 byte-order mark is no part of the first line, and that a file is read
// shared (no lock): the BBS and other nodes may read it at the same time.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads a text file line by line: a line ends at LF, a CR before it is
// dropped, a last line without LF still counts, and a Ctrl-Z ends the file.
// A UTF-8 byte-order mark at the start is read as nothing.
// Opened shared (no lock).
class TextFileReader {
 public:
  // Opens the DOS path; raises the mapped run-time error when it cannot.
  explicit TextFileReader(std::string_view dosPath, int errorLine = 0);
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Next line, or nullopt at the end of the file.
  std::optional<std::string> ReadLine();
  bool AtEnd();

 private:
  void SkipByteOrderMark();
  std::FILE* file_ = nullptr;
  bool ended_ = false;  // a Ctrl-Z mark was met
};

// The same lines as TextFileReader, for reading a long file quickly: each line
// is a view into one buffer that is reused (valid until the next call), so
// the memory used follows the longest line, not the length of the file.
class TextLineScanner {
 public:
  // Opens the DOS path; raises the mapped run-time error when it cannot.
  explicit TextLineScanner(std::string_view dosPath, int errorLine = 0);
  ~TextLineScanner();
  TextLineScanner(const TextLineScanner&) = delete;
  TextLineScanner& operator=(const TextLineScanner&) = delete;

  // Next line, or nullopt at the end of the file. The common case, a whole
  // line already in the buffer, is inline: a log is mostly short lines.
  std::optional<std::string_view> NextLine() {
    if (std::optional<std::string_view> line = TakeWholeLine()) return line;
    return NextLineAfterFill();
  }

  // The next run of whole lines, each with its line end, as they stand in
  // the file; the last run of the file may end without one. For searching
  // a long file without cutting it into lines. Not to be mixed with NextLine.
  std::optional<std::string_view> NextBlock();

  // The open file, for a lock around the reading.
  int Descriptor() const { return fd_; }

 private:
  // The next line that ends with a LF in the buffer, without its line end.
  std::optional<std::string_view> TakeWholeLine() {
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf == nullptr) return std::nullopt;
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    begin_ += length + 1;
    if (length > 0 && start[length - 1] == '\r') --length;
    return std::string_view(start, length);
  }
  std::optional<std::string_view> NextLineAfterFill();
  bool Fill();  // reads more; false at the end of the file (or a Ctrl-Z mark)

  int fd_ = -1;
  std::string name_;
  int errorLine_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // bytes read but not yet handed out
  bool atEnd_ = false;
  bool startSeen_ = false;  // the first bytes were looked at for a byte-order mark
};

// All lines of a text file (see TextFileReader).
std::vector<std::string> ReadTextLines(std::string_view dosPath, int errorLine = 0);

// The three bytes a UTF-8 file may start with to say it is UTF-8.
inline constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// Whole file as bytes; raises the mapped run-time error when it cannot be read.
std::string ReadWholeFile(std::string_view dosPath, int errorLine = 0);
