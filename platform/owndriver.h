// Where the door's own protocol driver lives: beside the door in a build tree,
// in the installed libexec folder otherwise.
#pragma once

#include <string>
#include <string_view>

// The door's own executable as the kernel names it; empty when unknown.
std::string OwnExecutablePath();

// The folder of the door's own DSZ/GSZ driver for the door at `executable`:
// `driver/` beside it (the build tree: build/vantrel, build/driver/dsz), else
// `../libexec/vantrel/` from it (installed: bin/vantrel,
// libexec/vantrel/dsz). Empty when neither folder holds a driver.
std::string OwnDriverDirectory(std::string_view executable);
