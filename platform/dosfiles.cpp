// Files as the door sees them: DOS paths mapped onto the host, names found
// without regard to case, CR LF text lines, and whole-file replacement.
#include "dosfiles.h"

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

#include "machinestamp.h"
#include "recordlock.h"
#include "runerror.h"

namespace {

// The DOS end-of-file mark: a text file ends at its first Ctrl-Z.
constexpr char EndOfFileMark = '\x1a';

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

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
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

[[noreturn]] void OpenFailed(const std::string& host, int errorLine, std::string_view dosPath) {
  int err = errno;
  RaiseSystemError(OpenErrno(err, host), errorLine, FileDetailName(dosPath, host));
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
    const std::size_t dash = rest.find('-');
    // The new form has its stamp in front; "-<pid>-<n>" alone is no name of ours.
    if (dash == std::string_view::npos || rest.substr(0, dash).find_first_not_of("0123456789") ==
                                              std::string_view::npos) {
      return Maker::NotOwned;
    }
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
    if (writer == Maker::Elsewhere && lstat(Join(dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ForeignLeftoverExpired(st.st_mtime)) {
      foreign.emplace_back(e->d_name);
    }
  }
  closedir(d);
  for (const std::string& entry : stale) unlink(Join(dir, entry).c_str());
  for (const std::string& entry : foreign) {
    if (unlink(Join(dir, entry).c_str()) == 0) {
      ReportForeignLeftover("removed " + Join(dir, entry) +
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
    result = Join(result, match);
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
    if (void* mark = std::memchr(fresh, EndOfFileMark, static_cast<std::size_t>(n))) {
      end_ += static_cast<std::size_t>(static_cast<char*>(mark) - fresh);
      atEnd_ = true;
      return true;
    }
    end_ += static_cast<std::size_t>(n);
    // The byte-order mark of a UTF-8 file is no part of its first line.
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
    temp = Join(dir, "." + base + ".new-" + OwnedNamePart(static_cast<unsigned>(attempt)));
    // 0666 lets the umask decide, as for any new file.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && hadOld && S_ISREG(old.st_mode) && (errno == EACCES || errno == EPERM)) {
      return inPlace(errno);
    }
    if (fd < 0 && (errno != EEXIST || attempt > 100)) {
      OpenFailed(host, errorLine, dosPath);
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
        RaiseError(ErrorNumberForErrno(EACCES), errorLine,
                   FileDetailName(dosPath, host) + ": " + LockedTooLongText());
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

bool DeleteDosFile(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  return !host.empty() && unlink(host.c_str()) == 0;
}

void SetSpaceReserverForTest(int (*reserve)(int fd, int mode, off_t offset, off_t length)) {
  reserveSpace = reserve ? reserve : fallocate;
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
