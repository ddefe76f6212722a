// The error report: the names of the run-time errors, the failure screen and
// the error log TRELIS.ERR.
#include "errors.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "callerinfo.h"
#include "clock.h"
#include "console.h"
#include "dosfiles.h"
#include "runerror.h"
#include "screenmodel.h"
#include "screenutil.h"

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

}  // namespace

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

void FatalError(int number, int line) {
  // Date and time of the failure itself, not of the end of the wait.
  const std::string logLine = ErrorLogLine(number, line) + "\r\n";

  // The sysop's screen only: the caller's line may be the very thing that failed.
  ScreenModel& screen = LocalScreen();
  DrawErrorBanner();
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(28, 0)));
  screen.Write(ErrorName(number));
  screen.SetAttr(static_cast<std::uint8_t>(MakeAttr(15, 0)));
  screen.Write("  Aborting.......\r\n");
  TheConsole().Present(screen);

  WaitOrLocalKey(2000);

  try {
    AppendToFile("TRELIS.ERR", logLine);
  } catch (const RunError&) {
    // Nothing is left to report a failing log to; the screen has said it all.
  }
  EndProcess(0);
}
