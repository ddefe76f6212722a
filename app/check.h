// The installation check: `vantrel --check CFG` looks at an installation the
// way a visit will see it and says what is wrong and how to mend it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// Checks the installation whose configuration file is `configPath`, with the
// working folder as the door folder, as the door at `doorExecutable` will run
// it (that path decides where the door's own protocol driver is). Prints one
// line per check ("OK" or "FAULT" and how to mend it) and a summary on `out`.
// Writes nothing anywhere. Returns the exit status: 0 when every check holds,
// else 1. Run as root, it checks as `user`, or without one as the owner of
// the door folder (root passes every permission the BBS's user may not).
int CheckInstallation(std::string_view configPath, const std::string& doorExecutable,
                      std::ostream& out, std::string_view user = {});
