// The sysop's console is never the caller's line, on any kind of line.
#pragma once

#include <string>
#include <vector>

// Before the link opens on `lineDevices` (SerialLink::LineDevices): a console
// on one of them is given back as it was found and the door goes on without
// a console; the caller would otherwise see the sysop's screens and have the
// sysop's keys. Returns the note for the sysop, to be made once the link is
// open (so that it is never written to the caller's line), or empty.
std::string KeepConsoleOffTheLine(const std::vector<std::string>& lineDevices);
