// PC key codes as the door sees them: ASCII for plain keys, scan code x 256 for
// extended keys.
#pragma once

namespace Key {
constexpr int None = 0;
constexpr int Backspace = 8;
constexpr int Tab = 9;
constexpr int Enter = 13;
constexpr int Escape = 27;
constexpr int AltX = 45 * 256;  // 11520
constexpr int AltN = 49 * 256;  // 12544
constexpr int F1 = 59 * 256;
constexpr int F2 = 60 * 256;
constexpr int F3 = 61 * 256;
constexpr int F4 = 62 * 256;
constexpr int F5 = 63 * 256;
constexpr int F6 = 64 * 256;
constexpr int F7 = 65 * 256;
constexpr int F8 = 66 * 256;
constexpr int F9 = 67 * 256;
constexpr int F10 = 68 * 256;  // 17408
constexpr int Home = 71 * 256;  // 18176
constexpr int Up = 72 * 256;    // 18432
constexpr int PageUp = 73 * 256;
constexpr int Left = 75 * 256;  // 19200
constexpr int Right = 77 * 256; // 19712
constexpr int End = 79 * 256;
constexpr int Down = 80 * 256;  // 20480
constexpr int PageDown = 81 * 256;
constexpr int Insert = 82 * 256;
constexpr int Delete = 83 * 256;
}  // namespace Key
