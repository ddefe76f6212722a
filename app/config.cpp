// The program settings: the input fields after the configuration header.
#include "config.h"

#include "callerinfo.h"
#include "configfile.h"

DoorConfigRecord DoorConfig;

namespace {

// The next field of the open configuration file, or an empty one when no file is open.
std::string NextField() {
  ConfigReader* config = ConfigFile();
  return config ? config->ReadField() : std::string();
}

// Only the first character counts: "Y" (any case) is on, anything else off.
std::int16_t YesNo(std::string_view field) {
  return !field.empty() && (field[0] == 'Y' || field[0] == 'y') ? 1 : 0;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string TrimUpper(std::string_view text) { return UpperCase(TrimBlanks(text)); }

}  // namespace

void ReadProgramConfig() {
  DoorConfigRecord& d = DoorConfig;
  d = DoorConfigRecord{};
  d.Reserved = NextField();
  d.UpgradeFromProfile = TrimUpper(NextField());
  d.UpgradeToProfileText = NextField();
  d.UpgradeToProfile = TrimUpper(d.UpgradeToProfileText);
  d.MinutesToAddText = TrimBlanks(NextField());
  d.MinutesToAdd = NumericValue16(d.MinutesToAddText);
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
