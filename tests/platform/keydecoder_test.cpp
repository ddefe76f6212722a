// Key decoding: what xterm, the Linux console and tmux send, as PC key codes.
#include "keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keycodes.h"
#include "testsupport.h"

namespace {

// Every code Next gives without any time passing.
std::vector<int> DrainNow(KeyDecoder& d, std::int64_t now) {
  // Zero from Next ends the loop, so it stands for "nothing ready" and can't be a key code. The
  // clock stays at now throughout, so an escape still inside its wait is left in the decoder.
  std::vector<int> codes;
  while (int code = d.Next(now)) codes.push_back(code);
  return codes;
}

// One row of input, pushed whole into a new decoder, with the complete output expected in order.
// An empty codes list means the bytes must be swallowed without giving a key.
struct KeyCase {
  // Only labels failures. The decoder is never told the terminal, so sequences from all of them
  // must decode side by side.
  const char* terminal;
  std::string bytes;
  // Plain keys are single bytes, while codes written as n * 256 have a zero low byte, so the two
  // can't collide: Shift-F1 is 84 * 256 = 21504.
  std::vector<int> codes;
};

// A \x escape takes in every hex digit after it, so a new row with a digit or a-f right behind one
// needs its literal split in two.
const KeyCase kKeyCases[] = {
    // xterm (normal and application cursor mode)
    {"xterm", "\x1b[A", {Key::Up}},
    {"xterm", "\x1b[B", {Key::Down}},
    {"xterm", "\x1b[D", {Key::Left}},
    {"xterm", "\x1b[C", {Key::Right}},
    {"xterm", "\x1bOA\x1bOB\x1bOD\x1bOC", {Key::Up, Key::Down, Key::Left, Key::Right}},
    {"xterm", "\x1b[H", {Key::Home}},
    {"xterm", "\x1bOH", {Key::Home}},
    {"xterm", "\x1b[F", {Key::End}},
    {"xterm", "\x1bOF", {Key::End}},
    {"xterm", "\x1b[5~\x1b[6~", {Key::PageUp, Key::PageDown}},
    {"xterm", "\x1b[2~\x1b[3~", {Key::Insert, Key::Delete}},
    {"xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Key::F1, Key::F2, Key::F3, Key::F4}},
    {"xterm", "\x1b[15~\x1b[17~\x1b[18~", {Key::F5, Key::F6, Key::F7}},
    {"xterm", "\x1b[19~\x1b[20~\x1b[21~", {Key::F8, Key::F9, Key::F10}},
    {"xterm", "\x1bx", {Key::AltX}},
    {"xterm", "\x1bn", {Key::AltN}},
    {"xterm", "\x1bX", {Key::AltX}},
    {"xterm", "\x1b[1;2P", {84 * 256}},  // Shift-F1
    {"xterm", "\x1b[15;5~", {98 * 256}},  // Ctrl-F5
    {"xterm", "\x1b[24~", {134 * 256}},   // F12
    {"xterm", "\x1b[Z", {15 * 256}},     // Shift-Tab
    {"xterm", "\x1b[1;5A", {}},          // Ctrl-Up has no hot key
    // Linux console
    {"linux", "\x1b[1~", {Key::Home}},
    {"linux", "\x1b[4~", {Key::End}},
    {"linux", "\x1b[[A\x1b[[B\x1b[[C", {Key::F1, Key::F2, Key::F3}},
    {"linux", "\x1b[[D\x1b[[E", {Key::F4, Key::F5}},
    {"linux", "\x1b[17~\x1b[21~", {Key::F6, Key::F10}},
    {"linux", "\x1b[A\x1b[D", {Key::Up, Key::Left}},
    {"linux", "\x7f", {Key::Backspace}},
    {"linux", "\x1bx\x1bn", {Key::AltX, Key::AltN}},
    // tmux (screen's sequences)
    {"tmux", "\x1b[1~\x1b[4~", {Key::Home, Key::End}},
    {"tmux", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {Key::F1, Key::F4, Key::F5, Key::F10}},
    {"tmux", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {Key::PageUp, Key::PageDown, Key::Insert, Key::Delete}},
    {"tmux", "\x1bOA\x1b[B", {Key::Up, Key::Down}},
    // rxvt's Home and End
    {"rxvt", "\x1b[7~\x1b[8~", {Key::Home, Key::End}},
    // plain keys, whatever the terminal
    {"any", "\r", {Key::Enter}},
    {"any", "\n", {Key::Enter}},
    {"any", "\r\n", {Key::Enter}},
    {"any", "\r\r", {Key::Enter, Key::Enter}},
    {"any", "\x08", {Key::Backspace}},
    {"any", "\x7f", {Key::Backspace}},
    {"any", "\t", {Key::Tab}},
    {"any", "Hi 9~", {'H', 'i', ' ', '9', '~'}},
    {"any", "\x03", {3}},
    {"any", "\xc3\xa9", {0x82}},               // e acute
    {"any", "\xe2\x94\x80\xe2\x95\x94", {0xC4, 0xC9}},  // box glyphs
    {"any", "\xe2\x82\xac", {}},              // the euro sign has no code page 437 byte
    {"any", "a\x1b[Bb", {'a', Key::Down, 'b'}},
};

TEST(KeyDecoder, DecodesTerminalSequences) {
  for (const KeyCase& c : kKeyCases) {
    // A decoder shared between rows would carry state over: after the "\r" row, the "\n" row would
    // give no Enter.
    KeyDecoder d;
    d.Push(c.bytes);
    EXPECT_EQ(DrainNow(d, 1000), c.codes) << c.terminal << " " << EscapeBytes(c.bytes);
    // -1 means nothing is waiting, which also proves that ignored input such as Ctrl-Up was
    // consumed to its last byte.
    EXPECT_EQ(d.PendingMs(1000), -1) << c.terminal << " " << EscapeBytes(c.bytes);
  }
}

// Push takes no time, so the wait starts at the first Next that sees the escape: seen at 1000, it
// is held at 1049 and given at 1050.
TEST(KeyDecoder, LoneEscapeIsGivenOnlyAfterTheDelay) {
  KeyDecoder d;
  EXPECT_EQ(d.PendingMs(0), -1);
  d.Push("\x1b");
  EXPECT_EQ(d.PendingMs(1000), 0);  // not looked at yet
  EXPECT_EQ(d.Next(1000), 0);
  EXPECT_EQ(d.PendingMs(1000), 50);
  EXPECT_EQ(d.Next(1049), 0);
  EXPECT_EQ(d.PendingMs(1049), 1);
  EXPECT_EQ(d.Next(1050), Key::Escape);
  EXPECT_EQ(d.Next(1050), 0);
  EXPECT_EQ(d.PendingMs(1050), -1);
}

TEST(KeyDecoder, EscapeFollowedQuicklyIsOneKey) {
  KeyDecoder d;
  d.Push("\x1b");
  EXPECT_EQ(d.Next(1000), 0);
  d.Push("[A");
  EXPECT_EQ(DrainNow(d, 1020), std::vector<int>{Key::Up});
  // A leftover escape byte would surface here, long after its delay has run out.
  EXPECT_EQ(DrainNow(d, 5000), std::vector<int>{});
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
  struct Split {
    std::string first, second;
    int code;
  };
  // The cuts fall at different points of a sequence. In the first, "2" then "1~" must join as 21~,
  // F10, and not be taken as 2~, Insert.
  const Split splits[] = {
      {"\x1b[2", "1~", Key::F10},
      {"\x1b[", "[C", Key::F3},  // Linux console F3
      {"\x1b[[", "E", Key::F5},
      {"\x1bO", "P", Key::F1},
      {"\xe2\x94", "\x80", 0xC4},
  };
  for (const Split& s : splits) {
    KeyDecoder d;
    d.Push(s.first);
    // Nothing may come out early, and this call also makes the decoder look at the first part
    // before the rest arrives.
    EXPECT_EQ(d.Next(0), 0) << EscapeBytes(s.first);
    d.Push(s.second);
    EXPECT_EQ(DrainNow(d, 10), std::vector<int>{s.code}) << EscapeBytes(s.first + s.second);
  }
}

TEST(KeyDecoder, EnterSplitBetweenCrAndLfIsOneEnter) {
  KeyDecoder d;
  d.Push("\r");
  EXPECT_EQ(DrainNow(d, 0), std::vector<int>{Key::Enter});
  // Only the line feed directly after the carriage return is dropped, even in a later push; the
  // one after x is an Enter of its own.
  d.Push("\nx\n");
  EXPECT_EQ(DrainNow(d, 10), (std::vector<int>{'x', Key::Enter}));
}

TEST(KeyDecoder, TwoQuickEscapesAreTwoEscapes) {
  KeyDecoder d;
  d.Push("\x1b\x1b");
  EXPECT_EQ(d.Next(0), 0);
  // Both come out at the same moment, so the second escape doesn't begin another 50 ms wait.
  EXPECT_EQ(DrainNow(d, 50), (std::vector<int>{Key::Escape, Key::Escape}));
}

}  // namespace
