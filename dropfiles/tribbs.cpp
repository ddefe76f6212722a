// TRIBBS.SYS: reading it at start-up, writing it back at exit.
#include <array>

#include "clock.h"
#include "getsys.h"
#include "linelayout.h"

namespace {

constexpr int TribbsLocation = 73;
constexpr int TribbsLines = 18;

using CR = CallerRecord;

// This BBS's lines are taken as they stand, blanks and all; only the lines
// below that are tested as words are trimmed for the test.

void ReadUserNameLine(const std::string& line) {
  CallerInfo.UserName = line;
  const size_t blank = line.find(' ');
  if (blank != std::string::npos) CallerInfo.FirstName = line.substr(0, blank);
}
std::string WriteUserNameLine() { return NameForBbs(); }

void ReadExpertLine(const std::string& line) { CallerInfo.ExpertMode = TrimBlanks(line); }
std::string WriteExpertLine() { return CallerInfo.ExpertMode; }

// Only a capital Y means yes.
std::int16_t YesSwitch(const std::string& line) { return TrimBlanks(line) == "Y" ? -1 : 0; }

void ReadAnsiLine(const std::string& line) { CallerInfo.AnsiEnabled = YesSwitch(line); }
std::string WriteAnsiLine() { return CallerInfo.AnsiEnabled == -1 ? "Y" : "N"; }

void ReadMinutesLeftLine(const std::string& line) { CallerInfo.TimeLimit = NumericValue16(line); }
std::string WriteMinutesLeftLine() { return PlainNumber(CallerInfo.TimeLeft); }

void ReadConnectSpeedLine(const std::string& line) {
  CallerInfo.ConnectSpeed = line == "0" ? "LOCAL" : line;
}
std::string WriteConnectSpeedLine() {
  return CallerInfo.ConnectSpeed == "LOCAL" ? "0" : CallerInfo.ConnectSpeed;
}

void ReadPortSpeedLine(const std::string& line) {
  CallerInfo.PortSpeed = line == "0" ? CallerInfo.ConnectSpeed : line;
}
std::string WritePortSpeedLine() {
  return CallerInfo.PortSpeed == "LOCAL" ? "0" : CallerInfo.PortSpeed;
}

void ReadErrorCorrectedLine(const std::string& line) { CallerInfo.ErrorCorrected = YesSwitch(line); }
std::string WriteErrorCorrectedLine() { return CallerInfo.ErrorCorrected == -1 ? "Y" : "N"; }

void ReadSysopLine(const std::string& line) {
  // "Jane Q Sysop": first name Jane, last name Q Sysop. A name of one word
  // leaves the configured first and last names alone.
  CallerRecord& c = CallerInfo;
  c.SysopName = TrimBlanks(line);
  const size_t blank = c.SysopName.find(' ');
  if (blank == std::string::npos) return;
  c.SysopFirstName = c.SysopName.substr(0, blank);
  c.SysopLastName = c.SysopName.substr(blank + 1);
}
std::string WriteSysopLine() { return CallerInfo.SysopName; }

const std::array<LineRule, TribbsLines> TribbsLayout = {{
    NumberLine(&CR::UserRecord),                                  // 1
    CustomLine(ReadUserNameLine, WriteUserNameLine),              // 2
    TextLine(&CR::Password),                                      // 3
    NumberLine(&CR::SecurityLevel),                               // 4
    CustomLine(ReadExpertLine, WriteExpertLine),                  // 5 Y/N
    CustomLine(ReadAnsiLine, WriteAnsiLine),                      // 6 Y/N
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),        // 7
    TextLine(&CR::HomePhone),                                     // 8
    TextLine(&CR::City),                                          // 9
    TextLine(&CR::BirthDate),                                     // 10
    NumberLine(&CR::Node),                                        // 11
    NumberLine(&CR::ComPort),                                     // 12
    CustomLine(ReadConnectSpeedLine, WriteConnectSpeedLine),      // 13 0 = local
    CustomLine(ReadPortSpeedLine, WritePortSpeedLine),            // 14 0 = local
    TextLine(&CR::TribbsLine15),                                  // 15
    CustomLine(ReadErrorCorrectedLine, WriteErrorCorrectedLine),  // 16 Y/N
    TextLine(&CR::DropBbsName),                                   // 17
    CustomLine(ReadSysopLine, WriteSysopLine),                    // 18
}};

}  // namespace

void ReadTribbsSys() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::TribbsSys;
  CheckDropFile(c.DropFilePath, TribbsLocation);
  const std::vector<std::string> slots = ReadDropLines(c.DropFilePath, TribbsLines, false);
  for (int n = 1; n <= TribbsLines; ++n) ReadByRule(TribbsLayout[n - 1], slots[n]);

  // What the file does not say.
  c.LocalDisplay = -1;
  LogonAtClock();
  c.TimesOn = 1;
  c.LastDateOn = "01-01-80";
}

void WriteTribbsSys() {
  std::vector<std::string> lines;
  for (const LineRule& rule : TribbsLayout) lines.push_back(WriteByRule(rule));
  AddLinesBeyond(lines);  // line 19, the alias, from the BBSes that write one
  WriteDropLines(CallerInfo.DropFilePath, lines);
}
