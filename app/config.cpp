// The program settings: the input fields after the configuration header.
#include "config.h"

#include <vector>

#include "fieldtext.h"
#include "configfile.h"

namespace {

std::vector<SettingField> fieldsRead;

// The next field of the open configuration file, or an empty one when no file is open.
std::string NextField() {
  ConfigReader* config = ConfigFile();
  SettingField field;
  field.Number = static_cast<int>(fieldsRead.size()) + 1;
  if (config) {
    field.Text = config->ReadField();
    field.FileLine = config->LineNumber();
  }
  fieldsRead.push_back(field);
  return field.Text;
}

// The field just read is one the door can only guess at; it goes on with its
// guess, and the installation check tells the sysop.
void Doubt(std::string expected, std::string takenAs) {
  if (fieldsRead.empty()) return;
  fieldsRead.back().Expected = std::move(expected);
  fieldsRead.back().TakenAs = std::move(takenAs);
}

// Only the first character counts: "Y" (any case) is on, anything else off.
std::int16_t YesNo(std::string_view field) {
  const char first = field.empty() ? ' ' : field[0];
  if (first != 'Y' && first != 'y' && first != 'N' && first != 'n') {
    Doubt("Y or N", "N");
  }
  return !field.empty() && (field[0] == 'Y' || field[0] == 'y') ? 1 : 0;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The leading number of a setting; a text that starts with none counts as 0.
std::int16_t Number(std::string_view field) {
  std::size_t i = field.find_first_not_of(' ');
  if (i != std::string_view::npos && (field[i] == '+' || field[i] == '-')) ++i;
  if (i != std::string_view::npos && i < field.size() && field[i] == '.') ++i;
  if (i == std::string_view::npos || i >= field.size() || field[i] < '0' || field[i] > '9') {
    Doubt("a number", "0");
  }
  return NumericValue16(field);
}

std::string TrimUpper(std::string_view text) { return UpperCase(TrimBlanks(text)); }

}  // namespace

void ReadProgramConfig() {
  DoorConfigRecord& d = DoorConfig;
  d = DoorConfigRecord{};
  fieldsRead.clear();
  d.Reserved = NextField();
  d.UpgradeFromProfile = TrimUpper(NextField());
  d.UpgradeToProfileText = NextField();
  d.UpgradeToProfile = TrimUpper(d.UpgradeToProfileText);
  d.MinutesToAddText = TrimBlanks(NextField());
  d.MinutesToAdd = Number(d.MinutesToAddText);
  d.RequiredFile = TrimUpper(NextField());
  d.CommentsEnabled = YesNo(NextField());
  d.TransferDriver = TrimUpper(NextField()) == "GSZ" ? "GSZ" : "DSZ";
  d.ReturnToBbsEnabled = YesNo(NextField());
  d.ReadmitLoggedCallers = YesNo(NextField());
  // Trimmed once here, so the transfer list names exactly the files the
  // download found (a quoted setting may carry outer blanks).
  d.FileDirectory = TrimBlanks(NextField());
  d.UsePortx = YesNo(NextField());
  if (d.UsePortx == 1) {
    d.PortxBase = LowerCase(TrimBlanks(NextField()));
    d.PortxIrq = LowerCase(TrimBlanks(NextField()));
  }
}

const std::vector<SettingField>& SettingFieldsRead() { return fieldsRead; }
