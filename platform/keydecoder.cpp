// Turns the bytes xterm, the Linux console and tmux send for keys into PC key codes.
#include "keydecoder.h"

#include <termkey.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

#include "keycodes.h"
#include "screenmodel.h"

namespace {

// How long a lone Escape waits for the rest of a sequence. Terminals send a
// whole sequence in one write, so this only has to cover scheduling jitter.
constexpr int kEscapeDelayMs = 50;

// libtermkey names the keypad and editing keys as the VT220 does; the PC knows
// them under these scan codes. Find and Select are what the Linux console and
// tmux send for Home and End (ESC [1~ and ESC [4~).
struct SymCode {
  TermKeySym sym;
  int code;
};
constexpr SymCode kNavigationKeys[] = {
    {TERMKEY_SYM_UP, Key::Up},          {TERMKEY_SYM_DOWN, Key::Down},
    {TERMKEY_SYM_LEFT, Key::Left},      {TERMKEY_SYM_RIGHT, Key::Right},
    {TERMKEY_SYM_HOME, Key::Home},      {TERMKEY_SYM_FIND, Key::Home},
    {TERMKEY_SYM_END, Key::End},        {TERMKEY_SYM_SELECT, Key::End},
    {TERMKEY_SYM_PAGEUP, Key::PageUp},  {TERMKEY_SYM_PAGEDOWN, Key::PageDown},
    {TERMKEY_SYM_INSERT, Key::Insert},  {TERMKEY_SYM_DELETE, Key::Delete},
};

// Scan codes of F1-F12: plain, with Shift, with Ctrl, with Alt.
constexpr int kFunctionScan[4][12] = {
    {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134},
    {84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136},
    {94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 137, 138},
    {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140},
};
constexpr int kPlainRow = 0, kShiftRow = 1, kCtrlRow = 2, kAltRow = 3;
// Terminfo numbers modified function keys on: F13-F24 are Shift-F1-F12,
// F25-F36 Ctrl, F37-F48 Ctrl-Shift (no PC code), F49-F60 Alt.
constexpr int kTerminfoRow[5] = {kPlainRow, kShiftRow, kCtrlRow, -1, kAltRow};
constexpr int kShiftTab = 15 * 256;

// Alt with a letter or digit gives the key's scan code with no character.
constexpr std::string_view kAltRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr int kAltRowFirstScan[] = {120, 16, 30, 44};

int AltCode(long cp) {
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  for (std::size_t row = 0; row < std::size(kAltRows); ++row) {
    std::size_t at = kAltRows[row].find(static_cast<char>(cp));
    if (cp < 128 && at != std::string_view::npos) {
      return (kAltRowFirstScan[row] + static_cast<int>(at)) * 256;
    }
  }
  return 0;
}

// Unicode back to code page 437 for the upper half (what a UTF-8 terminal sends
// for the sysop's accented letters and line glyphs); 0 when there is none.
int Cp437FromUnicode(char32_t u) {
  struct Entry {
    char32_t unicode;
    std::uint8_t byte;
  };
  static const std::array<Entry, 128> table = [] {
    std::array<Entry, 128> t{};
    for (int b = 128; b < 256; ++b) {
      t[b - 128] = {Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)};
    }
    std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.unicode < b.unicode; });
    return t;
  }();
  auto it = std::lower_bound(table.begin(), table.end(), u,
                             [](const Entry& e, char32_t v) { return e.unicode < v; });
  return it != table.end() && it->unicode == u ? it->byte : 0;
}

}  // namespace

struct KeyDecoder::Impl {
  TermKey* tk = nullptr;
  std::string backlog;        // bytes libtermkey's buffer had no room for yet
  std::deque<int> ready;      // decoded codes not yet handed out
  bool unread = false;        // Next may have something without new input
  std::int64_t pendingSince = -1;  // when an unfinished sequence was first seen
  bool afterCr = false;       // a LF right after CR is the same Enter
  bool linuxFunction = false; // saw ESC [ [ : the next letter names F1-F5

  void Feed() {
    while (!backlog.empty()) {
      std::size_t n = termkey_push_bytes(tk, backlog.data(), backlog.size());
      if (n == 0 || n == static_cast<std::size_t>(-1)) break;
      backlog.erase(0, n);
    }
  }

  void Emit(int code) { ready.push_back(code); }

  void Translate(TermKeyKey& key) {
    bool wasCr = std::exchange(afterCr, false);
    bool linuxFn = std::exchange(linuxFunction, false);
    const int mods = key.modifiers;
    switch (key.type) {
      case TERMKEY_TYPE_UNICODE: {
        long cp = key.code.codepoint;
        if (linuxFn && mods == 0 && cp >= 'A' && cp <= 'E') {
          Emit(kFunctionScan[kPlainRow][cp - 'A'] * 256);
        } else if (mods & TERMKEY_KEYMOD_ALT) {
          if (!(mods & TERMKEY_KEYMOD_CTRL)) {
            if (int code = AltCode(cp)) Emit(code);
          }
        } else if (mods & TERMKEY_KEYMOD_CTRL) {
          if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
          if (cp <= '@' || cp > '_') break;  // Ctrl-@ would be 0, which means no key
          int ctl = static_cast<int>(cp) & 0x1F;
          if (ctl == '\n') {
            if (!wasCr) Emit(Key::Enter);
          } else {
            Emit(ctl);
          }
        } else if (cp < 128) {
          Emit(static_cast<int>(cp));
        } else if (int b = Cp437FromUnicode(static_cast<char32_t>(cp))) {
          Emit(b);
        }
        break;
      }
      case TERMKEY_TYPE_FUNCTION: {
        int n = key.code.number;
        if (n < 1 || n > 60) break;
        int row = kTerminfoRow[(n - 1) / 12];
        if (row == kPlainRow) {
          const int ctrlAlt = TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_ALT;
          row = (mods & ctrlAlt) == ctrlAlt        ? -1
                : (mods & TERMKEY_KEYMOD_ALT)      ? kAltRow
                : (mods & TERMKEY_KEYMOD_CTRL)     ? kCtrlRow
                : (mods & TERMKEY_KEYMOD_SHIFT)    ? kShiftRow
                                                   : kPlainRow;
        }
        if (row >= 0) Emit(kFunctionScan[row][(n - 1) % 12] * 256);
        break;
      }
      case TERMKEY_TYPE_KEYSYM: {
        const TermKeySym sym = key.code.sym;
        const bool plain = (mods & ~TERMKEY_KEYMOD_SHIFT) == 0;
        switch (sym) {
          case TERMKEY_SYM_ENTER:
            if (plain) {
              Emit(Key::Enter);
              afterCr = true;
            }
            break;
          case TERMKEY_SYM_BACKSPACE:
          case TERMKEY_SYM_DEL:
            if (plain) Emit(Key::Backspace);
            break;
          case TERMKEY_SYM_TAB:
            if (mods == 0) Emit(Key::Tab);
            else if (mods == TERMKEY_KEYMOD_SHIFT) Emit(kShiftTab);
            break;
          case TERMKEY_SYM_ESCAPE:
            // ESC ESC arrives as Alt-Escape: the sysop pressed Escape twice.
            if (mods & TERMKEY_KEYMOD_ALT) Emit(Key::Escape);
            Emit(Key::Escape);
            break;
          case TERMKEY_SYM_SPACE:
            if (plain) Emit(' ');
            break;
          default:
            if (!plain) break;
            for (const SymCode& entry : kNavigationKeys) {
              if (entry.sym == sym) Emit(entry.code);
            }
        }
        break;
      }
      // libtermkey ends a CSI at the second '[' of the Linux console's F1-F5
      // (ESC [ [ A..E) when the terminfo entry in use does not list them; the
      // letter comes next as a key of its own.
      case TERMKEY_TYPE_UNKNOWN_CSI: {
        long args[16];
        std::size_t nargs = std::size(args);
        unsigned long command = 0;
        if (termkey_interpret_csi(tk, &key, args, &nargs, &command) == TERMKEY_RES_KEY &&
            command == '[') {
          linuxFunction = true;
        }
        break;
      }
      default:
        break;  // mouse, reports and strings are not keys
    }
  }
};

KeyDecoder::KeyDecoder() : impl_(new Impl) {
  // The terminal is taken to speak UTF-8, so bytes 0x80-0xFF are parts of
  // characters; an 8-bit meta key (0xF8 for Alt-x) could not be told from a
  // typed letter and is not read as Alt. Terminals send ESC x for that.
  impl_->tk = termkey_new_abstract(
      "xterm", TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS);
  if (impl_->tk == nullptr) std::abort();  // only when out of memory
  termkey_set_canonflags(impl_->tk, termkey_get_canonflags(impl_->tk) | TERMKEY_CANON_DELBS);
}

KeyDecoder::~KeyDecoder() {
  termkey_destroy(impl_->tk);
  delete impl_;
}

void KeyDecoder::Push(std::string_view bytes) {
  if (bytes.empty()) return;
  impl_->backlog.append(bytes);
  impl_->unread = true;
}

// The arrival of an unfinished sequence is the first call that finds it
// unfinished; the console calls Next right after every Push.
int KeyDecoder::Next(std::int64_t nowMs) {
  Impl& d = *impl_;
  while (d.ready.empty()) {
    d.Feed();
    TermKeyKey key;
    TermKeyResult r = termkey_getkey(d.tk, &key);
    if (r == TERMKEY_RES_AGAIN) {
      if (d.pendingSince < 0) d.pendingSince = nowMs;
      if (nowMs - d.pendingSince < kEscapeDelayMs) {
        d.unread = false;
        return 0;
      }
      r = termkey_getkey_force(d.tk, &key);
    }
    if (r != TERMKEY_RES_KEY) {
      d.pendingSince = -1;
      d.unread = r == TERMKEY_RES_NONE && !d.backlog.empty();
      if (!d.unread) return 0;
      continue;
    }
    d.pendingSince = -1;
    d.Translate(key);
  }
  int code = d.ready.front();
  d.ready.pop_front();
  d.unread = true;  // more may wait in the buffer
  return code;
}

int KeyDecoder::PendingMs(std::int64_t nowMs) const {
  const Impl& d = *impl_;
  if (!d.ready.empty() || d.unread) return 0;
  if (d.pendingSince < 0) return -1;
  return static_cast<int>(std::max<std::int64_t>(0, d.pendingSince + kEscapeDelayMs - nowMs));
}
