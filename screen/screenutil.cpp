// STUB (being written): screen utilities.
#include "screenutil.h"
void ClrEol(int, int, int) {}
void ClrMol(int, int, int, int) {}
void ScrSave(ScreenBuffer&, int, int) {}
void BigText(std::string_view, std::string_view, int, int, int) {}
void LocalBackspace(int&, int&) {}
int MakeAttr(int fg, int bg) { return (fg & 16) * 8 + (bg & 15) * 16 + (fg & 15); }
void SplitAttr(int& fg, int& bg, int attr) { fg = (attr & 15) + ((attr & 128) ? 16 : 0); bg = (attr / 16) & 7; }
