// The sysop's hot keys, the shell and the chat.
#pragma once

#include "screenutil.h"

// Acts on one local key code (installed as the line input's hot-key handler).
void SysopKey(int keyCode);
void SysopShell();
void SysopChat();
// Repaints rows 1-23 on both sides from the screen saved before a shell or chat.
void RedrawScreen();
// Repaints rows 1-23 on both sides from `saved`.
void RedrawScreen(const ScreenBuffer& saved);
