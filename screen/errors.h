// The error report: names a run-time error on the local screen, logs it in
// TRELIS.ERR and ends the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The message for an error number ("Undefined error" when not listed).
const char* ErrorName(int number);

// The line appended to TRELIS.ERR (without CR LF), at the clock's moment.
std::string ErrorLogLine(int number, int line);

// Clears the local screen, beeps and draws the big "ERROR!" banner (rows 8-15),
// leaving the local cursor at row 20, column 20 for the message under it.
void DrawErrorBanner();

// Shows the error on the local screen (nothing goes to the caller), waits
// `waitMs` (two seconds; 0 for none) or until a local key, appends the log
// line to TRELIS.ERR in the current directory and ends the process with
// status 0. A `detail` (the file
// or device and the system's reason) goes under the message on the sysop's
// screen, as a second, indented line in TRELIS.ERR and to standard error.
[[noreturn]] void FatalError(int number, int line, std::string_view detail = {}, int waitMs = 2000);

// FatalError with its two-second wait, as the error report of the layers
// below the screen (see SetErrorReport).
[[noreturn]] void ScreenErrorReport(int number, int line, std::string_view detail);

// The TRELIS.ERR entry of a note for the sysop that does not end the visit:
// a line with the moment, then each text line indented (CR LF after each).
std::string NoteLogEntry(const std::vector<std::string>& lines);
// Tells the sysop something the visit goes on after (a file put elsewhere, a
// program's error output): appended to TRELIS.ERR and sent to standard error.
// Never shown to the caller. A log that cannot be written is reported on
// standard error.
void NoteForSysop(const std::vector<std::string>& lines);

// ---- Standard error, the sysop's channel of last resort --------------------
// Hosts log a door's standard error; it reaches the sysop even when the door
// folder's disk is full. It is used unless it is the caller's connection.

// The descriptors that are the caller's connection before the link is open
// (standard input and output in a /FD run); -1 for none.
void SetCallerStreams(int in, int out);
// Writes one line (a new line is added) to standard error. Where standard
// error is the sysop console's own terminal, the line waits until
// FlushStandardErrorLines, after the console has given the terminal back.
void WriteStandardErrorLine(std::string_view text);
// Writes the lines that waited for the console to go.
void FlushStandardErrorLines();
// Bytes that could change what a log or a terminal shows (controls) become "?".
std::string PrintableText(std::string_view text);
