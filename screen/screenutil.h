// Small screen operations around terminal output: blanking part of a line on
// both screens, saving the local screen, banner letters, local backspace and
// colour attributes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

void ClrEol(int row, int col, int bg);
void ClrMol(int row, int col, int count, int bg);

// 2000 cells, row by row: character in the low byte, attribute in the high byte.
using ScreenBuffer = std::array<std::uint16_t, 2000>;
void ScrSave(ScreenBuffer& buffer, int page, int fast);

// Draws text in 8 x 8 letters made of the fill character (219 when empty).
void BigText(std::string_view text, std::string_view fill, int row, int col, int attr);
// The letters BigText draws: row r of character c is Font8x8[c][r], leftmost
// cell in the high bit.
extern const std::uint8_t Font8x8[128][8];

// Erases the cell before the local cursor; row and col receive its position.
void LocalBackspace(int& row, int& col);

int MakeAttr(int fg, int bg);
void SplitAttr(int& fg, int& bg, int attr);
