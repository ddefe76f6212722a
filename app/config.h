// The program settings read from the configuration file after the framework's header.
#pragma once

#include <string>
#include <vector>

#include "doorconfig.h"


// Reads the settings from the configuration file that start-up left open
// (nothing is left to read in a local run without one: every setting is then
// as an empty field makes it). The caller closes the file afterwards.
void ReadProgramConfig();

// A program setting as it was read, for the installation check: its number
// among the settings (1 is the first), the configuration file line it came
// from (0 without a file) and the text as read. A text the door can only
// guess at (a Y/N field that is neither, a number that is none) also says what
// belongs there and what the door takes it as; the door goes on with that.
struct SettingField {
  int Number = 0;
  int FileLine = 0;
  std::string Text;
  std::string Expected;  // "Y or N", "a number"; empty when the text is sound
  std::string TakenAs;   // "N", "0"
};

// The settings the last ReadProgramConfig read, in order.
const std::vector<SettingField>& SettingFieldsRead();

