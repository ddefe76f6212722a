// DOS paths on the host: the drive letters, the current drive and folder, and
// every name found without regard to case. It promises that a path names the
// same file on the host whatever case the BBS wrote it in, and that opening a
// file never waits: a FIFO or a device is refused, not opened.
#pragma once

#include <string>
#include <string_view>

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
// The same as the BASIC-era test the door was written against: -1 when the
// file exists and can be opened for reading, else 0 (also for an empty path).
int FileExists(std::string_view dosPath);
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

// Raises the run-time error of an open of the host path `host` that failed
// with errno: a missing folder on the way is "path not found", a missing file
// "file not found".
[[noreturn]] void RaiseOpenError(const std::string& host, int errorLine, std::string_view dosPath);

// `name` in the host folder `dir` ("/" + name at the root).
std::string JoinHostPath(const std::string& dir, const std::string& name);

// Deletes the file directly (never through a command line); false when absent.
bool DeleteDosFile(std::string_view dosPath);

// Makes sure the file `name` exists in the host directory `directory` (with or
// without its trailing slash; no DOS mapping), creating it empty when missing.
// False when it could not be created.
bool TouchHostFile(std::string_view directory, std::string_view name);
