// Framed boxes with titles, fills and shadows.
#pragma once

#include <string_view>

void BoxIt(int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
           int fillFg, int fillBg, int fillChar, int shadowColor, std::string_view title,
           int titleFg, int titleBg);
