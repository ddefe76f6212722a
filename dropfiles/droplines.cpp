// The reading and writing rules every drop-file format shares.
#include "droplines.h"
#include "linelayout.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "clock.h"
#include "console.h"
#include "dospath.h"
#include "fieldtext.h"
#include "runerror.h"
#include "screenmodel.h"
#include "textfile.h"
#include "writeback.h"

void LogonAtClock() {
  CallerInfo.LogonTime = ClockText().substr(0, 5);
  CallerInfo.LogonMinute = MinuteOfDayText(CallerInfo.LogonTime);
}

std::vector<std::string> ReadDropLines(std::string_view dosPath, int maxLines, bool trim) {
  std::vector<std::string> slots(static_cast<size_t>(std::max(maxLines, 0)) + 1);
  std::vector<std::string> beyond;
  {
    TextFileReader reader(dosPath);
    for (int n = 1; n <= maxLines; ++n) {
      std::optional<std::string> line = reader.ReadLine();
      if (!line) break;
      slots[static_cast<size_t>(n)] = trim ? TrimBlanks(*line) : std::move(*line);
    }
    while (std::optional<std::string> line = reader.ReadLine()) beyond.push_back(std::move(*line));
  }  // closed before any slot becomes a field
  CallerInfo.LinesBeyond = std::move(beyond);
  return slots;
}

void AddLinesBeyond(std::vector<std::string>& lines) {
  lines.insert(lines.end(), CallerInfo.LinesBeyond.begin(), CallerInfo.LinesBeyond.end());
}

void ReadUserNameText(const std::string& line) { CallerInfo.UserName = line; }
std::string WriteUserNameText() { return NameForBbs(); }

void WriteDropLines(std::string_view dosPath, const std::vector<std::string>& lines) {
  // The BBS reads this file after we end; written beside it and renamed over
  // it, a failure part-way leaves the BBS its old file instead of a torn one.
  ReplaceFile(dosPath, JoinCrLf(lines));
}

void WaitSecondsOrLocalKey(int seconds) {
  if (seconds <= 0) return;
  // The same steps of 18 PC timer ticks that DelaySeconds counts.
  const std::int64_t ms = static_cast<std::int64_t>(seconds) * 18 * 65536 * 1000 / 1193182;
  Clock& clock = TheClock();
  const std::int64_t end = clock.SteadyMs() + ms;
  for (;;) {
    if (TheConsole().ReadKey() != 0) return;
    const std::int64_t now = clock.SteadyMs();
    if (now >= end) return;
    const int fd = TheConsole().PollFd();
    clock.WaitReadable(std::span<const int>(&fd, 1),
                       static_cast<int>(std::min<std::int64_t>(end - now, 1000)));
  }
}

void CheckDropFile(std::string_view dosPath, int location) {
  // A drop file that is there but unreadable, or a FIFO or device, takes the
  // same designed path; the detail tells the sysop which it was.
  const std::string problem = DosFileProblem(dosPath);
  if (problem.empty()) return;
  // The serial link is not open yet, so only the sysop sees this.
  ScreenModel& screen = LocalScreen();
  screen.Clear(screen.Attr());
  screen.Write("\a");
  screen.SetAttr(0x0C);  // 12 on 0
  screen.SetCursor(19, 20);
  screen.Write("Error reading System File!!");
  TheConsole().Present(screen);
  WaitSecondsOrLocalKey(4);
  EndInErrorReport(53, location, problem);
}
