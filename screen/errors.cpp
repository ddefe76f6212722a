// The error report: the names of the run-time errors, the failure screen and
// the error log TRELIS.ERR.
#include "errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "fieldtext.h"
#include "clock.h"
#include "console.h"
#include "writeback.h"
#include "runerror.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"

namespace {

struct ErrorNameEntry {
  int Number;
  const char* Name;
};

constexpr ErrorNameEntry ErrorNames[] = {
    {1, "NEXT without FOR"},      {2, "Syntax Error"},
    {3, "RETURN without GOSUB"},  {4, "Out of DATA"},
    {5, "Illegal Function Call"}, {6, "Overflow"},
    {7, "Out of Memory"},         {9, "Subscript out of range"},
    {10, "Duplicate Definition"}, {11, "Division by Zero"},
    {13, "Type Mismatch"},        {14, "Out of String Space"},
    {24, "Device Timeout"},       {26, "FOR without NEXT"},
    {29, "WHILE without WEND"},   {30, "WEND without WHILE"},
    {50, "FIELD overflow"},       {52, "Bad File Number"},
    {53, "File not found"},       {54, "Bad File Mode"},
    {55, "File already OPEN"},    {57, "Device I/O Error"},
    {58, "File Already Exists"},  {61, "Disk Full"},
    {62, "Input Past End"},       {63, "Bad record number"},
    {64, "Bad file name"},        {68, "Device unavailable"},
    {70, "Permission denied"},    {75, "Path/File access error"},
    {76, "Path not found"},
};

// A number as the log writes it: sign position, digits, one trailing blank.
std::string LogNumber(int value) { return SignedNumber(value) + " "; }

// Waits up to `ms`, or until the sysop presses a key (the key is used up).
void WaitOrLocalKey(int ms) {
  Clock& clock = TheClock();
  const std::int64_t end = clock.SteadyMs() + ms;
  for (;;) {
    if (TheConsole().ReadKey() != 0) return;
    const std::int64_t left = end - clock.SteadyMs();
    if (left <= 0) return;
    const int fd = TheConsole().PollFd();
    clock.WaitReadable(std::span<const int>(&fd, 1), static_cast<int>(std::min<std::int64_t>(left, 500)));
  }
}

int callerIn = -1, callerOut = -1;
std::vector<std::string> waitingLines;

bool SameFile(const struct stat& a, int fd) {
  struct stat b {};
  if (fd < 0 || fstat(fd, &b) != 0) return false;
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class ErrorStream { Usable, Caller, Console, None };

// Where standard error leads: to the caller (never used: the caller sees only
// the designed screens), to the sysop console's terminal (used once the
// console is gone), or elsewhere (a host's log, a file, another terminal).
ErrorStream StandardErrorUse() {
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return ErrorStream::None;
  SerialLink& link = TheLink();
  const int callers[] = {callerIn, callerOut, link.IsOpen() ? link.ConnectionFd(false) : -1,
                         link.IsOpen() ? link.ConnectionFd(true) : -1};
  for (int fd : callers) {
    if (fd >= 0 && SameFile(err, fd)) return ErrorStream::Caller;
  }
  const std::string console = TheConsole().DevicePath();
  struct stat tty {};
  if (!console.empty() && S_ISCHR(err.st_mode) && stat(console.c_str(), &tty) == 0 &&
      S_ISCHR(tty.st_mode) && tty.st_rdev == err.st_rdev) {
    return ErrorStream::Console;
  }
  return ErrorStream::Usable;
}

void WriteToStandardError(const std::string& line) {
  WriteAll(STDERR_FILENO, line);  // when it fails there is nowhere left to tell
}

// Appends to the error log; a log that cannot be written is said on standard
// error, the one place left.
void AppendToErrorLog(const std::string& entry) {
  try {
    AppendToFile("TRELIS.ERR", entry);
  } catch (const RunError& error) {
    WriteStandardErrorLine("vantrel: cannot write the error log TRELIS.ERR: " + error.Detail);
  }
}

// The designed screen ends at row 21; the detail takes the two rows below.
void ShowDetail(ScreenModel& screen, std::string_view detail) {
  constexpr size_t Room = 2 * ScreenModel::Cols - 1;  // no scroll at row 23
  std::string text = PrintableText(detail);
  if (text.size() > Room) text = text.substr(0, Room - 3) + "...";
  screen.SetCursor(22, 1);
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(7, 0)));
  screen.Write(text);
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

void SetCallerStreams(int in, int out) {
  callerIn = in;
  callerOut = out;
}

void WriteStandardErrorLine(std::string_view text) {
  const std::string line = PrintableText(text) + "\n";
  switch (StandardErrorUse()) {
    case ErrorStream::Usable: WriteToStandardError(line); break;
    case ErrorStream::Console: waitingLines.push_back(line); break;
    case ErrorStream::Caller:
    case ErrorStream::None: break;
  }
}

void FlushStandardErrorLines() {
  std::vector<std::string> lines;
  lines.swap(waitingLines);
  for (const std::string& line : lines) WriteToStandardError(line);
}

std::string NoteLogEntry(const std::vector<std::string>& lines) {
  std::string entry = "Trellisor: NOTE ON " + DateText() + " AT " + ClockText() + "\r\n";
  for (const std::string& line : lines) entry += "  " + PrintableText(line) + "\r\n";
  return entry;
}

void NoteForSysop(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  for (const std::string& line : lines) WriteStandardErrorLine("vantrel: " + line);
  AppendToErrorLog(NoteLogEntry(lines));
}

const char* ErrorName(int number) {
  for (const ErrorNameEntry& entry : ErrorNames) {
    if (entry.Number == number) return entry.Name;
  }
  return "Undefined error";
}

std::string ErrorLogLine(int number, int line) {
  return "Trellisor: ERROR # " + LogNumber(number) + " in Line" + LogNumber(line) + " ON " +
         DateText() + " AT " + ClockText();
}

void DrawErrorBanner() {
  // The sysop must see this even with the local display switched off.
  TheConsole().SetDark(false);
  ScreenModel& screen = LocalScreen();
  screen.Clear(static_cast<std::uint8_t>(MakeAttr(15, 0)));
  screen.Write("\a");
  BigText("ERROR!", "#", 8, 20, MakeAttr(31, 4));
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(15, 0)));
  screen.SetCursor(20, 20);
}

void FatalError(int number, int line, std::string_view detail, int waitMs) {
  // Date and time of the failure itself, not of the end of the wait.
  std::string logEntry = ErrorLogLine(number, line) + "\r\n";
  if (!detail.empty()) logEntry += "  " + PrintableText(detail) + "\r\n";

  // First to standard error: should the wait below be cut short by a kill,
  // the host's log still says what failed.
  WriteStandardErrorLine("vantrel: " + std::string(ErrorName(number)) + " (error " +
                         std::to_string(number) + ", line " + std::to_string(line) + ")" +
                         (detail.empty() ? std::string() : ": " + std::string(detail)));

  // The sysop's screen only: the caller's line may be the very thing that failed.
  ScreenModel& screen = LocalScreen();
  DrawErrorBanner();
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(28, 0)));
  screen.Write(ErrorName(number));
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(15, 0)));
  screen.Write("  Aborting.......\r\n");
  if (!detail.empty()) ShowDetail(screen, detail);
  TheConsole().Present(screen);

  if (waitMs > 0) WaitOrLocalKey(waitMs);

  AppendToErrorLog(logEntry);
  EndProcess(0);
}

void ScreenErrorReport(int number, int line, std::string_view detail) { FatalError(number, line, detail); }
