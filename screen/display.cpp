// Terminal output: Display, ClearScreen, NewLines and the ANSI colour sequences,
// written to the caller and mirrored on the local screen.
#include "display.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "console.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"

TerminalStateRecord Terminal;

namespace {

constexpr int LastDoorRow = 23;
constexpr int LastCol = 80;

// ESC "[0m", which ends every coloured stretch.
constexpr std::string_view Reset = "\x1b[0m";

// Foreground parts by PC colour: 0-7 normal, 8-15 the bright ("1;") form.
constexpr std::array<const char*, 16> FgParts = {
    "\x1b[0;30;", "\x1b[0;34;", "\x1b[0;32;", "\x1b[0;36;", "\x1b[0;31;", "\x1b[0;35;",
    "\x1b[0;33;", "\x1b[0;37;", "\x1b[1;30;", "\x1b[1;34;", "\x1b[1;32;", "\x1b[1;36;",
    "\x1b[1;31;", "\x1b[1;35;", "\x1b[1;33;", "\x1b[1;37;",
};
// Background parts by PC colour 0-7 (PC blue is 1, ANSI blue is 4, and so on).
constexpr std::array<const char*, 8> BgParts = {"40m", "44m", "42m", "46m",
                                                "41m", "45m", "43m", "47m"};

// The colour-code markers and the colour of their stretch ("*" takes 8 off).
struct Marker {
  char Byte;
  int Color;
};
constexpr std::array<Marker, 7> Markers = {{
    {'@', 11},
    {'^', 12},
    {'|', 13},
    {'{', 14},
    {'}', 15},
    {'~', 9},
    {'`', 10},
}};

int MarkerColor(char c) {
  for (const Marker& m : Markers) {
    if (m.Byte == c) return m.Color;
  }
  return -1;
}

bool IsMarker(char c) { return MarkerColor(c) >= 0; }
bool IsPrefix(char c) { return c == '*' || c == '%'; }

std::string Sequence(int fg, int bg) {
  ColorParts parts = ColorSequence(fg, bg);
  return parts.Fg + parts.Bg;
}

// One byte of the coloured form with the index of the text byte it came from,
// or -1 for bytes the translation put in.
struct Tagged {
  char Byte;
  int Source;
};
using TaggedText = std::vector<Tagged>;

void AppendBytes(TaggedText& to, std::string_view bytes) {
  for (char c : bytes) to.push_back({c, -1});
}

// Makes a form that starts with the colour sequence of fg on bg blink. A dim
// colour swaps its "0" for "5". A bright colour keeps its "1;" in a first copy
// of the sequence and gets the "5" in the second, so bold stays on.
void Blink(TaggedText& form, int fg, int bg) {
  if (fg <= 7) {
    if (form.size() > 2) form[2].Byte = '5';
    return;
  }
  std::string seq = Sequence(fg, bg);
  TaggedText out;
  AppendBytes(out, seq);
  out.insert(out.end(), form.begin(), form.end());
  if (out.size() > seq.size() + 2) out[seq.size() + 2].Byte = '5';
  form = std::move(out);
}

// Translates the colour-code pairs of the coloured form in place. Every text
// byte that was a marker of a translated pair is flagged in `pairMarkers`, so
// the plain form drops exactly those.
void TranslateCodes(TaggedText& form, int fg, int bg, bool blink, std::vector<bool>& pairMarkers) {
  size_t i = 0;
  while (i < form.size()) {
    int k = MarkerColor(form[i].Byte);
    if (k < 0) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < form.size() && form[j].Byte != form[i].Byte) ++j;
    if (j >= form.size()) {
      ++i;  // a marker without a partner stays visible
      continue;
    }

    auto before = [&](size_t back) { return i >= back ? form[i - back].Byte : '\0'; };
    size_t prefix = 0;
    bool dark = false, blinkStretch = false;
    if ((before(2) == '%' && before(1) == '*') || (before(2) == '*' && before(1) == '%')) {
      prefix = 2;
      dark = blinkStretch = true;
    } else if (before(1) == '*') {
      prefix = 1;
      dark = true;
    } else if (before(1) == '%') {
      prefix = 1;
      blinkStretch = true;
    }
    if (dark) k -= 8;

    if (form[i].Source >= 0) pairMarkers[form[i].Source] = true;
    if (form[j].Source >= 0) pairMarkers[form[j].Source] = true;

    TaggedText stretch;
    AppendBytes(stretch, Sequence(k, bg));
    stretch.insert(stretch.end(), form.begin() + i + 1, form.begin() + j);
    if (blinkStretch) Blink(stretch, k, bg);

    TaggedText rest;
    AppendBytes(rest, Sequence(fg, bg));
    rest.insert(rest.end(), form.begin() + j + 1, form.end());
    if (blink) Blink(rest, fg, bg);

    TaggedText rebuilt(form.begin(), form.begin() + (i - prefix));
    AppendBytes(rebuilt, Reset);
    rebuilt.insert(rebuilt.end(), stretch.begin(), stretch.end());
    AppendBytes(rebuilt, Reset);
    rebuilt.insert(rebuilt.end(), rest.begin(), rest.end());
    form = std::move(rebuilt);
    // Position i + 1 now lies in the sequences in front of the stretch, so the
    // next scan also finds markers inside the stretch.
    ++i;
  }
}

// The plain form: every prefix that stands before a marker goes with that
// marker, paired or not; then the markers of the translated pairs go.
std::string PlainForm(std::string_view text, const std::vector<bool>& pairMarkers) {
  std::vector<bool> drop(pairMarkers);
  for (size_t p = 0; p < text.size(); ++p) {
    if (p + 2 < text.size() && IsPrefix(text[p]) && IsPrefix(text[p + 1]) &&
        text[p] != text[p + 1] && IsMarker(text[p + 2])) {
      drop[p] = drop[p + 1] = drop[p + 2] = true;
      p += 2;
    } else if (p + 1 < text.size() && IsPrefix(text[p]) && IsMarker(text[p + 1])) {
      drop[p] = drop[p + 1] = true;
      p += 1;
    }
  }
  std::string plain;
  for (size_t p = 0; p < text.size(); ++p) {
    if (!drop[p]) plain += text[p];
  }
  return plain;
}

std::string ConvertCase(std::string_view text, int caseMode) {
  std::string out(text);
  for (char& c : out) {
    if (caseMode == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (caseMode == -1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::int16_t Clamp16(int value, int low, int high) {
  return static_cast<std::int16_t>(std::clamp(value, low, high));
}

}  // namespace

void FollowLocalDisplay() { TheConsole().SetDark(CallerInfo.LocalDisplay != -1); }

ColorParts ColorSequence(int fg, int bg) {
  if (CallerInfo.ColorEnabled != -1) return {FgParts[15], BgParts[0]};
  const char* fgPart = fg >= 0 && fg <= 15 ? FgParts[fg] : FgParts[15];
  const char* bgPart = bg >= 1 && bg <= 7 ? BgParts[bg] : BgParts[0];
  return {fgPart, bgPart};
}

void SendRemote(std::string_view bytes) {
  if (CallerInfo.LocalMode != 1) TheLink().Send(bytes);
}

void WriteLocal(std::string_view bytes) {
  FollowLocalDisplay();
  LocalScreen().Write(bytes);
}

void Display(std::string_view text, int fg, int bg, int blink, int beep, int row, int col,
             int newline, int centre, int caseMode, int codes) {
  if (row != 0) Terminal.CursorRow = Clamp16(row, -32768, 32767);
  if (col != 0) Terminal.CursorCol = Clamp16(col, -32768, 32767);

  std::string converted = ConvertCase(text, caseMode);

  TaggedText coloured;
  AppendBytes(coloured, Sequence(fg, bg));
  for (size_t p = 0; p < converted.size(); ++p) {
    coloured.push_back({converted[p], static_cast<int>(p)});
  }
  if (blink != 0) Blink(coloured, fg, bg);

  std::string plain = converted;
  if (codes != 0) {
    std::vector<bool> pairMarkers(converted.size(), false);
    TranslateCodes(coloured, fg, bg, blink != 0, pairMarkers);
    plain = PlainForm(converted, pairMarkers);
  }

  Terminal.CursorRow = Clamp16(Terminal.CursorRow, 1, LastDoorRow);
  Terminal.CursorCol = Clamp16(Terminal.CursorCol, 1, LastCol);

  if (centre == 1 && plain.size() <= LastCol) {
    int spare = LastCol - static_cast<int>(plain.size());
    Terminal.CursorCol = static_cast<std::int16_t>(spare < 2 ? 1 : spare / 2);
  }

  std::string output;
  if (CallerInfo.AnsiEnabled == -1) {
    output = "\x1b[" + std::to_string(Terminal.CursorRow) + ";" +
             std::to_string(Terminal.CursorCol) + "f";
    if (CallerInfo.ColorEnabled == -1) {
      for (const Tagged& t : coloured) output += t.Byte;
    } else {
      output += plain;
    }
    output += Reset;
  } else {
    output = plain;
  }

  FollowLocalDisplay();
  LocalScreen().SetCursor(Terminal.CursorRow, Terminal.CursorCol);
  LocalScreen().Write(output);

  if (beep != 0) output += '\a';  // the caller's terminal beeps, the local screen does not
  SendRemote(output);

  int shown = static_cast<int>(std::min<size_t>(plain.size(), LastCol));
  Terminal.CursorCol = Clamp16(Terminal.CursorCol + shown, 1, LastCol);

  if (newline != 0) NewLines(1);

  LocalScreen().SetAttr(0x0F);
}

void ClearScreen(int bg) {
  Terminal.CursorRow = 1;
  Terminal.CursorCol = 1;

  if (bg >= 32 || bg < 0) {
    bg = 0;
  } else {
    bg %= 8;  // 8-15, 16-23 and 24-31 fold onto 0-7
  }

  std::string composition = Sequence(15, bg) + "\x1b[2J";
  bool ansi = CallerInfo.AnsiEnabled == -1;

  SendRemote(ansi ? std::string_view(composition) : std::string_view("\f"));

  FollowLocalDisplay();
  ScreenModel& screen = LocalScreen();
  screen.SetCursor(1, 1);
  if (ansi) {
    screen.Write(composition);
  } else {
    screen.Clear(static_cast<std::uint8_t>(bg << 4 | 15));
  }
  DrawStatusLine();
}

void NewLines(int count) {
  if (count < 1) return;
  for (int n = 0; n < count; ++n) {
    SendRemote("\r\n");
    WriteLocal("\r\n");
    if (Terminal.CursorRow + 1 > LastDoorRow) {
      Terminal.CursorRow = LastDoorRow;
      if (Terminal.InputText != "\r") SendRemote("\r\n");
    } else {
      ++Terminal.CursorRow;
    }
  }
  Terminal.CursorCol = 1;
}
