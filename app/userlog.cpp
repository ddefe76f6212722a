// The user log: the gate that sends callers who already took the download back
// to the BBS, the caller's name in its stored form, and the log's one append.
#include "userlog.h"

#include <cerrno>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "callerrecord.h"
#include "fieldtext.h"
#include "config.h"
#include "display.h"
#include "dospath.h"
#include "textfile.h"
#include "writeback.h"
#include "input.h"
#include "program.h"
#include "recordlock.h"
#include "runerror.h"
#include "startup.h"
#include "exitdoor.h"

namespace {

// DOS file names ignore case: both spellings are the one file.
constexpr const char* LogNameRead = "VANTREL1.LOG";
constexpr const char* LogNameAppend = "vantrel1.log";
constexpr int RefusalSeconds = 5;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lower case with the first character raised.
std::string Capitalised(std::string_view part) {
  std::string out(part);
  for (char& c : out) c = Lower(c);
  if (!out.empty()) out[0] = Upper(out[0]);
  return out;
}

// The whole line is compared, case and outer blanks ignored; inner blanks
// must match exactly.
std::string Comparable(std::string_view name) { return UpperCase(TrimBoth(name)); }

// The first of the bytes `a` and `b` in text[from, size), or npos. Sixteen
// bytes at a time where the processor can compare that many at once.
std::size_t FindEither(std::string_view text, std::size_t from, char a, char b) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi8(a), wantB = _mm_set1_epi8(b);
  for (; from + 16 <= size; from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, wantA), _mm_cmpeq_epi8(block, wantB)));
    if (hits != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; from < size; ++from) {
    if (data[from] == a || data[from] == b) return from;
  }
  return std::string_view::npos;
}

// What SameName says of every line of `text` (whole lines, each with its line
// end, the file's last one perhaps without), found without cutting the text
// into lines: only where the caller's first letter stands (in either case)
// can the name begin, and only there are the name, the blanks before it back
// to the line's start and after it up to the line's end looked at. A log of
// years holds a million lines; few of them are candidates at all.
bool NameStandsOnALine(std::string_view text, std::string_view caller) {
  const char* data = text.data();
  const std::size_t size = text.size(), length = caller.size();
  for (std::size_t at = FindEither(text, 0, caller[0], Lower(caller[0])); at != std::string_view::npos;
       at = FindEither(text, at + 1, caller[0], Lower(caller[0]))) {
    if (size - at < length) return false;
    std::size_t i = 1;
    while (i < length && Upper(data[at + i]) == caller[i]) ++i;
    if (i < length) continue;
    std::size_t start = at;
    while (start > 0 && data[start - 1] == ' ') --start;
    if (start > 0 && data[start - 1] != '\n') continue;
    std::size_t end = at + length;
    while (end < size && data[end] == ' ') ++end;
    // The line ends there: at LF, at CR LF (the CR is the line end's), or
    // with the file (where a CR would be part of the last line).
    if (end == size || data[end] == '\n' || (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')) {
      return true;
    }
  }
  return false;
}

// True when the caller's name stands on a line of the log. Read under a
// shared lock: a node appending its line holds the log's exclusive lock
// while it writes, so only whole lines are ever read, on this machine or
// another sharing the folder. A lock held past the bound ends the visit as
// any unreadable log does; where the filesystem takes no locks at all the
// log is read as it is, as it always could be.
bool CallerInLog() {
  const std::string caller = Comparable(CallerInfo.UserName);
  TextLineScanner log(LogNameRead);
  if (!LockWholeFile(log.Descriptor(), LockKind::Shared) && errno == EAGAIN) {
    RaiseLockedTooLong(FileDetailName(LogNameRead, HostPath(LogNameRead)), 0);
  }
  if (!caller.empty()) {
    while (std::optional<std::string_view> lines = log.NextBlock()) {
      if (NameStandsOnALine(*lines, caller)) return true;
    }
    return false;
  }
  // A name of blanks alone matches a line of blanks.
  while (std::optional<std::string_view> line = log.NextLine()) {
    if (line->find_first_not_of(' ') == std::string_view::npos) return true;
  }
  return false;
}

void Centred(const std::string& text, int row) {
  Display(text, 14, 0, 0, 0, row, 0, 0, 1, 0, 0);
}

}  // namespace

void CheckUserLog() {
  Program.ReturningCaller = 0;
  // A missing log, or an empty one (which the probe deletes), lets everyone in.
  if (!FileHasData(LogNameRead)) return;
  if (!CallerInLog()) return;
  Program.ReturningCaller = 1;
  if (DoorConfig.ReadmitLoggedCallers == 1) return;
  ClearScreen(0);
  Centred(CallerCallName() + " has already taken the download! ", 4);
  Centred(" Returning to BBS. ", 5);
  // Long enough to be read before the BBS paints its own screen over it.
  PauseForKey(RefusalSeconds);
  ExitDoor("N");
}

// The name splits at its first blank into two parts, each lower-cased with its
// first character raised, joined by one blank: JOHN SMITH gives John Smith,
// MARY ANN JONES gives Mary Ann jones, and JOHN, two blanks, SMITH gives John,
// two blanks, smith (the second part starts with the second blank).
// A name with no blank to split at is one part: SysOp gives Sysop. Leading
// blanks are dropped first, so " JOHN SMITH" is formatted as JOHN SMITH; a
// name of blanks alone becomes empty.
std::string FormattedName(std::string_view name) {
  const std::size_t start = name.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  name.remove_prefix(start);
  const std::size_t blank = name.find(' ');
  if (blank == std::string_view::npos) return Capitalised(name);
  return Capitalised(name.substr(0, blank)) + " " + Capitalised(name.substr(blank + 1));
}

void FormatCallerName() {
  // The screens and the user log use this form; the BBS's own files get the
  // name back as the BBS wrote it.
  if (CallerInfo.BbsUserName.empty()) CallerInfo.BbsUserName = CallerInfo.UserName;
  CallerInfo.UserName = FormattedName(CallerInfo.UserName);
}

// One write of the whole line under the file's record lock: several nodes
// sharing the log, on one machine or several, never lose or mix their lines.
void AppendUserLog() {
  AppendToFile(LogNameAppend, TrimBoth(CallerInfo.UserName) + "\r\n");
}
