// Code page 437 text for terminals that show UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Appends the UTF-8 encoding of one code point.
void AppendUtf8(std::string& out, char32_t u);

// A byte stream of code page 437 as a UTF-8 terminal must receive it: bytes
// 0x80-0xFF become their glyphs in UTF-8; 0x00-0x7F (text, controls, escape
// sequences) pass unchanged, so the stream keeps acting the same.
std::string Cp437ToUtf8(std::string_view bytes);

// The rules of UTF-8, for a decoder that reads the bytes its own way (a
// whole text, or a caller's keys as they arrive). Utf8Lead: how many
// continuation bytes (1 to 3) follow the lead byte `lead`, with the lead's own
// bits of the code point in `u`; 0 when `lead` starts no sequence (ASCII, a
// continuation byte, or one no valid character begins with).
int Utf8Lead(unsigned lead, char32_t& u);
inline bool Utf8Continuation(unsigned byte) { return (byte & 0xC0) == 0x80; }
// Whether code point `u`, read from a sequence of `length` bytes, is a
// character: not an overlong form, no UTF-16 half, not above U+10FFFF.
bool Utf8Character(char32_t u, int length);

// The code page 437 byte that shows code point `u` (itself below 0x80, else
// one of 0x80-0xFF), or -1 when code page 437 has no such character.
int UnicodeToCp437(char32_t u);

// Text that is valid UTF-8 as code page 437: each character becomes its code
// page 437 byte, one without a code page 437 form becomes '?'. nullopt when
// the bytes are not valid UTF-8 (they are then taken as code page 437).
std::optional<std::string> Utf8ToCp437(std::string_view text);
