// GTUSER.BBS: reading the caller from its one line of blank-separated fields; the door never writes it back.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "clock.h"
#include "getsys.h"
#include "runerror.h"

namespace {

constexpr int GtuserLocation = 45;
constexpr int IllegalFunctionCall = 5;
constexpr int Blanks = 9;

// Positions of the cutting blanks, counted from 1 as the line's characters
// are; 0 where no blank was found.
using BlankPositions = std::array<std::size_t, Blanks + 1>;

std::size_t NextBlank(const std::string& line, std::size_t from) {
  const std::size_t at = line.find(' ', from - 1);
  return at == std::string::npos ? 0 : at + 1;
}

BlankPositions FindBlanks(const std::string& line) {
  BlankPositions b{};
  b[1] = NextBlank(line, 1);
  for (int i = 2; i <= 6; ++i) b[i] = NextBlank(line, b[i - 1] + 1);
  // The seventh blank is looked for from two characters after the sixth: a
  // blank right after the sixth belongs to the field between them.
  b[7] = NextBlank(line, b[6] + 2);
  b[8] = NextBlank(line, b[7] + 1);
  b[9] = NextBlank(line, b[8] + 1);
  return b;
}

// The text from blank `from` up to the character before blank `to`, trimmed.
std::string Field(const std::string& line, const BlankPositions& b, int from, int to) {
  return TrimBlanks(std::string_view(line).substr(b[from] - 1, b[to] - b[from]));
}

// Privilege letter or digit to security level: digits count down from 62,
// capitals from 52, small letters from 26; anything else is 63.
std::int32_t LevelOfPrivilege(unsigned char c) {
  if (c >= '0' && c <= '9') return 110 - c;
  if (c >= 'A' && c <= 'Z') return 117 - c;
  if (c >= 'a' && c <= 'z') return 123 - c;
  return 63;
}

void ReadFirstName(const std::string& field) { CallerInfo.FirstName = field; }

void ReadLastName(const std::string& field) {
  // The BBS writes ";" for a caller who gave no last name.
  CallerInfo.LastName = field == ";" ? " " : field;
}

void ReadSpeed(const std::string& field) {
  // Either the connect speed alone or "locked rate,connect speed".
  const std::size_t comma = field.find(',');
  if (comma != std::string::npos) {
    CallerInfo.PortSpeed = TrimBlanks(field.substr(0, comma));
    CallerInfo.ConnectSpeed = TrimBlanks(field.substr(comma + 1));
  } else {
    CallerInfo.ConnectSpeed = field;
  }
  if (field.find("LOCAL") != std::string::npos) CallerInfo.ConnectSpeed = "LOCAL";
}

void ReadTerminal(const std::string& field) { CallerInfo.ColorEnabled = field == "ANSI" ? -1 : 0; }

void ReadLastDate(const std::string& field) { CallerInfo.LastDateOn = field; }

struct GtuserField {
  int From, To;  // numbers of the blanks around it
  void (*Read)(const std::string& field);
};

// The field between blanks 3 and 4 is not used; blanks 7 to 9 surround the
// two time limits, which need each other and so are read apart.
constexpr GtuserField GtuserLayout[] = {
    {1, 2, ReadFirstName}, {2, 3, ReadLastName}, {4, 5, ReadSpeed},
    {5, 6, ReadTerminal},  {6, 7, ReadLastDate},
};

}  // namespace

void ReadGtuserBbs() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::GtuserBbs;
  CheckDropFile(c.DropFilePath, GtuserLocation);
  const std::string line = ReadDropLines(c.DropFilePath, 1)[1];

  // Every field is cut between two of the nine blanks: a line with fewer
  // cannot be read, and the BBS that wrote it has to be looked at.
  const BlankPositions b = FindBlanks(line);
  if (std::find(b.begin() + 1, b.end(), std::size_t{0}) != b.end()) {
    RaiseError(IllegalFunctionCall, GtuserLocation,
               "GTUSER.BBS line has fewer blanks than its fields need: \"" + line + "\"");
  }

  c.SecurityLevel = LevelOfPrivilege(static_cast<unsigned char>(line[0]));
  for (const GtuserField& f : GtuserLayout) f.Read(Field(line, b, f.From, f.To));
  const std::int64_t limit =
      std::min(NumericValue32(Field(line, b, 7, 8)), NumericValue32(Field(line, b, 8, 9)));
  c.LogonTime = line.substr(line.size() - 5);  // nine blanks found: 12 characters at least
  c.LogonMinute = MinuteOfDayText(c.LogonTime);
  c.UserName = c.FirstName + " " + c.LastName;

  // Minutes since logon, with no correction at midnight: for a call that began
  // before midnight the elapsed time is negative and the caller gains by it.
  const std::int64_t sinceLogon = MinuteOfDay() - c.LogonMinute;
  c.TimeLimit = static_cast<std::int16_t>(
      std::clamp<std::int64_t>(limit - sinceLogon, std::numeric_limits<std::int16_t>::min(),
                               std::numeric_limits<std::int16_t>::max()));
  c.LocalDisplay = -1;
}
