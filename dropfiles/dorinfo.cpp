// DORINFOx.DEF: reading it at start-up, writing it back at exit.
#include <array>
#include <string_view>

#include "clock.h"
#include "getsys.h"
#include "linelayout.h"
#include "runerror.h"

namespace {

constexpr int DorinfoLocation = 40;
constexpr int DorinfoLines = 13;
constexpr int DorinfoFixedLines = 12;  // line 13 only when the BBS wrote one
constexpr int SpeedLine = 5;

using CR = CallerRecord;

void ReadBbsNameLine(const std::string& line) { CallerInfo.DropBbsName = line; }
std::string WriteBbsNameLine() { return TrimBlanks(CallerInfo.DropBbsName); }

void ReadPortLine(const std::string& line) {
  // The port number is whatever follows "COM"; a line too short to hold it
  // is a broken file, not a local caller.
  if (line.size() < 3) {
    RaiseError(5, DorinfoLocation, "DORINFOx.DEF line 4 names no port: \"" + line + "\"");
  }
  CallerInfo.ComPortText = line;
  CallerInfo.ComPort = NumericValue16(std::string_view(line).substr(3));
}
std::string WritePortLine() {
  // The BBS reads COM0 as "the caller was local": written only for a caller
  // the file itself made local. A remote caller whose carrier was lost
  // during the visit is still the BBS's remote caller.
  const CallerRecord& c = CallerInfo;
  return c.ComPort == 0 || c.ConnectSpeed == "LOCAL" ? "COM0" : c.ComPortText;
}

// Applied once line 5 is in, so that a local port wins over its speed.
void ApplyPortRule() {
  CallerRecord& c = CallerInfo;
  if (c.ComPort >= 1 && c.ComPort <= 15) {
    c.LocalMode = 0;
  } else {
    c.ComPort = 0;
    c.LocalMode = 1;
    c.ConnectSpeed = "LOCAL";
  }
}

void ReadSpeedLine(const std::string& line) {
  // "19200 BAUD,N,8,1": the speed is the first word. Some BBSes write the
  // bare number ("57600"); any other single word gives no speed.
  CallerInfo.DorinfoSpeedText = line;
  const size_t blank = line.find(' ');
  if (blank != std::string::npos) {
    CallerInfo.ConnectSpeed = line.substr(0, blank);
  } else if (IsPlainNumber(line)) {
    CallerInfo.ConnectSpeed = line;
  }
}
std::string WriteSpeedLine() { return CallerInfo.DorinfoSpeedText; }

void ReadLastNameLine(const std::string& line) {
  CallerInfo.LastName = line;
  CallerInfo.UserName = CallerInfo.FirstName + " " + line;
}
std::string WriteLastNameLine() { return CallerInfo.LastName; }

void ReadGraphicsLine(const std::string& line) {
  CallerInfo.GraphicsText = line;
  CallerInfo.ColorEnabled = line == "0" ? 0 : -1;
}
std::string WriteGraphicsLine() { return CallerInfo.GraphicsText; }

void ReadMinutesLeftLine(const std::string& line) { CallerInfo.TimeLimit = NumericValue16(line); }
std::string WriteMinutesLeftLine() { return SignedNumber(CallerInfo.TimeLeft); }

const std::array<LineRule, DorinfoLines> DorinfoLayout = {{
    CustomLine(ReadBbsNameLine, WriteBbsNameLine),          // 1
    TextLine(&CR::DorinfoSysopFirst),                       // 2
    TextLine(&CR::DorinfoSysopLast),                        // 3
    CustomLine(ReadPortLine, WritePortLine),                // 4 COMn
    CustomLine(ReadSpeedLine, WriteSpeedLine),              // 5 speed and settings
    TextLine(&CR::DorinfoLine6),                            // 6
    TextLine(&CR::FirstName),                               // 7
    CustomLine(ReadLastNameLine, WriteLastNameLine),        // 8
    TextLine(&CR::City),                                    // 9
    CustomLine(ReadGraphicsLine, WriteGraphicsLine),        // 10 0 = no colour
    SignedLine(&CR::SecurityLevel),                         // 11
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),  // 12
    TextLine(&CR::TrailingLine),                            // 13 optional
}};

// The node is the character after "DORINFO" in the file name: DORINFO2.DEF
// is node 2. BBSes with more than nine nodes go on with letters, A being node
// 10 (DORINFOA.DEF), or write node 10 as DORINFO0.DEF; that character must
// then be the only one before ".DEF". A name without one (DORINFO.DEF) is
// node 1.
std::int16_t NodeFromPath(std::string_view path) {
  const std::string_view lastTwelve = path.substr(path.size() < 12 ? 0 : path.size() - 12);
  if (lastTwelve.starts_with("DORINFO") && lastTwelve.ends_with(".DEF")) {
    const char mark = lastTwelve[7];
    if (mark >= 'A' && mark <= 'Z') return static_cast<std::int16_t>(mark - 'A' + 10);
    if (mark == '0') return 10;
  }
  const std::int16_t node = lastTwelve.size() >= 8 ? NumericValue16(lastTwelve.substr(7, 1)) : 0;
  return node < 1 ? 1 : node;
}

}  // namespace

void ReadDorinfoDef() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::DorinfoDef;
  CheckDropFile(c.DropFilePath, DorinfoLocation);
  const std::vector<std::string> slots = ReadDropLines(c.DropFilePath, DorinfoLines);
  for (int n = 1; n <= SpeedLine; ++n) ReadByRule(DorinfoLayout[n - 1], slots[n]);
  ApplyPortRule();
  for (int n = SpeedLine + 1; n <= DorinfoLines; ++n) ReadByRule(DorinfoLayout[n - 1], slots[n]);

  // What the file does not say.
  c.Node = NodeFromPath(c.DropFilePath);
  c.PortSpeed = c.ConnectSpeed;
  c.LocalDisplay = -1;
  LogonAtClock();
  c.TimesOn = 1;
  c.LastDateOn = "01-01-80";
}

void WriteDorinfoDef() {
  std::vector<std::string> lines;
  for (int n = 1; n <= DorinfoFixedLines; ++n) lines.push_back(WriteByRule(DorinfoLayout[n - 1]));
  // Line 13 keeps its place when the BBS wrote lines after it.
  if (!CallerInfo.TrailingLine.empty() || !CallerInfo.LinesBeyond.empty()) {
    lines.push_back(CallerInfo.TrailingLine);
  }
  AddLinesBeyond(lines);
  WriteDropLines(CallerInfo.DropFilePath, lines);
}
