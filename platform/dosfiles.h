// Files as the door sees them: DOS paths mapped onto the host, names found
// without regard to case, CR LF text lines, and whole-file replacement.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Maps a DOS path ("C:\PCB\PCBOARD.SYS", "welcome.ans", "..\X") onto a host
// path: backslashes become separators, a drive prefix X: becomes the directory
// in VANTREL_DRIVE_X (else the filesystem root), a path without a drive but
// with a leading backslash is on the current drive, a path that starts with
// "/" is a host path from the filesystem root (whatever the drives), and every existing
// component is found by a case-insensitive match. Components that do not
// exist keep the spelling given, so a new file gets the door's name for it.
std::string HostPath(std::string_view dosPath);
// The process's working folder, the door folder; "." when it cannot be told
// (removed under us), where relative names still work.
std::string WorkingDirectory();

// The current drive letter (upper case): the drive whose VANTREL_DRIVE_X holds
// the working directory (longest mapping wins), else C.
char CurrentDrive();
// The working directory below the current drive's root, as DOS reports it:
// backslashes, no drive, no leading backslash ("BBS\DOORS"; "" at the root).
std::string CurrentDosDirectory();

// True when the DOS path names a regular file that can be opened for reading.
bool DosFileReadable(std::string_view dosPath);
// Why the DOS path cannot be read as a file, for the sysop (the file, and that
// it is missing, exists but cannot be read and why, or is a FIFO or a
// device); empty when it can be read.
std::string DosFileProblem(std::string_view dosPath);

// Opens the DOS path with `flags` (O_RDONLY, O_RDWR, O_WRONLY | O_APPEND |
// O_CREAT, ...) so that the open itself can never wait: a FIFO, a device or a
// socket is refused like a missing file (53), a directory with 75, and the
// detail says what it is. Returns a blocking descriptor of a regular file;
// raises the mapped run-time error, naming `what` (default: the path).
int OpenDosFile(std::string_view dosPath, int flags, int errorLine = 0, std::string_view what = {});

// The name of a file for a detail line: the DOS path, and the host path
// behind it when that differs; a host path ("/...") as it was found on disk.
std::string FileDetailName(std::string_view dosPath, const std::string& host);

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

// Replaces the file at the DOS path with `bytes`: written beside it, synced and
// renamed over it, keeping the old file's owner, group and mode, so that a
// failure never leaves a truncated or empty file. Where the folder may not be
// written or the owner and group cannot be kept, the file is written over in
// place instead (space taken first, then written, cut to length and synced).
// Written in place only when the space is known to be there (reserved, or
// reported free where the filesystem cannot reserve it), so a full disk
// leaves the old contents whole. Temporary files that killed writers left
// beside the file are removed. Raises the mapped run-time error.
void ReplaceFile(std::string_view dosPath, std::string_view bytes, int errorLine = 0);

// Writes all of `bytes` to the descriptor, resuming after signals and partial
// writes; false (errno set) when it cannot go on.
bool WriteAll(int fd, std::string_view bytes);

// The three bytes a UTF-8 file may start with to say it is UTF-8.
inline constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// Joins lines with CR LF after each.
std::string JoinCrLf(const std::vector<std::string>& lines);

// Appends `bytes` to the file (created when missing) in one write under an
// exclusive record lock, so that lines from several nodes, on this machine or
// others sharing the folder, never interleave. A lock held by another past
// RecordLockWait() is error 70 (Permission denied), with nothing written; a
// write cut short is taken back.
void AppendToFile(std::string_view dosPath, std::string_view bytes, int errorLine = 0);

// Whole file as bytes; raises the mapped run-time error when it cannot be read.
std::string ReadWholeFile(std::string_view dosPath, int errorLine = 0);

// Deletes the file directly (never through a command line); false when absent.
bool DeleteDosFile(std::string_view dosPath);

// Makes sure the file `name` exists in the host directory `directory` (with or
// without its trailing slash; no DOS mapping), creating it empty when missing.
// False when it could not be created.
bool TouchHostFile(std::string_view directory, std::string_view name);

// Tests: stands in for the call that reserves a file's space (fallocate), as
// a filesystem without it would answer; nullptr goes back to the real call.
void SetSpaceReserverForTest(int (*reserve)(int fd, int mode, off_t offset, off_t length));
