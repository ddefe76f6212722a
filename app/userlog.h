// The user log: callers who completed the required download.
#pragma once

#include <string>
#include <string_view>

// Sends a logged caller back to the BBS unless readmission is on.
void CheckUserLog();
// Rewrites CallerInfo.UserName in capitals-first form.
void FormatCallerName();
// The formatting rule itself (used by FormatCallerName and its tests).
std::string FormattedName(std::string_view name);
// Adds the caller's current full name as one line.
void AppendUserLog();
