// The installation check: `vantrel --check CFG` looks at an installation the
// way a visit will see it and says what is wrong and how to mend it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Checks the installation whose configuration file is `configPath`, with the
// working folder as the door folder, as the door at `doorExecutable` will run
// it (that path decides where the door's own protocol driver is). Prints one
// line per check ("OK" or "FAULT" and how to mend it) and a summary on `out`.
// Writes nothing anywhere. Returns the exit status: 0 when every check holds,
// else 1.
int CheckInstallation(std::string_view configPath, const std::string& doorExecutable,
                      std::ostream& out);

// The words the BBS's door entry puts after the configuration path (/FD,
// /RAW, /TELNET, /CONNECT:...), for the check of the caller's line that a
// DOOR32.SYS installation will use; words that are no switch are ignored.
void SetCheckedSwitches(const std::vector<std::string>& words);
