// Finding out whether the caller's terminal shows UTF-8, and telling the link.
#include "callercharset.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "doorstate.h"
#include "input.h"
#include "seriallink.h"

namespace {

// Longest wait for both answers: a terminal that reports its cursor answers
// within a round trip, so twice the one the terminal probe measured, and
// never less than this.
constexpr int AnswerWaitMs = 2000;
// Longest cursor report (ESC [ row ; col R with four digits each). Of the
// caller's keys around the reports, no more are held than the next prompt
// keeps (MaxKeptKeys); a flood beyond that is dropped.
constexpr std::size_t MaxReport = 12;

// U+00A0 (no-break space): invisible on a UTF-8 terminal; two glyphs on one
// that takes each byte as a character.
constexpr std::string_view ProbeCharacter = "\xC2\xA0";

struct Position {
  int Row = 0, Col = 0;
};

// Takes the first cursor report (ESC [ row ; col R) out of `text`; what came
// before it goes to `keys`. Nothing while no whole report is there.
std::optional<Position> TakeReport(std::string& text, std::string& keys) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    auto number = [&](int& value) {
      const std::size_t start = i;
      value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) {
        value = value * 10 + (text[i] - '0');
        ++i;
      }
      return i > start;
    };
    Position p;
    if (!number(p.Row)) continue;
    if (i >= text.size() || text[i] != ';') continue;
    ++i;
    if (!number(p.Col)) continue;
    if (i >= text.size() || text[i] != 'R') continue;
    keys.append(text, 0, at);
    text.erase(0, i + 1);
    return p;
  }
  return std::nullopt;
}

}  // namespace

void DetectCallerCharset() {
  SerialLink& link = TheLink();
  link.SetUtf8Output(false);
  if (CallerInfo.LocalMode == 1) return;
  if (DoorState.CallerCharset == CharsetSwitch::Utf8) {
    link.SetUtf8Output(true);
    return;
  }
  // Only an ANSI terminal reports its cursor; any other keeps code page 437.
  if (DoorState.CallerCharset == CharsetSwitch::Cp437 || CallerInfo.AnsiEnabled != -1) return;

  // A terminal that did not answer the probe will not answer here either.
  if (DoorState.CursorAnswerMs < 0) return;
  const std::int64_t waitMs = std::max<std::int64_t>(AnswerWaitMs, 2 * std::int64_t{DoorState.CursorAnswerMs});

  // Where the cursor is, then the character at the start of that row, then
  // where the cursor is now.
  link.PurgeInput();
  link.Send("\x1b[6n\r" + std::string(ProbeCharacter) + "\x1b[6n");
  // `answers`: what may still be the start of a report; `keys`: the caller's
  // keys from around the reports, for the prompt that follows.
  std::string answers, keys;
  // The question's two reports are the last two: one the probe asked for
  // may still come first, on a line slower than the probe's first waits.
  std::vector<Position> reports;
  const std::size_t expected = 2 + static_cast<std::size_t>(std::max<int>(0, DoorState.CursorReportsDue));
  Clock& clock = TheClock();
  const std::int64_t deadline = clock.SteadyMs() + waitMs;
  for (;;) {
    while (reports.size() < expected && link.InputWaiting()) {
      answers += static_cast<char>(link.ReadByte());
      if (std::optional<Position> p = TakeReport(answers, keys)) reports.push_back(*p);
      // Only the text from the last Escape on can still become a report.
      const std::size_t esc = answers.rfind('\x1b');
      const std::size_t from = esc != std::string::npos && answers.size() - esc <= MaxReport ? esc : answers.size();
      keys.append(answers, 0, from);
      answers.erase(0, from);
      if (keys.size() > MaxKeptKeys) keys.resize(MaxKeptKeys);
      // A caller who keeps sending is read only until the deadline.
      if (clock.SteadyMs() > deadline) break;
    }
    if (reports.size() >= expected || link.CarrierLost() != 0) break;
    const std::int64_t left = deadline - clock.SteadyMs();
    if (left <= 0) break;
    const int fds[1] = {link.PollFd()};
    clock.WaitReadable(fds, static_cast<int>(std::min<std::int64_t>(left, 1000)));
  }
  keys += answers;
  if (keys.size() > MaxKeptKeys) keys.resize(MaxKeptKeys);
  std::optional<Position> before, after;
  if (reports.size() >= 2) {
    before = reports[reports.size() - 2];
    after = reports.back();
  } else if (!reports.empty()) {
    before = reports.front();
  }

  // The columns the character took: 1 on a UTF-8 terminal, 2 elsewhere;
  // unknown (no answer) counts as 2 for the wiping and as code page 437.
  const int moved = before && after && after->Row == before->Row ? after->Col - 1 : 2;
  const bool utf8 = moved == 1;
  std::string wipe = "\r" + std::string(utf8 ? 1 : 2, ' ');
  if (before) {
    wipe += "\x1b[" + std::to_string(before->Row) + ";" + std::to_string(before->Col) + "H";
  } else {
    wipe += "\r";
  }
  link.Send(wipe);
  link.SetUtf8Output(utf8);
  // What the caller typed meanwhile answers the next prompt.
  KeepCallerKeys(keys);
}
