// Files as the door sees them: DOS paths mapped onto the host, names found
// without regard to case, CR LF text lines, and whole-file replacement.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Maps a DOS path ("C:\PCB\PCBOARD.SYS", "welcome.ans", "..\X") onto a host
// path: backslashes become separators, a drive prefix X: becomes the directory
// in VANTREL_DRIVE_X (else the filesystem root), a path without a drive but
// with a leading backslash is on the current drive, and every existing
// component is found by a case-insensitive match. Components that do not
// exist keep the spelling given, so a new file gets the door's name for it.
std::string HostPath(std::string_view dosPath);

// The current drive letter (upper case): the drive whose VANTREL_DRIVE_X holds
// the working directory (longest mapping wins), else C.
char CurrentDrive();
// The working directory below the current drive's root, as DOS reports it:
// backslashes, no drive, no leading backslash ("BBS\DOORS"; "" at the root).
std::string CurrentDosDirectory();

// True when the DOS path names a file that exists and can be opened for reading.
bool DosFileReadable(std::string_view dosPath);

// Reads a text file line by line: a line ends at LF, a CR before it is
// dropped, a last line without LF still counts, and a Ctrl-Z ends the file.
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
  static constexpr char EndOfFileMark = '\x1a';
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

  // Next line, or nullopt at the end of the file.
  std::optional<std::string_view> NextLine();

 private:
  bool Fill();  // reads more; false at the end of the file (or a Ctrl-Z mark)

  int fd_ = -1;
  std::string name_;
  int errorLine_ = 0;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // bytes read but not yet handed out
  bool atEnd_ = false;
};

// All lines of a text file (see TextFileReader).
std::vector<std::string> ReadTextLines(std::string_view dosPath, int errorLine = 0);

// Replaces the file at the DOS path with `bytes`: written beside it, synced and
// renamed over it, keeping the old file's permissions, so that a failure never
// leaves a truncated or empty file. Raises the mapped run-time error.
void ReplaceFile(std::string_view dosPath, std::string_view bytes, int errorLine = 0);

// Joins lines with CR LF after each.
std::string JoinCrLf(const std::vector<std::string>& lines);

// Appends `bytes` to the file (created when missing) in one write under an
// exclusive lock, so that lines from several nodes never interleave.
void AppendToFile(std::string_view dosPath, std::string_view bytes, int errorLine = 0);

// Whole file as bytes; raises the mapped run-time error when it cannot be read.
std::string ReadWholeFile(std::string_view dosPath, int errorLine = 0);

// Deletes the file directly (never through a command line); false when absent.
bool DeleteDosFile(std::string_view dosPath);
