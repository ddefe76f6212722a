// The crash-safe write-back: how the door changes a file the BBS reads after
// it. What it promises:
// - A kill at any moment leaves the old file or the new one, never a torn
//   one: the new contents are written beside it, synced and renamed over it;
//   the temporary file a killed writer leaves is removed by the next write.
// - A full disk leaves the old contents whole: a file written over in place
//   (where the folder may not be written or another user's owner and group
//   could not be kept) is written only once its space is known to be there.
// - Another user's file keeps its owner, group and mode.
// - Another machine sharing the folder: appends from every node go under an
//   exclusive record lock and never interleave; a temporary file of a writer
//   on another machine, whose process cannot be seen, goes only when a day old.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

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

// Joins lines with CR LF after each.
std::string JoinCrLf(const std::vector<std::string>& lines);

// Appends `bytes` to the file (created when missing) in one write under an
// exclusive record lock, so that lines from several nodes, on this machine or
// others sharing the folder, never interleave. A lock held by another past
// RecordLockWait() is error 70 (Permission denied), with nothing written; a
// write cut short is taken back.
void AppendToFile(std::string_view dosPath, std::string_view bytes, int errorLine = 0);

// Tests: stands in for the call that reserves a file's space (fallocate), as
// a filesystem without it would answer; nullptr goes back to the real call.
void SetSpaceReserverForTest(int (*reserve)(int fd, int mode, off_t offset, off_t length));
