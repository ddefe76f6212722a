// The open configuration file: whole header lines and the settings' input fields.
#include "configfile.h"

#include "runerror.h"

namespace {

constexpr int InputPastEnd = 62;

std::unique_ptr<ConfigReader> openConfig;

}  // namespace

ConfigReader::ConfigReader(std::string_view dosPath) : file_(dosPath) {}

std::string ConfigReader::ReadWholeLine() {
  if (rest_) {
    std::string line = std::move(*rest_);
    rest_.reset();
    return line;
  }
  std::optional<std::string> line = file_.ReadLine();
  if (!line) RaiseError(InputPastEnd, 0, "Input Past End");
  ++lineNumber_;
  return std::move(*line);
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

bool ConfigReader::AtEnd() { return !rest_ && file_.AtEnd(); }

ConfigReader* ConfigFile() { return openConfig.get(); }

void SetConfigFile(std::unique_ptr<ConfigReader> reader) { openConfig = std::move(reader); }

void CloseConfigFile() { openConfig.reset(); }
