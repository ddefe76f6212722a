// The door's configuration file, kept open from start-up until the application
// has read its own settings from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dosfiles.h"

// Reads the configuration file strictly in order: the header as whole lines,
// then the application's settings as input fields.
class ConfigReader {
 public:
  // Opens the DOS path; a missing or unreadable file raises its run-time error.
  explicit ConfigReader(std::string_view dosPath);

  // The next whole line (commas and quotes are plain text). Reading past the
  // end raises run-time error 62, "Input Past End".
  std::string ReadWholeLine();

  // The next input field: leading blanks skipped; it ends at a comma or at the
  // end of the line, and what follows a comma on the same line is the next
  // field. A field that starts with a double quote runs to the next double
  // quote and may hold commas. An empty line is an empty field. Trailing
  // blanks of an unquoted field are dropped. Past the end: error 62.
  std::string ReadField();

  // True when nothing is left to read.
  bool AtEnd();

  // The number of the file line the last line or field came from (0 before
  // the first), for messages that send the sysop to it.
  int LineNumber() const { return lineNumber_; }

 private:
  TextFileReader file_;
  // The rest of a line after a comma, still to be read as fields.
  std::optional<std::string> rest_;
  int lineNumber_ = 0;
};

// The configuration file as start-up left it, or nullptr when none is open
// (a local run without a configuration file, or after CloseConfigFile).
ConfigReader* ConfigFile();
// Makes `reader` the open configuration file (replacing and closing any other).
void SetConfigFile(std::unique_ptr<ConfigReader> reader);
void CloseConfigFile();
