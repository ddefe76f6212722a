// Sends a prepared screen file to the caller and the local screen.
#pragma once

#include <string_view>

// noPause and canAbort: the door passes 0 and 1.
void ShowFile(std::string_view fileName, int noPause, int canAbort);
