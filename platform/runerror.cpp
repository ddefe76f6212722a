// Run-time errors: construction and the mapping of system errors onto error numbers.
#include "runerror.h"

#include <cerrno>
#include <cstring>

RunError::RunError(int number, int line, std::string detail)
    : Number(number), Line(line), Detail(std::move(detail)) {}

const char* RunError::what() const noexcept {
  return Detail.empty() ? "run-time error" : Detail.c_str();
}

void RaiseError(int number, int line, std::string detail) {
  throw RunError(number, line, std::move(detail));
}

namespace {

ErrorReport errorReport = nullptr;

}  // namespace

void SetErrorReport(ErrorReport report) { errorReport = report; }

void EndInErrorReport(int number, int line, std::string_view detail) {
  if (errorReport != nullptr) errorReport(number, line, detail);
  // A report ends the process; one that came back is no end at all.
  RaiseError(number, line, std::string(detail));
}

int ErrorNumberForErrno(int err) {
  switch (err) {
    case ENOENT: return 53;   // File not found
    case ENOSPC:
    case EDQUOT: return 61;   // Disk full
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return 64;   // Bad file name
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY: return 70;  // Permission denied
    case ENOTDIR: return 76;  // Path not found
    case ENOMEM: return 7;    // Out of memory
    case EEXIST: return 58;   // File already exists
    case EMFILE:
    case ENFILE: return 57;   // no free handle: nearest is a device failure
    case EISDIR: return 75;   // Path/File access error
    case EXDEV: return 75;    // Path/File access error
    default: return 57;       // Device I/O error
  }
}

void RaiseSystemError(int err, int line, std::string detail) {
  if (!detail.empty()) detail += ": ";
  detail += std::strerror(err);
  throw RunError(ErrorNumberForErrno(err), line, std::move(detail));
}

namespace {
int forcedStatus = -1;
}

void EndProcess(int status) {
  throw ProcessExit{forcedStatus >= 0 ? forcedStatus : status};
}

void ForceExitStatus(int n) { forcedStatus = n & 0xFF; }
void ResetExitStatus() { forcedStatus = -1; }
