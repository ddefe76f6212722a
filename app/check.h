// The installation check: `vantrel --check CFG` looks at an installation the
// way a visit will see it and says what is wrong and how to mend it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where a text the door prints for the sysop goes, piece by piece as it is
// ready. Not an output stream: the door serves its callers without the C++
// stream and locale machinery, which is a good part of its code.
using TextOut = std::function<void(std::string_view)>;

// Checks the installation whose configuration file is `configPath`, with the
// working folder as the door folder, as the door at `doorExecutable` will run
// it (that path decides where the door's own protocol driver is). Prints one
// line per check ("OK" or "FAULT" and how to mend it) and a summary to `out`.
// Writes nothing anywhere. Returns the exit status: 0 when every check holds,
// else 1. Run as root, it checks as `user`, or without one as the owner of
// the door folder (root passes every permission the BBS's user may not).
int CheckInstallation(std::string_view configPath, const std::string& doorExecutable,
                      const TextOut& out, std::string_view user = {});

// The words the BBS's door entry puts after the configuration path (/FD,
// /RAW, /TELNET, /CONNECT:...), for the check of the caller's line that a
// DOOR32.SYS installation will use; words that are no switch are ignored.
void SetCheckedSwitches(const std::vector<std::string>& words);
