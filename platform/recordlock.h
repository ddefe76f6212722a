// Whole-file record locks that nodes on every machine sharing a folder honour
// (NFS and SMB clients pass them to the server), taken with a bounded wait.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

enum class LockKind { Shared, Exclusive };

// How long a node waits for a lock another node holds before it gives up: a
// line of the user log takes a moment to write, so a longer hold means a
// node that hangs (or a server that lost its lock) and waiting on would only
// keep the caller.
std::chrono::milliseconds RecordLockWait();
// For tests: another bound (zero or less: the default again).
void SetRecordLockWait(std::chrono::milliseconds wait);

// Locks the whole of the file open on `fd` (for reading when Shared, for
// writing when Exclusive), waiting at most RecordLockWait() in the kernel.
// The lock belongs to the open file: it holds until `fd` is closed or
// UnlockWholeFile. False with errno set when it could not be had: EAGAIN when
// another holder kept it past the bound, otherwise the system's reason
// (ENOLCK: the filesystem takes no locks).
bool LockWholeFile(int fd, LockKind kind);
void UnlockWholeFile(int fd);
// The run-time error of a lock held past the bound, as DOS reports a locked
// file (permission denied), with the detail "<file>: locked by another node
// for more than 5 seconds"; `file` is the name the detail gives the file.
[[noreturn]] void RaiseLockedTooLong(const std::string& file, int errorLine);

// Whether the filesystem of the host folder `folder` holds the locks the door
// takes for the nodes of every machine that shares it: empty when it does,
// else why not. `sample` is an existing file there to try a lock on (nothing
// is written). `where` is set to what the folder is on ("ext4", "nfs4 from
// server:/export").
std::string RecordLockProblem(const std::string& folder, const std::string& sample, std::string* where);
// The part of it the mount tells: why a filesystem of `type` mounted with
// `options` (comma-separated, as the mount table lists them) keeps its
// locks on this machine; empty when it does not.
std::string MountLockProblem(std::string_view type, std::string_view options);
