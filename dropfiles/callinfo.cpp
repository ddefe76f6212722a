// CALLINFO.BBS: reading it at start-up, writing it back at exit.
#include <array>
#include <string_view>

#include "getsys.h"
#include "linelayout.h"
#include "runerror.h"

namespace {

constexpr int CallinfoLocation = 20;
constexpr int CallinfoLines = 36;

using CR = CallerRecord;

// Line 2 holds a one-digit code instead of the speed; the index is the code.
constexpr std::array<std::string_view, 6> SpeedCodes = {"2400", "300", "1200", "9600", "19200",
                                                        "LOCAL"};
constexpr int LocalSpeedCode = 5;

void ReadSpeedCodeLine(const std::string& line) {
  // The code is the whole line; anything else ("7", "03") is kept as the
  // speed, which the writer then puts back as it came.
  const bool isCode = line.size() == 1 && line[0] >= '0' && line[0] < '0' + int(SpeedCodes.size());
  if (!isCode) {
    CallerInfo.ConnectSpeed = line;
    return;
  }
  const int code = line[0] - '0';
  CallerInfo.ConnectSpeed = std::string(SpeedCodes[static_cast<size_t>(code)]);
  if (code == LocalSpeedCode) CallerInfo.LocalMode = 1;
}
std::string WriteSpeedCodeLine() {
  for (size_t code = 0; code < SpeedCodes.size(); ++code) {
    if (CallerInfo.ConnectSpeed == SpeedCodes[code]) return std::to_string(code);
  }
  return CallerInfo.ConnectSpeed;
}

void ReadMinutesLeftLine(const std::string& line) { CallerInfo.TimeLimit = NumericValue16(line); }
std::string WriteMinutesLeftLine() { return PlainNumber(CallerInfo.TimeLeft); }

void ReadGraphicsLine(const std::string& line) {
  CallerInfo.GraphicsText = line;
  CallerInfo.ColorEnabled = line == "COLOR" ? -1 : 0;
}
std::string WriteGraphicsLine() { return CallerInfo.GraphicsText; }

void ReadLogonLine(const std::string& line) {
  // "hh:mm" and whatever the BBS adds after it, kept for the write-back. A
  // BBS whose file is out of step here (one writes "0") gives no time of
  // day: the call then counts from the door's start, not from midnight.
  CallerInfo.CallinfoLogonText = line;
  const std::string logon = TrimBlanks(std::string_view(line).substr(0, 5));
  if (!IsTimeOfDay(logon)) {
    LogonAtClock();
    return;
  }
  CallerInfo.LogonTime = logon;
  CallerInfo.LogonMinute = MinuteOfDayText(CallerInfo.LogonTime);
}
std::string WriteLogonLine() { return CallerInfo.CallinfoLogonText; }

void ReadLastDateLine(const std::string& line) {
  // "03/15/94 10:30": the date is the first eight characters, in the door's
  // mm-dd-yy form; the line itself goes back untouched.
  CallerInfo.CallinfoDateText = line;
  std::string date(std::string_view(line).substr(0, 8));
  for (char& c : date) {
    if (c == '/') c = '-';
  }
  CallerInfo.LastDateOn = date;
}
std::string WriteLastDateLine() { return CallerInfo.CallinfoDateText; }

void ReadLocalMarkLine(const std::string& line) {
  CallerInfo.CallinfoLine28 = line;
  if (UpperCase(line) == "LOCAL") {
    CallerInfo.ConnectSpeed = "LOCAL";
    CallerInfo.LocalMode = 1;
  }
}
std::string WriteLocalMarkLine() { return CallerInfo.CallinfoLine28; }

void ReadPortLine(const std::string& line) {
  // The port number is whatever follows "COM". Some BBSes write the bare
  // number instead ("1", and "0" for a local caller). Any other line too
  // short to hold a port is a broken file, not a local caller.
  const bool bareNumber = IsPlainNumber(line);
  if (!bareNumber && line.size() < 3) {
    RaiseError(5, CallinfoLocation, "CALLINFO.BBS line 29 names no port: \"" + line + "\"");
  }
  CallerInfo.ComPortText = line;
  CallerInfo.ComPort = NumericValue16(bareNumber ? std::string_view(line)
                                                 : std::string_view(line).substr(3));
  // COM0 is how the BBS marks a local logon; it wins over the speed code,
  // which is then written back as the local code.
  if (CallerInfo.ComPort < 1 || CallerInfo.ComPort > 15) {
    CallerInfo.ComPort = 0;
    CallerInfo.LocalMode = 1;
    CallerInfo.ConnectSpeed = "LOCAL";
  }
}
std::string WritePortLine() { return CallerInfo.ComPortText; }

// Lines 31 to 36 are missing from older BBSes' files: an empty line there
// changes nothing.
template <std::string CallerRecord::*Field>
void ReadTextIfGiven(const std::string& line) {
  if (!line.empty()) CallerInfo.*Field = line;
}
template <std::string CallerRecord::*Field>
std::string WriteText() {
  return CallerInfo.*Field;
}

void ReadErrorCorrectionLine(const std::string& line) {
  if (line.empty()) return;
  CallerInfo.ErrorCorrectionText = line;
  if (line.find("MNP") != std::string::npos) CallerInfo.ErrorCorrected = -1;
}
std::string WriteErrorCorrectionLine() { return CallerInfo.ErrorCorrectionText; }

void ReadNodeLine(const std::string& line) {
  if (line.empty()) return;  // stays 1
  CallerInfo.Node = NumericValue16(line);
  if (CallerInfo.Node < 1) CallerInfo.Node = 1;
}
std::string WriteNodeLine() { return PlainNumber(CallerInfo.Node); }

// Converted in this order: the local mark of line 28 and the port of line 29
// come after the speed code of line 2 and override it.
const std::array<LineRule, CallinfoLines> CallinfoLayout = {{
    UserNameLine(),                                                          // 1
    CustomLine(ReadSpeedCodeLine, WriteSpeedCodeLine),                       // 2 speed code
    TextLine(&CR::City),                                                     // 3
    NumberLine(&CR::SecurityLevel),                                          // 4
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),                   // 5
    CustomLine(ReadGraphicsLine, WriteGraphicsLine),                         // 6 COLOR
    TextLine(&CR::Password),                                                 // 7
    NumberLine(&CR::UserRecord),                                             // 8
    NumberLine(&CR::TimeUsed),                                               // 9
    TextLine(&CR::CallinfoLine10),                                           // 10
    CustomLine(ReadLogonLine, WriteLogonLine),                               // 11 hh:mm ...
    TextLine(&CR::ConferenceText),                                           // 12
    NumberLine(&CR::FilesToday),                                             // 13
    NumberLine(&CR::DailyDownloadLimitK),                                    // 14
    NumberLine(&CR::DailyDownloadK),                                         // 15
    NumberLine(&CR::CallinfoLine16),                                         // 16
    TextLine(&CR::HomePhone),                                                // 17
    CustomLine(ReadLastDateLine, WriteLastDateLine),                         // 18
    TextLine(&CR::ExpertMode),                                               // 19
    TextLine(&CR::Protocol),                                                 // 20
    TextLine(&CR::LastScanDate),                                             // 21
    NumberLine(&CR::TimesOn),                                                // 22
    NumberLine(&CR::PageLength),                                             // 23
    TextLine(&CR::CallinfoLine24),                                           // 24
    NumberLine(&CR::Uploads),                                                // 25
    NumberLine(&CR::Downloads),                                              // 26
    TextLine(&CR::CallinfoLine27),                                           // 27
    CustomLine(ReadLocalMarkLine, WriteLocalMarkLine),                       // 28 LOCAL
    CustomLine(ReadPortLine, WritePortLine),                                 // 29 COMn
    TextLine(&CR::BirthDate),                                                // 30
    CustomLine(ReadTextIfGiven<&CR::PortSpeed>, WriteText<&CR::PortSpeed>),  // 31
    CustomLine(ReadTextIfGiven<&CR::CallinfoLine32>, WriteText<&CR::CallinfoLine32>),  // 32
    CustomLine(ReadErrorCorrectionLine, WriteErrorCorrectionLine),           // 33 MNP
    CustomLine(ReadTextIfGiven<&CR::CallinfoLine34>, WriteText<&CR::CallinfoLine34>),  // 34
    CustomLine(ReadNodeLine, WriteNodeLine),                                 // 35
    CustomLine(ReadTextIfGiven<&CR::CallinfoLine36>, WriteText<&CR::CallinfoLine36>),  // 36
}};

}  // namespace

void ReadCallinfoBbs() {
  CallerInfo.Kind = DropFileKind::CallinfoBbs;
  CheckDropFile(CallerInfo.DropFilePath, CallinfoLocation);
  const std::vector<std::string> slots = ReadDropLines(CallerInfo.DropFilePath, CallinfoLines);
  CallerInfo.Node = 1;  // files without line 35 run on node 1
  for (int n = 1; n <= CallinfoLines; ++n) ReadByRule(CallinfoLayout[n - 1], slots[n]);
  CallerInfo.LocalDisplay = -1;
}

void WriteCallinfoBbs() {
  // Always the full 36 lines, whatever length the BBS wrote.
  std::vector<std::string> lines;
  for (const LineRule& rule : CallinfoLayout) lines.push_back(WriteByRule(rule));
  AddLinesBeyond(lines);
  WriteDropLines(CallerInfo.DropFilePath, lines);
}
