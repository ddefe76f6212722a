// The words that make the door tell about itself or check an installation
// instead of serving a caller: --help, --version and --check CFG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check.h"

// When the first word of `words` (the command line after the program's name)
// is one of these, does what it asks and returns the exit status; otherwise
// nullopt, and the words are a visit's command line as they always were. A
// first word that starts with '-' and is none of them is a usage error: the
// usage goes to `err` and the status is 2 (no configuration path starts so).
// `doorExecutable` is the door's own path, where its driver is looked for.
std::optional<int> RunInformationWord(const std::vector<std::string>& words,
                                      const std::string& doorExecutable, const TextOut& out,
                                      const TextOut& err);

// The texts of --help and --version.
std::string HelpText();
// The usage lines at the head of --help.
std::string UsageText();
std::string VersionText();
