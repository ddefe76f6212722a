// The local screen model and its console driver (an ANSI interpreter).
#include "screenmodel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace {

constexpr std::uint8_t kEsc = 27;

// ANSI colour numbers (30-37, 40-47) run red-green-yellow-blue; the PC's run
// blue-green-cyan-red. ANSI 1 (red) is PC 4, ANSI 4 (blue) is PC 1.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Parameters past this many are dropped; sequences longer than this are
// skipped whole. The door's longest is far shorter.
constexpr int kMaxParams = 16;
constexpr std::size_t kMaxSequence = 64;

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Bytes the console driver shows as they are: everything but ESC and the
// controls it acts on (BEL, BS, TAB, LF, CR).
constexpr std::array<bool, 256> GlyphTable() {
  std::array<bool, 256> glyph{};
  for (int ch = 0; ch < 256; ++ch) {
    glyph[ch] = !(ch == kEsc || ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 13);
  }
  return glyph;
}
constexpr std::array<bool, 256> kIsGlyph = GlyphTable();

// Shorter writes are rendered byte by byte; only long text is worth a look
// for lines that scroll away unseen.
constexpr std::size_t kSkipAtLeast = 4096;

// Where plain text (glyphs, CR, LF) ends: the next ESC, BEL, BS or TAB. Each
// kind's next place is remembered, so a long write is searched once over.
class StopBytes {
 public:
  std::size_t Next(const std::uint8_t* data, std::size_t at, std::size_t size) {
    static constexpr std::uint8_t kStops[] = {kEsc, 7, 8, 9};
    std::size_t nearest = size;
    for (int k = 0; k < 4; ++k) {
      if (!known_[k] || next_[k] < at) {
        const void* found = at < size ? std::memchr(data + at, kStops[k], size - at) : nullptr;
        next_[k] = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) : size;
        known_[k] = true;
      }
      nearest = std::min(nearest, next_[k]);
    }
    return nearest;
  }

 private:
  std::size_t next_[4] = {};
  bool known_[4] = {};
};

// The first byte at or after `at` below 0x20 (every control the console acts
// on is one), eight bytes at a time.
std::size_t NextControl(const std::uint8_t* data, std::size_t at, std::size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    while (at + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      // The lowest byte below 0x20 sets its top bit here, and none below it.
      const std::uint64_t below = (word - ones * 0x20) & ~word & (ones * 0x80);
      if (below != 0) return at + static_cast<std::size_t>(std::countr_zero(below) >> 3);
      at += 8;
    }
  }
  while (at < size && data[at] >= 0x20) ++at;
  return at;
}

}  // namespace

ScreenModel::ScreenModel() = default;

ScreenModel& LocalScreen() {
  static ScreenModel screen;
  return screen;
}

Cell ScreenModel::Read(int row, int col) const {
  if (row < 1 || row > Rows || col < 1 || col > Cols) return Cell{};
  return RowAt(row)[col - 1];
}

void ScreenModel::Put(int row, int col, Cell cell) {
  if (row < 1 || row > Rows || col < 1 || col > Cols) return;
  RowAt(row)[col - 1] = cell;
  Touch();
}

void ScreenModel::PutText(int row, int col, std::string_view text, std::uint8_t attr) {
  if (row < 1 || row > Rows) return;
  Row& cells = RowAt(row);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (c > Cols) break;
    if (c < 1) continue;
    cells[c - 1] = Cell{static_cast<std::uint8_t>(text[i]), attr};
  }
  Touch();
}

void ScreenModel::SetCursor(int row, int col) {
  cursorRow_ = Clamp(row, 1, Rows);
  cursorCol_ = Clamp(col, 1, Cols);
  pendingWrap_ = false;
  Touch();
}

void ScreenModel::SetCursorVisible(bool visible) {
  if (cursorVisible_ == visible) return;
  cursorVisible_ = visible;
  Touch();
}

void ScreenModel::SetWindow(int top, int bottom) {
  top = Clamp(top, 1, Rows);
  bottom = Clamp(bottom, 1, Rows);
  if (top > bottom) return;
  windowTop_ = top;
  windowBottom_ = bottom;
  Touch();
}

void ScreenModel::SetAttr(std::uint8_t attr) {
  pen_ = Pen{};
  pen_.fg = attr & 0x07;
  pen_.bold = (attr & 0x08) != 0;
  pen_.bg = (attr >> 4) & 0x07;
  pen_.blink = (attr & 0x80) != 0;
  attr_ = attr;
}

void ScreenModel::Fill(int row, int fromCol, int toCol, std::uint8_t attr) {
  if (fromCol > toCol) return;
  Row& cells = RowAt(row);
  std::fill(cells.begin() + (fromCol - 1), cells.begin() + toCol, Cell{' ', attr});
}

void ScreenModel::Clear(std::uint8_t attr) {
  for (int r = 1; r <= Rows; ++r) Fill(r, 1, Cols, attr);
  cursorRow_ = 1;
  cursorCol_ = 1;
  pendingWrap_ = false;
  Touch();
}

void ScreenModel::ClearWindow(std::uint8_t attr) {
  for (int r = windowTop_; r <= windowBottom_; ++r) Fill(r, 1, Cols, attr);
  cursorRow_ = windowTop_;
  cursorCol_ = 1;
  pendingWrap_ = false;
  Touch();
}

void ScreenModel::ScrollUp(int top, int bottom, std::uint8_t attr) {
  top = Clamp(top, 1, Rows);
  bottom = Clamp(bottom, 1, Rows);
  if (top > bottom) return;
  // The top row's storage becomes the new, blank bottom row.
  std::rotate(order_.begin() + (top - 1), order_.begin() + top, order_.begin() + bottom);
  Fill(bottom, 1, Cols, attr);
  Touch();
}

std::string ScreenModel::RowText(int row) const {
  std::string text;
  if (row < 1 || row > Rows) return text;
  for (const Cell& cell : RowAt(row)) text.push_back(static_cast<char>(cell.Char));
  return text;
}

// A line feed moves straight down, keeping the column (CR is separate, as on
// the DOS console). At the window's bottom row it scrolls the window instead;
// below the window the cursor stops at the last screen row.
void ScreenModel::LineFeed() {
  if (cursorRow_ == windowBottom_)
    ScrollUp(windowTop_, windowBottom_, attr_);
  else if (cursorRow_ < Rows)
    ++cursorRow_;
}

void ScreenModel::RunControl(std::uint8_t ch) {
  const int row = cursorRow_, col = cursorCol_;
  switch (ch) {
    case 7:
      ++bells_;
      break;
    case 8:
      if (cursorCol_ > 1) --cursorCol_;
      break;
    case 9:
      // Tab stops every 8 columns (9, 17, ... 73), then the last column.
      cursorCol_ = std::min(((cursorCol_ - 1) / 8 + 1) * 8 + 1, static_cast<int>(Cols));
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      cursorCol_ = 1;
      break;
    default:
      return;
  }
  // A pending wrap survives a control that leaves the cursor where it was
  // (a tab in column 80, a line feed that scrolls), as on a VT100.
  if (cursorRow_ != row || cursorCol_ != col) pendingWrap_ = false;
  Touch();
}

// The run of glyphs that starts at bytes[at], written a row at a time (text
// files are mostly long runs of glyphs); returns where the run ends.
// Wrapping is deferred as on a VT100 and the terminals BBS callers use: the
// glyph in column 80 leaves the cursor there, and only the next glyph moves to
// the next line. So a full 80-column line on the window's last row does not
// scroll by itself, and the caller's screen and ours stay line for line alike.
std::size_t ScreenModel::PutGlyphs(const std::uint8_t* bytes, std::size_t at, std::size_t size) {
  // Locals, not members, inside the loops: a store through a byte pointer
  // could change any member as far as the compiler knows.
  const std::uint8_t attr = attr_;
  while (at < size && kIsGlyph[bytes[at]]) {
    if (pendingWrap_) {
      pendingWrap_ = false;
      cursorCol_ = 1;
      LineFeed();
    }
    const int col = cursorCol_;
    const std::size_t room = std::min(static_cast<std::size_t>(Cols - col + 1), size - at);
    const std::uint8_t* __restrict from = bytes + at;
    std::size_t n = 1;
    while (n < room && kIsGlyph[from[n]]) ++n;
    Cell* __restrict cell = &RowAt(cursorRow_)[col - 1];
    for (std::size_t i = 0; i < n; ++i) cell[i] = Cell{from[i], attr};
    at += n;
    if (col + static_cast<int>(n) > Cols) {
      cursorCol_ = Cols;
      pendingWrap_ = true;
    } else {
      cursorCol_ = col + static_cast<int>(n);
    }
  }
  Touch();
  return at;
}

// Where the cursor stands after the skipped part of plain text.
struct ScreenModel::Resume {
  std::size_t at = 0;
  int row = 1, col = 1;
  bool wrap = false;
};

// Plain text (glyphs, CR and LF) that scrolls the whole window over more than
// once leaves on screen only what came after the window's last full turn:
// everything before is scrolled away. This follows the cursor through
// bytes[at...] as PutGlyphs and RunControl would, without touching a cell, up
// to the first byte that is not plain text, and tells where the rendering
// may go on with a blank window; nullopt when the text does not scroll that
// far. Only for a cursor inside the window, where every line feed at the
// bottom scrolls.
std::optional<ScreenModel::Resume> ScreenModel::SkipScrolledAway(const std::uint8_t* data, std::size_t at,
                                                                 std::size_t size) const {
  const int height = windowBottom_ - windowTop_ + 1;
  std::array<Resume, Rows> turns{};  // the state after each of the last `height` scrolls
  std::int64_t scrolls = 0;
  int row = cursorRow_, col = cursorCol_;
  bool wrap = pendingWrap_;
  auto scrolled = [&](std::size_t where) {
    turns[static_cast<std::size_t>(++scrolls % height)] = {where, row, col, wrap};
  };
  auto lineFeed = [&](std::size_t where) {
    if (row == windowBottom_) {
      scrolled(where);
    } else {
      ++row;
      wrap = false;
    }
  };
  std::size_t i = at;
  while (i < size) {
    const std::size_t control = NextControl(data, i, size);
    for (std::size_t n = control - i; n > 0;) {  // glyphs i..control-1
      if (wrap) {
        wrap = false;
        col = 1;
        lineFeed(control - n);
      }
      const std::size_t k = std::min(n, static_cast<std::size_t>(Cols - col + 1));
      n -= k;
      if (col + static_cast<int>(k) - 1 == Cols) {
        col = Cols;
        wrap = true;
      } else {
        col += static_cast<int>(k);
      }
    }
    i = control;
    if (i == size) break;
    const std::uint8_t ch = data[i];
    if (ch == 13) {
      if (col != 1) wrap = false;
      col = 1;
    } else if (ch == 10) {
      lineFeed(i + 1);
    } else if (kIsGlyph[ch]) {
      // A control character the console shows as a glyph: part of the run.
      if (wrap) {
        wrap = false;
        col = 1;
        lineFeed(i);
      }
      if (col == Cols)
        wrap = true;
      else
        ++col;
    } else {
      break;  // ESC, BEL, BS, TAB: the careful path takes over
    }
    ++i;
  }
  if (scrolls < height) return std::nullopt;
  return turns[static_cast<std::size_t>((scrolls - height + 1) % height)];
}

// The same for the common case of lines that end in CR LF, found from the
// end: once `height` line feeds have brought the cursor to the window's
// bottom, a CR LF there leaves it at the start of a fresh bottom row, and
// `height` - 1 line feeds after it scroll every older row away.
std::optional<ScreenModel::Resume> ScreenModel::SkipByLineEnds(const std::uint8_t* data, std::size_t at,
                                                               std::size_t size) const {
  const int height = windowBottom_ - windowTop_ + 1;
  std::size_t lf = size;
  for (int after = 0; after < height; ++after) {
    const void* found = memrchr(data + at, '\n', lf - at);
    if (!found) return std::nullopt;
    lf = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
  }
  while (lf == at || data[lf - 1] != '\r') {
    const void* found = memrchr(data + at, '\n', lf - at);
    if (!found) return std::nullopt;
    lf = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
  }
  std::size_t from = at;
  for (int before = 0; before < height; ++before) {
    const void* found = std::memchr(data + from, '\n', lf + 1 - from);
    if (!found) return std::nullopt;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) + 1;
  }
  return Resume{lf + 1, windowBottom_, 1, false};
}

void ScreenModel::Write(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t plainEnd = 0;  // text up to here was looked at for skipping
  StopBytes stops;
  for (std::size_t at = 0; at < size; ++at) {
    if (escState_ == 0 && at >= plainEnd && size - at >= kSkipAtLeast && cursorRow_ >= windowTop_ &&
        cursorRow_ <= windowBottom_) {
      plainEnd = stops.Next(data, at, size);
      std::optional<Resume> resume;
      if (plainEnd - at >= kSkipAtLeast) {
        resume = SkipByLineEnds(data, at, plainEnd);
        if (!resume) resume = SkipScrolledAway(data, at, plainEnd);
      }
      if (resume) {
        for (int r = windowTop_; r <= windowBottom_; ++r) Fill(r, 1, Cols, attr_);
        cursorRow_ = resume->row;
        cursorCol_ = resume->col;
        pendingWrap_ = resume->wrap;
        Touch();
        at = resume->at;
        if (at == size) break;
      }
    }
    const std::uint8_t ch = data[at];
    switch (escState_) {
      case 0:
        if (ch == kEsc) {
          escState_ = 1;
        } else if (!kIsGlyph[ch]) {  // a control the driver acts on
          RunControl(ch);
        } else {
          at = PutGlyphs(data, at, size) - 1;
        }
        break;
      case 1:
        // Only ESC [ is understood; ESC and any other byte are dropped together.
        escParams_.clear();
        escState_ = ch == '[' ? 2 : (ch == kEsc ? 1 : 0);
        break;
      default:
        if (ch == kEsc) {
          escState_ = 1;
        } else if (ch < 0x20) {
          // Controls inside a sequence act at once, as on a VT100.
          RunControl(ch);
        } else if (ch >= 0x40 && ch <= 0x7E) {
          if (escState_ == 2) RunEscape(static_cast<char>(ch));
          escState_ = 0;
        } else if (ch < 0x40) {
          if (escParams_.size() < kMaxSequence)
            escParams_.push_back(static_cast<char>(ch));
          else
            escState_ = 3;
        } else {
          escState_ = 0;  // DEL or a high byte cannot be part of a sequence
        }
        break;
    }
  }
}

void ScreenModel::RunEscape(char final) {
  std::string_view text = escParams_;
  char leader = 0;
  if (!text.empty() && text.front() >= '<' && text.front() <= '?') {
    leader = text.front();
    text.remove_prefix(1);
  }
  // Parameters: decimal numbers between semicolons; -1 stands for a missing
  // one. Anything else (intermediates, sub-parameters) is not ours: ignore.
  int params[kMaxParams];
  int count = 0;
  int value = -1;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 9999);
    } else if (c == ';') {
      if (count < kMaxParams) params[count++] = value;
      value = -1;
    } else {
      return;
    }
  }
  if (count < kMaxParams && !text.empty()) params[count++] = value;
  auto arg = [&](int i, int fallback) { return i < count && params[i] > 0 ? params[i] : fallback; };

  if (leader == '?') {
    if (final != 'h' && final != 'l') return;
    for (int i = 0; i < count; ++i)
      if (params[i] == 25) SetCursorVisible(final == 'h');
    return;
  }
  if (leader != 0) return;

  const int n = arg(0, 1);
  switch (final) {
    case 'H':
    case 'f':
      cursorRow_ = Clamp(arg(0, 1), 1, Rows);
      cursorCol_ = Clamp(arg(1, 1), 1, Cols);
      break;
    case 'A':
      cursorRow_ = std::max(cursorRow_ - n, 1);
      break;
    case 'B':
      cursorRow_ = std::min(cursorRow_ + n, static_cast<int>(Rows));
      break;
    case 'C':
      cursorCol_ = std::min(cursorCol_ + n, static_cast<int>(Cols));
      break;
    case 'D':
      cursorCol_ = std::max(cursorCol_ - n, 1);
      break;
    case 's':
      savedRow_ = cursorRow_;
      savedCol_ = cursorCol_;
      return;
    case 'u':
      cursorRow_ = savedRow_;
      cursorCol_ = savedCol_;
      break;
    case 'J': {
      const int mode = count > 0 && params[0] > 0 ? params[0] : 0;
      if (mode == 0) {
        Fill(cursorRow_, cursorCol_, Cols, attr_);
        for (int r = cursorRow_ + 1; r <= Rows; ++r) Fill(r, 1, Cols, attr_);
      } else if (mode == 1) {
        for (int r = 1; r < cursorRow_; ++r) Fill(r, 1, Cols, attr_);
        Fill(cursorRow_, 1, cursorCol_, attr_);
      } else if (mode == 2) {
        // As on the DOS console, clearing the whole screen also homes the cursor.
        for (int r = 1; r <= Rows; ++r) Fill(r, 1, Cols, attr_);
        cursorRow_ = 1;
        cursorCol_ = 1;
        pendingWrap_ = false;
      }
      Touch();
      return;
    }
    case 'K': {
      const int mode = count > 0 && params[0] > 0 ? params[0] : 0;
      if (mode == 0)
        Fill(cursorRow_, cursorCol_, Cols, attr_);
      else if (mode == 1)
        Fill(cursorRow_, 1, cursorCol_, attr_);
      else if (mode == 2)
        Fill(cursorRow_, 1, Cols, attr_);
      Touch();
      return;
    }
    case 'm':
      SelectGraphics(params, count);
      return;
    default:
      // ESC [ 6 n (the cursor-position request) and everything else: nothing
      // to show, and the local console has no one to answer.
      return;
  }
  // Every cursor movement cancels a pending wrap.
  pendingWrap_ = false;
  Touch();
}

void ScreenModel::SelectGraphics(const int* params, int count) {
  static constexpr int kReset[] = {0};
  if (count == 0) {
    params = kReset;
    count = 1;
  }
  for (int i = 0; i < count; ++i) {
    const int p = params[i] < 0 ? 0 : params[i];
    if (p >= 30 && p <= 37) {
      pen_.fg = kAnsiToPc[p - 30];
    } else if (p >= 40 && p <= 47) {
      pen_.bg = kAnsiToPc[p - 40];
    } else {
      switch (p) {
        case 0: pen_ = Pen{}; break;
        case 1: pen_.bold = true; break;
        case 5: pen_.blink = true; break;
        case 7: pen_.reverse = true; break;
        case 8: pen_.conceal = true; break;
        case 22: pen_.bold = false; break;
        case 25: pen_.blink = false; break;
        case 27: pen_.reverse = false; break;
        case 28: pen_.conceal = false; break;
        case 39: pen_.fg = 7; break;
        case 49: pen_.bg = 0; break;
        default: break;  // colours and styles the PC screen cannot show
      }
    }
  }
  UpdateAttr();
}

// Reverse swaps the two colours, bold then brightens whatever is in front, and
// concealed text takes the background colour so it is there but unseen.
void ScreenModel::UpdateAttr() {
  const int front = pen_.reverse ? pen_.bg : pen_.fg;
  const int back = pen_.reverse ? pen_.fg : pen_.bg;
  const int fg = pen_.conceal ? back : front + (pen_.bold ? 8 : 0);
  attr_ = static_cast<std::uint8_t>((pen_.blink ? 0x80 : 0) | back << 4 | fg);
}
