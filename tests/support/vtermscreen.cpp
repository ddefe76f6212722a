// libvterm wrapped as a code page 437 terminal for differential screen tests.
#include "vtermscreen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// ANSI colour index 0-7 (red-green-yellow-blue order) to the PC colour number.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// PC colour of a libvterm colour; `bright` is set for the bright indexes 8-15.
int PcColour(const VTermColor& colour, int fallback, bool* bright) {
  *bright = false;
  // Default colours, direct RGB values and indexes above 15 have no PC number here, so the
  // caller's fallback stands in and `bright` stays false.
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour) ||
      !VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15)
    return fallback;
  *bright = colour.indexed.idx >= 8;
  // The low three bits pick the hue and `bright` carries the rest: index 9 masks to 1, which maps
  // to PC colour 4, with `bright` set.
  return kAnsiToPc[colour.indexed.idx & 7];
}

// `digits` is a minimum width: 0x41 with four digits gives "0041", while a longer value is printed
// in full.
std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

std::string Describe(char32_t ch, std::uint8_t attr) {
  return "'" + Utf8(ch) + "' U+" + Hex(ch, 4) + " attr 0x" + Hex(attr, 2) + " (fg " +
         std::to_string(attr & 15) + ", bg " + std::to_string((attr >> 4) & 7) +
         ((attr & 0x80) ? ", blink)" : ")");
}

}  // namespace

std::uint8_t EmulatorCell::Attr() const {
  // Blink with background 1 and foreground 15 gives 0x80 | 0x10 | 0x0F = 0x9F. The masks keep an
  // oversized colour from spilling into its neighbour's bits.
  return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (bg & 7) << 4 | (fg & 15));
}

// The lead byte shows the length and each following byte carries six bits: U+2588 becomes E2 96
// 88. The value is not checked, so callers must pass a valid code point.
std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

void PrintTo(const Cell& cell, std::ostream* os) {
  *os << Describe(Cp437ToUnicode(cell.Char), cell.Attr);
}

// libvterm runs in UTF-8 mode for both kinds of input; code page 437 is translated in Feed before
// it gets there. The callbacks receive `this` as their user pointer, so the object must stay at
// its address, which the deleted copy operations ensure.
ReferenceTerminal::ReferenceTerminal(Input input) : input_(input) {
  vt_ = vterm_new(Rows, Cols);
  vterm_set_utf8(vt_, 1);
  // Answers that libvterm produces while it parses input, such as a cursor report, pile up in
  // replies_ until TakeReplies fetches them.
  vterm_output_set_callback(
      vt_, [](const char* s, size_t len, void* user) {
        static_cast<ReferenceTerminal*>(user)->replies_.append(s, len);
      },
      this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table and does not copy it, so the table must outlive the
  // constructor; `static` sees to that.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop =
          [](VTermProp prop, VTermValue* val, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
              static_cast<ReferenceTerminal*>(user)->cursorVisible_ = val->boolean != 0;
            return 1;
          },
      .bell =
          [](void* user) {
            ++static_cast<ReferenceTerminal*>(user)->bells_;
            return 1;
          },
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // A modern terminal (the sysop console) has the alternate screen, so a test
  // sees what stays on the terminal's own screen once the door has left it.
  if (input_ == Input::Utf8) vterm_screen_enable_altscreen(screen_, 1);
  // libvterm wants its screen reset before use; the 1 asks for a hard reset.
  vterm_screen_reset(screen_, 1);
}

// This frees the screen layer as well, since it belongs to the VTerm.
ReferenceTerminal::~ReferenceTerminal() { vterm_free(vt_); }

void ReferenceTerminal::Send(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

// Hands the collected sequence to libvterm in one piece and returns to plain text.
void ReferenceTerminal::EndSequence() {
  Send(sequence_);
  // Erasing the display leaves the cursor where it was, so the homing is sent as a second
  // sequence. The comparison is exact: other spellings of the erase get no homing.
  if (sequence_ == "\x1b[2J") Send("\x1b[H");
  sequence_.clear();
  state_ = 0;
}

// For code page 437 an escape sequence is held in sequence_ until its last byte, so that
// EndSequence can recognise it whole. State and text survive the call: ESC [ 2 in one call and J
// in the next still clear and home.
void ReferenceTerminal::Feed(std::string_view bytes) {
  if (input_ == Input::Utf8) {
    // No splitting or translation is needed here, and libvterm itself remembers a character or
    // sequence cut off at the end of a call.
    Send(bytes);
    return;
  }
  for (const char byte : bytes) {
    const auto ch = static_cast<std::uint8_t>(byte);
    switch (state_) {
      case 0:
        if (ch == 27) {
          sequence_.assign(1, byte);
          state_ = 1;
        } else if (ch == 12) {
          Send("\x1b[2J\x1b[H");
        } else if (ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 13) {
          // These controls must reach libvterm as they are. Other low bytes, such as 1, go to the
          // branch below and are drawn as glyphs.
          Send(std::string_view(&byte, 1));
        } else {
          Send(Utf8(Cp437ToUnicode(ch)));
        }
        break;
      case 1:
        sequence_.push_back(byte);
        // Just ESC [ opens a longer sequence. After any other byte the pair is complete, so ESC 7
        // goes out as two bytes.
        if (ch == '[')
          state_ = 2;
        else
          EndSequence();
        break;
      default:
        if (ch >= 0x80) {
          // Not part of any sequence: drop the sequence with it.
          sequence_.clear();
          state_ = 0;
          break;
        }
        sequence_.push_back(byte);
        // Parameters and intermediates lie below 0x40, so the first byte in this range is the
        // final one: in ESC [ 1 ; 3 1 m that is the m.
        if (ch >= 0x40 && ch <= 0x7E) EndSequence();
        break;
    }
  }
}

// A position off the screen yields the default cell, a blank with foreground 7 on background 0,
// and no error.
EmulatorCell ReferenceTerminal::Cell(int row, int col) const {
  EmulatorCell out;
  VTermScreenCell cell;
  // libvterm counts rows and columns from 0, hence the subtraction.
  if (row < 1 || row > Rows || col < 1 || col > Cols ||
      !vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell))
    return out;
  // An erased cell holds 0 here and keeps the default space, so it compares equal to a written
  // blank. Combining characters after the first code point are ignored.
  if (cell.chars[0] != 0) out.ch = cell.chars[0];
  bool fgBright = false, bgBright = false;
  int front = PcColour(cell.fg, 7, &fgBright);
  int back = PcColour(cell.bg, 0, &bgBright);
  // The swap has to come before the brightening, which applies to whatever ends up in front. Bold
  // reversed default text starts as 7 on 0, swaps to 0 on 7 and becomes 8 on 7, attribute 0x78.
  if (cell.attrs.reverse) std::swap(front, back);
  out.fg = front + (cell.attrs.bold || fgBright ? 8 : 0);
  // The background keeps its plain hue even when its index was bright, which leaves attribute bit
  // 7 to blink alone.
  out.bg = back;
  out.blink = cell.attrs.blink != 0;
  return out;
}

int ReferenceTerminal::CursorRow() const {
  VTermPos pos;
  // The position comes from the parser's state layer, which counts from 0.
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int ReferenceTerminal::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// The buffer is left empty, so an answer is handed out once and not sent to the door again.
std::string ReferenceTerminal::TakeReplies() { return std::exchange(replies_, {}); }

// Trailing blanks are kept, so the text holds 80 code points, though often more bytes. A row off
// the screen reads as 80 spaces.
std::string ReferenceTerminal::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= Cols; ++c) text += Utf8(Cell(row, c).ch);
  return text;
}

::testing::AssertionResult SameCells(const ScreenModel& local, const ReferenceTerminal& remote,
                                     int firstRow, int lastRow) {
  int differing = 0, firstRowDiff = 0, firstColDiff = 0;
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= ScreenModel::Cols; ++c) {
      const Cell mine = local.Read(r, c);
      const EmulatorCell theirs = remote.Cell(r, c);
      // Characters are compared as code points, because the two sides store them differently.
      if (Cp437ToUnicode(mine.Char) == theirs.ch && mine.Attr == theirs.Attr()) continue;
      // The first mismatch is remembered, while the scan goes on to get the total.
      if (differing++ == 0) {
        firstRowDiff = r;
        firstColDiff = c;
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();

  const Cell mine = local.Read(firstRowDiff, firstColDiff);
  const EmulatorCell theirs = remote.Cell(firstRowDiff, firstColDiff);
  std::string localRow;
  // The model's row is in code page 437; translating it byte by byte lets both rows line up in the
  // message.
  for (const char ch : local.RowText(firstRowDiff))
    localRow += Utf8(Cp437ToUnicode(static_cast<std::uint8_t>(ch)));
  return ::testing::AssertionFailure()
         << differing << " cell(s) differ; first at row " << firstRowDiff << ", column "
         << firstColDiff << ":\n  local:    " << Describe(Cp437ToUnicode(mine.Char), mine.Attr)
         << "\n  terminal: " << Describe(theirs.ch, theirs.Attr()) << "\n  local row:    |"
         << localRow << "|\n  terminal row: |" << remote.RowText(firstRowDiff) << "|";
}

::testing::AssertionResult SameCells(const ReferenceTerminal& ours, const ReferenceTerminal& theirs,
                                     int firstRow, int lastRow, std::string_view oursName,
                                     std::string_view theirsName) {
  int differing = 0, firstRowDiff = 0, firstColDiff = 0;
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= ReferenceTerminal::Cols; ++c) {
      const EmulatorCell a = ours.Cell(r, c), b = theirs.Cell(r, c);
      // Attributes are compared in packed form, so blink and both colours are covered at once.
      if (a.ch == b.ch && a.Attr() == b.Attr()) continue;
      if (differing++ == 0) {
        firstRowDiff = r;
        firstColDiff = c;
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  const EmulatorCell a = ours.Cell(firstRowDiff, firstColDiff);
  const EmulatorCell b = theirs.Cell(firstRowDiff, firstColDiff);
  const std::string left(oursName), right(theirsName);
  // Room for the longer name plus " row:" (five characters) and one space. With "ours" and
  // "theirs" that is 6 + 6 = 12, so the values after all four labels start in the same column.
  const std::size_t width = std::max(left.size(), right.size()) + 6;
  auto label = [&](const std::string& name, std::string_view what) {
    std::string s = name + std::string(what);
    s.resize(std::max(s.size(), width), ' ');
    return s;
  };
  return ::testing::AssertionFailure()
         << differing << " cell(s) differ; first at row " << firstRowDiff << ", column "
         << firstColDiff << ":\n  " << label(left, ":") << Describe(a.ch, a.Attr()) << "\n  "
         << label(right, ":") << Describe(b.ch, b.Attr()) << "\n  " << label(left, " row:") << "|"
         << ours.RowText(firstRowDiff) << "|\n  " << label(right, " row:") << "|"
         << theirs.RowText(firstRowDiff) << "|";
}

std::string FixedCursorReports::Take(std::string_view bytes) {
  std::string answers;
  const std::string seen = tail_ + std::string(bytes);
  for (std::size_t at = seen.find("\x1b[6n"); at != std::string::npos; at = seen.find("\x1b[6n", at + 1))
    answers += "\x1b[1;1R";
  tail_ = seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 3));
  return answers;
}

