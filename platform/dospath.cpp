// DOS paths on the host: drives mapped onto folders, every name found without
// regard to case, and opening a file so that the open can never hang the door.
#include "dospath.h"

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

#include "runerror.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Drops trailing separators ("/srv/c/" -> "/srv/c"), keeping "/" itself.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host directory a drive letter stands for, as the sysop spelled it.
std::string MappedRoot(char drive) {
  std::string var = "VANTREL_DRIVE_";
  var += drive;
  const char* value = std::getenv(var.c_str());
  if (!value || !*value) return {};
  std::string root = value;
  if (root[0] != '/') root = WorkingDirectory() + "/" + root;
  return WithoutTrailingSlash(root);
}

std::string DriveRoot(char drive) {
  std::string root = MappedRoot(drive);
  return root.empty() ? "/" : root;
}

// True when `path` is `root` or lies below it.
bool Holds(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

struct DriveAndRoot {
  char Drive;
  std::string Root;  // as the working directory spells it (resolved)
};

// The current drive and its root. Roots are compared after resolving links,
// because the working directory always comes back resolved.
DriveAndRoot CurrentDriveAndRoot() {
  std::string cwd = WorkingDirectory();
  DriveAndRoot best{'C', "/"};
  size_t bestLength = 0;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = MappedRoot(d);
    if (root.empty()) continue;
    char resolved[PATH_MAX];
    if (realpath(root.c_str(), resolved)) root = WithoutTrailingSlash(resolved);
    if (Holds(root, cwd) && root.size() > bestLength) {
      best = {d, root};
      bestLength = root.size();
    }
  }
  return best;
}

// The name in `dir` that matches `name` without regard to case; the exact
// spelling wins, then the first in sorted order so the choice is stable.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  std::string full = dir == "/" ? "/" + name : dir + "/" + name;
  struct stat st {};
  if (lstat(full.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (SameIgnoringCase(entry, name) && (found.empty() || entry < found)) found = entry;
  }
  closedir(d);
  return found;
}

// `rest` below `base` as it is spelled, when that names something that
// exists; empty when it does not, or when it climbs with "..", which must
// stop at the drive's root.
std::string ExactPath(const std::string& base, std::string_view rest) {
  std::string path = base;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    if (path != "/") path += '/';
    path += part;
  }
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? path : std::string();
}

// A missing directory on the way is "path not found", a missing file "file
// not found"; the host reports both as ENOENT.
int OpenErrno(int err, const std::string& host) {
  if (err != ENOENT) return err;
  size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0) return err;
  return IsDirectory(host.substr(0, slash)) ? err : ENOTDIR;
}

// What a file that is not a regular file is, for the sysop's detail line.
const char* FileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A FIFO or a device is no file the door can use: it would block the door
// for ever in open or read (the node hangs with the caller waiting), so it is
// refused like a missing file. A directory keeps its own error.
[[noreturn]] void NotARegularFile(mode_t mode, int errorLine, const std::string& name) {
  const int number = S_ISDIR(mode) ? ErrorNumberForErrno(EISDIR) : ErrorNumberForErrno(ENOENT);
  RaiseError(number, errorLine, name + ": " + FileTypeName(mode) + ", not a regular file");
}


}  // namespace

[[noreturn]] void RaiseOpenError(const std::string& host, int errorLine, std::string_view dosPath) {
  int err = errno;
  RaiseSystemError(OpenErrno(err, host), errorLine, FileDetailName(dosPath, host));
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string WorkingDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf)) return buf;
  return ".";  // the directory was removed under us; relative names still work
}

std::string FileDetailName(std::string_view dosPath, const std::string& host) {
  // A host path is named as the file was found: the spelling the door was
  // given may be upper-cased (the drop-file path of the configuration).
  if (!host.empty() && !dosPath.empty() && dosPath[0] == '/') return host;
  std::string name(dosPath);
  if (!host.empty() && host != name) name += " (" + host + ")";
  return name;
}

int OpenDosFile(std::string_view dosPath, int flags, int errorLine, std::string_view what) {
  const std::string host = HostPath(dosPath);
  const std::string name = what.empty() ? FileDetailName(dosPath, host) : std::string(what);
  const int fd = open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    // A FIFO without a reader, a directory opened for writing.
    if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) NotARegularFile(st.st_mode, errorLine, name);
    RaiseSystemError(OpenErrno(err, host), errorLine, name);
  }
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    RaiseSystemError(err, errorLine, name);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    NotARegularFile(st.st_mode, errorLine, name);
  }
  // A regular file never blocks; the flag only had to keep open from waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string DosFileProblem(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  const std::string name = FileDetailName(dosPath, host);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    return name + ": " + std::strerror(errno == ENOTDIR ? ENOENT : errno);
  }
  if (!S_ISREG(st.st_mode)) return name + ": " + FileTypeName(st.st_mode) + ", not a regular file";
  const int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return name + " exists but cannot be read: " + std::strerror(errno);
  // Swapped for something else since the look above.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return name + ": " + FileTypeName(st.st_mode) + ", not a regular file";
  return {};
}

std::string HostPath(std::string_view dosPath) {
  if (dosPath.empty()) return {};
  // A path that starts with "/" is the host's own (a Linux BBS writes its
  // drop-file paths that way): it is used as it is, never put under a drive.
  // Drive letters and backslashes make DOS paths.
  const bool hostPath = dosPath[0] == '/';
  std::string path(dosPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }

  // `floor` is the root of the drive the path is on: ".." never climbs above
  // it, as DOS never leaves a drive.
  std::string base, floor;
  std::string_view rest = path;
  bool hasDrive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  char drive = hasDrive ? UpperAscii(path[0]) : 0;
  if (hasDrive) rest.remove_prefix(2);
  bool absolute = !rest.empty() && rest[0] == '/';
  DriveAndRoot current = CurrentDriveAndRoot();
  if (hostPath) {
    base = floor = "/";
  } else if (hasDrive && drive != current.Drive) {
    // Only the current drive has a directory of its own; on any other drive
    // "X:NAME" is at that drive's root.
    base = floor = DriveRoot(drive);
  } else if (hasDrive && absolute) {
    base = floor = DriveRoot(drive);
  } else if (absolute) {
    base = floor = current.Root;
  } else {
    base = WorkingDirectory();
    floor = current.Root;
  }

  // Most names are spelled as they are on disk: when the path exists as
  // given, no directory needs to be listed.
  if (std::string exact = ExactPath(base, rest); !exact.empty()) return exact;

  std::string result = base;
  bool existing = IsDirectory(result);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      size_t slash = result.rfind('/');
      if (result != floor && slash != std::string::npos) {
        result = slash == 0 ? "/" : result.substr(0, slash);
        existing = IsDirectory(result);
      }
      continue;
    }
    std::string match = existing ? MatchInDirectory(result, part) : std::string();
    if (match.empty()) {
      // From here on nothing exists: keep the door's own spelling.
      existing = false;
      match = part;
    }
    result = JoinHostPath(result, match);
  }
  return result;
}

char CurrentDrive() { return CurrentDriveAndRoot().Drive; }

std::string CurrentDosDirectory() {
  std::string cwd = WorkingDirectory();
  std::string root = CurrentDriveAndRoot().Root;
  std::string below = root == "/" ? cwd.substr(1) : cwd.substr(std::min(cwd.size(), root.size() + 1));
  for (char& c : below) {
    if (c == '/') c = '\\';
  }
  return below;
}

bool DosFileReadable(std::string_view dosPath) { return DosFileProblem(dosPath).empty(); }

int FileExists(std::string_view dosPath) {
  if (dosPath.empty()) return 0;
  return DosFileReadable(dosPath) ? -1 : 0;
}

bool DeleteDosFile(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  return !host.empty() && unlink(host.c_str()) == 0;
}

bool TouchHostFile(std::string_view directory, std::string_view name) {
  if (directory.empty()) return false;
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += name;
  // An existing file is left as it is; O_NONBLOCK keeps a FIFO from holding
  // the door.
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  close(fd);
  return true;
}
