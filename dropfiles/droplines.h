// The reading and writing rules that every drop-file format shares: lines in
// and out, the lines a BBS wrote beyond the format, a missing drop file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"

// LogonTime (hh:mm) and LogonMinute from the clock: the call is counted from
// now, for visits whose drop file gives no logon time.
void LogonAtClock();

// Reads up to `maxLines` lines of a line-format drop file into slots 1..max
// (index 0 unused); slots past the end are empty. Trimmed unless `trim` is false.
// The lines after `maxLines` go, untouched, into CallerInfo.LinesBeyond.
std::vector<std::string> ReadDropLines(std::string_view dosPath, int maxLines, bool trim = true);

// Appends the lines the BBS wrote after the format's last line (see
// LinesBeyond) to the lines a writer is about to write.
void AddLinesBeyond(std::vector<std::string>& lines);


// Writes `lines` (line 1 first, no unused slot) with CR LF after each, beside
// the old file and renamed over it, so a failed write leaves the old file whole.
void WriteDropLines(std::string_view dosPath, const std::vector<std::string>& lines);

// Returns when the drop file exists; otherwise tells the sysop and ends in the
// error report (EndInErrorReport) with error 53 and the reader's location code.
void CheckDropFile(std::string_view dosPath, int location);

// Waits `seconds` steps of 18 PC timer ticks, or less when a local key is
// pressed (the key is consumed). Blocks in the clock, never spins.
void WaitSecondsOrLocalKey(int seconds);
