// The caller record and the text, number and file rules every drop-file format shares.
#include "callerinfo.h"
#include "linelayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "clock.h"
#include "console.h"
#include "dosfiles.h"
#include "errors.h"
#include "screenmodel.h"

CallerRecord CallerInfo;

double NumericValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Only a decimal number counts: no "inf" or "nan" spellings.
  if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return 0;
  // from_chars takes no sign and stops where the number does, which is what
  // a BBS line such as "12:30" or "2400 BPS" needs.
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (end == first) return 0;  // no number at all (COM2, "", "-", ".")
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; strtod tells overflow (huge,
    // which the field widths saturate) from underflow (zero).
    value = std::strtod(std::string(first, end).c_str(), nullptr);
  }
  // nearbyint rounds in the default mode: to nearest, halves to the even neighbour.
  value = std::nearbyint(value);
  return negative ? -value : value;
}

namespace {

template <typename Int>
Int Saturate(double value) {
  constexpr double lo = std::numeric_limits<Int>::min();
  constexpr double hi = std::numeric_limits<Int>::max();
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace

std::int16_t NumericValue16(std::string_view text) {
  return Saturate<std::int16_t>(NumericValue(text));
}

std::int32_t NumericValue32(std::string_view text) {
  return Saturate<std::int32_t>(NumericValue(text));
}

std::int16_t MinuteOfDayText(std::string_view hhmm) {
  std::string_view hours = hhmm.substr(0, 2);
  std::string_view minutes = hhmm.substr(hhmm.size() < 2 ? 0 : hhmm.size() - 2);
  return Saturate<std::int16_t>(NumericValue(hours) * 60 + NumericValue(minutes));
}

bool IsTimeOfDay(std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return false;
  const std::string_view hours = text.substr(0, text.size() - 3);
  const std::string_view minutes = text.substr(text.size() - 2);
  const char separator = text[text.size() - 3];
  if (!IsPlainNumber(hours) || !IsPlainNumber(minutes) || (separator >= '0' && separator <= '9')) {
    return false;
  }
  return NumericValue(hours) < 24 && NumericValue(minutes) < 60;
}

void LogonAtClock() {
  CallerInfo.LogonTime = ClockText().substr(0, 5);
  CallerInfo.LogonMinute = MinuteOfDayText(CallerInfo.LogonTime);
}

std::string TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string PlainNumber(std::int64_t value) { return std::to_string(value); }

std::string SignedNumber(std::int64_t value) {
  return (value >= 0 ? " " : "") + std::to_string(value);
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

const std::string& NameForBbs() {
  return CallerInfo.BbsUserName.empty() ? CallerInfo.UserName : CallerInfo.BbsUserName;
}

void ReadUserNameText(const std::string& line) { CallerInfo.UserName = line; }
std::string WriteUserNameText() { return NameForBbs(); }

bool IsPlainNumber(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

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
  FatalError(53, location, problem);
}
