// Horizontal and vertical lines that join the frames they meet.
#pragma once

#include <string_view>

void Lines(int row, int col, int length, std::string_view direction, int ends, int style,
           int unused1, int unused2, int fg, int bg);
