// Whether the caller's terminal shows UTF-8 or code page 437.
#pragma once

// After the terminal probe: the /UTF8 or /CP437 switch decides, else an ANSI
// terminal is asked how far one two-byte UTF-8 character moves its cursor (a
// UTF-8 terminal one column, any other two). What was printed is wiped and
// the cursor goes back. A UTF-8 caller then gets the door's code page 437
// output translated by the link; the sysop's screen is not affected.
void DetectCallerCharset();
