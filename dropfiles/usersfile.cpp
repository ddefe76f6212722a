// The PCBoard USERS file (one 400-byte record per caller) and the caller log,
// which both PCBoard drop-file kinds read and write.
//
// The USERS file is the BBS's user database, open on every node: the door
// reads and writes only the caller's own record, in place, and never creates,
// extends or rewrites the file. A USERS file that is missing, or too short to
// hold record UserRecord, stops the door at start-up with a run-time error
// (53 "File not found", 63 "Bad record number") that names the file: going on
// without the record would hand the BBS a caller with no level, no dates and
// no statistics at exit, and writing past the end would grow the database by
// a record of blanks. Nothing is written on that path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "binrecord.h"
#include "clock.h"
#include "dospath.h"
#include "doorstate.h"
#include "getsys.h"
#include "runerror.h"

namespace {

constexpr size_t CallerLogTextSize = 62;
constexpr size_t CallerLogRecordSize = 64;

std::string UsersFileName() {
  return "PCBoard USERS file " + FileDetailName(CallerInfo.UsersFilePath, HostPath(CallerInfo.UsersFilePath));
}

off_t RecordOffset() {
  const CallerRecord& c = CallerInfo;
  if (c.UserRecord < 1) {
    RaiseError(63, PcboardLocation,
               UsersFileName() + ": PCBOARD.SYS names user record " + std::to_string(c.UserRecord) +
                   ", but records start at 1");
  }
  return static_cast<off_t>(c.UserRecord - 1) * static_cast<off_t>(UsersRecordSize);
}

[[noreturn]] void RecordMissing(off_t fileSize) {
  RaiseError(63, PcboardLocation,
             UsersFileName() + " holds " + std::to_string(fileSize / static_cast<off_t>(UsersRecordSize)) +
                 " whole records; the caller's record " + std::to_string(CallerInfo.UserRecord) +
                 " is not there");
}

// An open file, closed on every way out; Close() reports what closing found.
class OpenFile {
 public:
  OpenFile(const std::string& dosPath, int flags, std::string what) : what_(std::move(what)) {
    fd_ = OpenDosFile(dosPath, flags, PcboardLocation, what_);
  }
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& What() const { return what_; }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) RaiseSystemError(errno, PcboardLocation, what_);
  }

 private:
  int fd_ = -1;
  std::string what_;
};

off_t FileSize(int fd, const std::string& what) {
  struct stat st {};
  if (fstat(fd, &st) != 0) RaiseSystemError(errno, PcboardLocation, what);
  if (S_ISDIR(st.st_mode)) RaiseSystemError(EISDIR, PcboardLocation, what);
  return st.st_size;
}

// pwrite of all of `bytes` at `offset`; false with errno set on failure.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

}  // namespace

void ReadUsersRecord(bool allFields) {
  CallerRecord& c = CallerInfo;
  const off_t offset = RecordOffset();
  OpenFile file(c.UsersFilePath, O_RDONLY, UsersFileName());
  const off_t size = FileSize(file.Fd(), file.What());
  if (size < offset + static_cast<off_t>(UsersRecordSize)) RecordMissing(size);
  std::string rec(UsersRecordSize, ' ');
  size_t done = 0;
  while (done < rec.size()) {
    const ssize_t n =
        pread(file.Fd(), rec.data() + done, rec.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseSystemError(errno, PcboardLocation, file.What());
    if (n == 0) RecordMissing(offset + static_cast<off_t>(done));  // cut under us
    done += static_cast<size_t>(n);
  }
  file.Close();
  c.UsersFileRecord = rec;

  if (allFields) {
    c.City = TrimBlanks(GetText(rec, 25, 24));
    c.DataPhone = TrimBlanks(GetText(rec, 61, 13));
    c.HomePhone = TrimBlanks(GetText(rec, 74, 13));
  }
  // Stored as yymmdd; the door shows and writes mm-dd-yy.
  const std::string lastOn = TrimBlanks(GetText(rec, 87, 6));
  c.LastDateOn = Mid(lastOn, 3, 2) + "-" + Mid(lastOn, 5, 2) + "-" + Mid(lastOn, 1, 2);
  c.LastScanDate = GetText(rec, 101, 6);
  c.ExpirationDate = GetText(rec, 185, 6);
  if (!allFields) return;
  c.ExpertMode = GetText(rec, 98, 1);
  c.Protocol = GetText(rec, 99, 1);
  c.SecurityLevel = GetByte(rec, 107);
  c.TimesOn = GetInt16(rec, 108);
  c.PageLength = static_cast<std::int16_t>(GetByte(rec, 110));
  c.Uploads = GetInt16(rec, 111);
  c.Downloads = GetInt16(rec, 113);
  c.Comment = GetText(rec, 123, 30);
}

void WriteUsersRecord() {
  const CallerRecord& c = CallerInfo;
  const off_t offset = RecordOffset();
  std::string rec = c.UsersFileRecord;
  rec.resize(UsersRecordSize, ' ');
  // The byte fields are checked before the file is opened, so a bad value
  // leaves the database untouched.
  PutText(rec, 25, 24, c.City);
  PutText(rec, 61, 13, c.DataPhone);
  PutText(rec, 74, 13, c.HomePhone);
  PutText(rec, 87, 6, Mid(c.LastDateOn, 7, 2) + Mid(c.LastDateOn, 1, 2) + Mid(c.LastDateOn, 4, 2));
  PutText(rec, 98, 1, c.ExpertMode);
  PutText(rec, 99, 1, c.Protocol);
  PutText(rec, 101, 6, c.LastScanDate);
  PutByte(rec, 107, c.SecurityLevel, PcboardLocation, "security level");
  PutInt16(rec, 108, c.TimesOn);
  PutByte(rec, 110, c.PageLength, PcboardLocation, "page length");
  PutInt16(rec, 111, c.Uploads);
  PutInt16(rec, 113, c.Downloads);
  PutText(rec, 123, 30, c.Comment);
  PutText(rec, 185, 6, c.ExpirationDate);

  // No O_CREAT: the door never makes a user database of its own.
  OpenFile file(c.UsersFilePath, O_WRONLY, UsersFileName());
  // The file may have been cut since start-up; writing past its end would
  // add records the BBS never made.
  const off_t size = FileSize(file.Fd(), file.What());
  if (size < offset + static_cast<off_t>(UsersRecordSize)) RecordMissing(size);
  if (!WriteAllAt(file.Fd(), rec, offset) || fdatasync(file.Fd()) != 0) {
    RaiseSystemError(errno, PcboardLocation, file.What());
  }
  file.Close();
}

std::string CallerLogFile() {
  const CallerRecord& c = CallerInfo;
  return c.Node > 0 ? c.CallerLogPath + PlainNumber(c.Node) : c.CallerLogPath;
}

void AppendCallerLog(int logFd, std::string_view text) {
  std::string entry(text.substr(0, CallerLogTextSize));
  entry.resize(CallerLogTextSize, ' ');
  entry += "\r\n";
  // After the last whole record: a torn record at the end is overwritten,
  // which keeps the log a file of 64-byte records.
  const off_t size = FileSize(logFd, CallerLogFile());
  const off_t offset = size / static_cast<off_t>(CallerLogRecordSize) * static_cast<off_t>(CallerLogRecordSize);
  if (!WriteAllAt(logFd, entry, offset)) RaiseSystemError(errno, PcboardLocation, CallerLogFile());
}

void WriteCallerLogOff() {
  const CallerRecord& c = CallerInfo;
  const LocalTime now = TheClock().Now();
  const std::string date = TwoDigits(now.Month) + "-" + TwoDigits(now.Day) + "-" + TwoDigits(now.Year % 100);
  const std::string time = TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute);
  const std::string entries[] = {
      "      Logged off from (" + DoorState.ProgramName + ")",
      "      Minutes Used:" + SignedNumber(c.TimeUsed),
      date + " (" + time + ") (" + PlainNumber(c.Node) + ") " + TrimBlanks(NameForBbs()) + " Off Normally",
      std::string(CallerLogTextSize, '*'),
  };

  const std::string path = CallerLogFile();
  OpenFile log(path, O_WRONLY | O_CREAT, "caller log " + path);
  // Every node logs here. Other doors of ours wait for the lock, so the four
  // entries stay together; the BBS itself appends between callers.
  while (flock(log.Fd(), LOCK_EX) != 0) {
    if (errno != EINTR) RaiseSystemError(errno, PcboardLocation, log.What());
  }
  for (const std::string& e : entries) AppendCallerLog(log.Fd(), e);
  log.Close();
}
