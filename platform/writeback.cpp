// The crash-safe write-back of the files the door shares with its BBS: whole
// replacement beside the old file and renamed over it, in place where that
// cannot be done, and appends under record locks.
#include "writeback.h"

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
#include "machinestamp.h"
#include "recordlock.h"
#include "runerror.h"

namespace {

// A temporary file of ReplaceFile: "." + name + ".new-" and the part that
// names its writer's machine, namespace and process (earlier doors wrote
// "." + name + ".new" + pid + "-" + n, which names no machine). Who made
// `entry`, or NotOwned when it is no temporary file of `name`.
Maker TemporaryWriter(std::string_view entry, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".new";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return Maker::NotOwned;
  std::string_view rest = entry.substr(prefix.size());
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
    // The new form is the whole stamped part, "<host>-<hash>-<pid>-<n>" (the
    // host part has no dashes, and may be digits only); "-<pid>-<n>" alone is
    // no name of ours.
    if (std::count(rest.begin(), rest.end(), '-') != 3) return Maker::NotOwned;
  }
  return MakerOf(rest);
}

// A door killed while it wrote `name` back leaves its temporary file behind;
// the next write-back removes those of writers of this machine and namespace
// that are gone. A writer that still runs (also one of another user: EPERM)
// keeps its file. The node folder may be shared with other machines, whose
// processes cannot be seen from here: their files go only when a day old.
void RemoveStaleTemporaries(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale, foreign;
  while (dirent* e = readdir(d)) {
    const Maker writer = TemporaryWriter(e->d_name, name);
    if (writer == Maker::Gone) stale.emplace_back(e->d_name);
    struct stat st {};
    if (writer == Maker::Elsewhere && lstat(JoinHostPath(dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ForeignLeftoverExpired(st.st_mtime)) {
      foreign.emplace_back(e->d_name);
    }
  }
  closedir(d);
  for (const std::string& entry : stale) unlink(JoinHostPath(dir, entry).c_str());
  for (const std::string& entry : foreign) {
    if (unlink(JoinHostPath(dir, entry).c_str()) == 0) {
      ReportForeignLeftover("removed " + JoinHostPath(dir, entry) +
                            ", a write-back's temporary file that another machine or container left "
                            "more than a day ago");
    }
  }
}

// Reserves the file's space without changing its size (fallocate); a test
// puts a stand-in for a filesystem that cannot.
int (*reserveSpace)(int fd, int mode, off_t offset, off_t length) = fallocate;

// True when `length` bytes written over the file on `fd` are known to find
// their space; false with errno set when they are not (ENOSPC) or the look
// failed. Most filesystems reserve it on request. Where that is not supported
// (some network and FUSE filesystems), the free space the filesystem reports
// must hold the whole new contents, as it must on a filesystem that writes
// every change to fresh blocks.
bool SpaceIsThere(int fd, std::size_t length) {
  if (length == 0) return true;
  int r;
  do {
    r = reserveSpace(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct statvfs fs {};
  if (fstatvfs(fd, &fs) != 0) return false;
  // Blocks kept for the superuser are there only for one.
  const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  if (blocks * static_cast<unsigned long long>(fs.f_frsize) >= length) return true;
  errno = ENOSPC;
  return false;
}

// Writes `bytes` over the file on `fd` itself: used where the new file cannot
// be written beside it. The space is known to be there before the first byte
// changes, and what lies beyond the old end goes first, so that a disk that
// fills up all the same leaves the old contents whole (cut back to their
// length).
void WriteInPlace(int fd, std::string_view bytes, int errorLine, const std::string& name) {
  auto fail = [&](int err) {
    close(fd);
    RaiseSystemError(err, errorLine, name);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(errno);
  if (!SpaceIsThere(fd, bytes.size())) fail(errno);
  auto writeAt = [&](std::size_t from, std::size_t to) {
    std::size_t done = from;
    while (done < to) {
      const ssize_t n = pwrite(fd, bytes.data() + done, to - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? ENOSPC : errno;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  };
  const std::size_t oldSize = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (bytes.size() > oldSize) {
    if (const int err = writeAt(oldSize, bytes.size()); err != 0) {
      [[maybe_unused]] int cut = ftruncate(fd, static_cast<off_t>(oldSize));
      fail(err);
    }
  }
  if (const int err = writeAt(0, std::min(oldSize, bytes.size())); err != 0) fail(err);
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) fail(errno);
  if (fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) RaiseSystemError(errno, errorLine, name);
}

// Opens the existing regular file `host` for writing in place; -1 with errno
// set when it cannot be.
int OpenInPlace(const std::string& host) {
  const int fd = open(host.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}


void ReplaceFile(std::string_view dosPath, std::string_view bytes, int errorLine) {
  std::string host = HostPath(dosPath);
  // Replace what a link points at, not the link.
  char resolved[PATH_MAX];
  struct stat old {};
  if (lstat(host.c_str(), &old) == 0 && S_ISLNK(old.st_mode) && realpath(host.c_str(), resolved)) {
    host = resolved;
  }
  // Details name the file the door really wrote, not the spelling it was given.
  const std::string name = FileDetailName(dosPath, host);
  bool hadOld = stat(host.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) RaiseSystemError(EISDIR, errorLine, name);

  size_t slash = host.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  RemoveStaleTemporaries(dir, base);

  // Where nothing may be written beside the file (a node folder the door may
  // not write to) or the new file could not keep the old one's owner and
  // group, the file itself is written over, as a DOS program would.
  auto inPlace = [&](int why) {
    const int fd = OpenInPlace(host);
    if (fd < 0) RaiseSystemError(why, errorLine, name);
    WriteInPlace(fd, bytes, errorLine, name);
  };

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = JoinHostPath(dir, "." + base + ".new-" + OwnedNamePart(static_cast<unsigned>(attempt)));
    // 0666 lets the umask decide, as for any new file.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && hadOld && S_ISREG(old.st_mode) && (errno == EACCES || errno == EPERM)) {
      return inPlace(errno);
    }
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      RaiseOpenError(host, errorLine, dosPath);
    }
  }

  auto fail = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    RaiseSystemError(err, errorLine, name);
  };
  if (hadOld) {
    // The BBS may run as another user of a shared group: the new file must
    // be the BBS's as the old one was, or the BBS may not read it back.
    struct stat made {};
    if (fstat(fd, &made) != 0) fail(errno);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0 && S_ISREG(old.st_mode)) {
      const int target = OpenInPlace(host);
      if (target >= 0) {
        close(fd);
        unlink(temp.c_str());
        return WriteInPlace(target, bytes, errorLine, name);
      }
      // Not writable in place either: a file with the door's owner and the
      // old mode is still better than none.
    }
    // The mode goes last because a change of owner clears set-id bits.
    if (fchmod(fd, old.st_mode & 07777) != 0) fail(errno);
  }
  if (!WriteAll(fd, bytes)) fail(errno);
  if (fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    RaiseSystemError(err, errorLine, name);
  }
  if (rename(temp.c_str(), host.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    RaiseSystemError(err, errorLine, name);
  }
  // Make the rename itself durable; the data is already safe either way.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void AppendToFile(std::string_view dosPath, std::string_view bytes, int errorLine) {
  std::string host = HostPath(dosPath);
  int fd = -1;
  struct stat opened {};
  for (;;) {
    fd = OpenDosFile(dosPath, O_WRONLY | O_APPEND | O_CREAT, errorLine);
    // The lock keeps whole records together even where a large append would
    // be split by the kernel, and across machines that share the folder
    // (a record lock is what NFS and SMB clients pass to the server). A node
    // that holds it past the bound has hung: the append fails rather than
    // waiting for ever or writing beside it.
    if (!LockWholeFile(fd, LockKind::Exclusive)) {
      const int err = errno;
      close(fd);
      if (err == EAGAIN) {
        RaiseLockedTooLong(FileDetailName(dosPath, host), errorLine);
      }
      RaiseSystemError(err, errorLine, FileDetailName(dosPath, host));
    }
    // Another node may have deleted the file (an empty one, found by a probe)
    // between our open and our lock: a line written now would go nowhere.
    struct stat named {};
    if (fstat(fd, &opened) == 0 && stat(host.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      break;
    }
    close(fd);
  }
  bool written = WriteAll(fd, bytes);
  int err = errno;
  // A record cut short (a full disk) is taken back while the lock still
  // keeps the other nodes out: the log holds whole records or none.
  if (!written) {
    const int cut = ftruncate(fd, opened.st_size);
    static_cast<void>(cut);  // the failure to report is the write's
  }
  if (close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) RaiseSystemError(err, errorLine, FileDetailName(dosPath, host));
}

void SetSpaceReserverForTest(int (*reserve)(int fd, int mode, off_t offset, off_t length)) {
  reserveSpace = reserve ? reserve : fallocate;
}
