// The door's configuration file, kept open from start-up until the application
// has read its own settings from it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textfile.h"

// Reads the configuration file strictly in order: the header as whole lines,
// then the application's settings as input fields.
class ConfigReader {
 public:
  // How the file's text is written: plain ASCII, UTF-8 with other characters
  // (what Linux editors save), or anything else, taken as code page 437.
  enum class TextKind { Ascii, Utf8, Cp437 };

  // Reads the DOS path; a missing or unreadable file raises its run-time
  // error. A file saved as UTF-16 raises a ConfigurationProblem: none of its
  // lines could be read as the door's.
  explicit ConfigReader(std::string_view dosPath);

  TextKind Kind() const { return kind_; }

  // A text of the file that the screens show (the BBS's and the sysop's
  // names) in code page 437, the door's own character set: from a UTF-8 file
  // converted, so it reaches callers as it was written (a character without a
  // code page 437 form becomes '?'). Lines are otherwise given as they are:
  // paths and file names must match the names on disk.
  std::string ForScreens(const std::string& text) const;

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
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  TextKind kind_ = TextKind::Ascii;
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
