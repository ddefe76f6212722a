// The open configuration file: whole header lines and the settings' input fields.
#include "configfile.h"

#include <algorithm>

#include "textfile.h"
#include "runerror.h"
#include "startup.h"
#include "utf8.h"

namespace {

constexpr int InputPastEnd = 62;

std::unique_ptr<ConfigReader> openConfig;

// A Windows editor's "Unicode" file: a UTF-16 byte-order mark, or ASCII text
// with a NUL byte beside every character.
bool SavedAsUtf16(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  const std::string& first = lines.front();
  if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF")) return true;
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find('\0') != std::string::npos; });
}

}  // namespace

ConfigReader::ConfigReader(std::string_view dosPath) {
  // A small file, read whole: whether it is UTF-8 is known only from all of it.
  lines_ = ReadTextLines(dosPath);
  if (SavedAsUtf16(lines_)) {
    throw ConfigurationProblem{"The file is saved as UTF-16 (\"Unicode\"): save it as plain text."};
  }
  const bool ascii = std::all_of(lines_.begin(), lines_.end(), [](const std::string& line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  });
  if (ascii) return;
  // UTF-8 only when all of it is: a code page 437 file may hold a pair of
  // bytes that happens to be valid UTF-8, hardly a whole file of them.
  const bool utf8 = std::all_of(lines_.begin(), lines_.end(),
                                [](const std::string& line) { return Utf8ToCp437(line).has_value(); });
  kind_ = utf8 ? TextKind::Utf8 : TextKind::Cp437;
}

std::string ConfigReader::ForScreens(const std::string& text) const {
  if (kind_ != TextKind::Utf8) return text;
  return Utf8ToCp437(text).value_or(text);
}

std::string ConfigReader::ReadWholeLine() {
  if (rest_) {
    std::string line = std::move(*rest_);
    rest_.reset();
    return line;
  }
  if (next_ >= lines_.size()) RaiseError(InputPastEnd, 0, "Input Past End");
  ++lineNumber_;
  return std::move(lines_[next_++]);
}

std::string ConfigReader::ReadField() {
  std::string line = ReadWholeLine();
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};

  std::size_t comma;
  std::string field;
  if (line[start] == '"') {
    std::size_t close = line.find('"', start + 1);
    if (close == std::string::npos) {
      // An unclosed quote runs to the end of the line.
      return line.substr(start + 1);
    }
    field = line.substr(start + 1, close - start - 1);
    // Whatever stands between the closing quote and the next comma is dropped.
    comma = line.find(',', close + 1);
  } else {
    comma = line.find(',', start);
    field = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t last = field.find_last_not_of(' ');
    field.erase(last == std::string::npos ? 0 : last + 1);
  }
  if (comma != std::string::npos) rest_ = line.substr(comma + 1);
  return field;
}

bool ConfigReader::AtEnd() { return !rest_ && next_ >= lines_.size(); }

ConfigReader* ConfigFile() { return openConfig.get(); }

void SetConfigFile(std::unique_ptr<ConfigReader> reader) { openConfig = std::move(reader); }

void CloseConfigFile() { openConfig.reset(); }
