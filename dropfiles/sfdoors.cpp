// SFDOORS.DAT: reading it at start-up, writing it back at exit.
#include <array>

#include "clock.h"
#include "getsys.h"
#include "linelayout.h"

namespace {

constexpr int SfdoorsLocation = 120;
constexpr int SfdoorsLines = 33;
constexpr int SfdoorsFixedLines = 32;  // line 33 only when the BBS wrote one

using CR = CallerRecord;

void ReadSpeedLine(const std::string& line) {
  // 0 marks a local caller; so does anything that is not a number.
  CallerInfo.ConnectSpeed = NumericValue(line) == 0 ? "LOCAL" : line;
}
std::string WriteSpeedLine() {
  return CallerInfo.ConnectSpeed == "LOCAL" ? "0" : CallerInfo.ConnectSpeed;
}

void ReadMinutesLeftLine(const std::string& line) { CallerInfo.TimeLimit = NumericValue16(line); }
std::string WriteMinutesLeftLine() { return PlainNumber(CallerInfo.TimeLeft); }

void ReadAnsiLine(const std::string& line) {
  CallerInfo.SfdoorsAnsiText = line;
  if (UpperCase(line) == "TRUE") {
    CallerInfo.AnsiEnabled = -1;
    CallerInfo.ColorEnabled = -1;
  }
}
std::string WriteAnsiLine() { return CallerInfo.SfdoorsAnsiText; }

void ReadLogonSecondsLine(const std::string& line) {
  // Seconds since midnight; the door shows them as h:m without leading zeros.
  const std::int32_t seconds = NumericValue32(line);
  CallerInfo.LogonSeconds = seconds;
  CallerInfo.LogonTime = PlainNumber(seconds / 3600) + ":" + PlainNumber(seconds % 3600 / 60);
}
std::string WriteLogonSecondsLine() { return PlainNumber(CallerInfo.LogonSeconds); }

void ReadTimeCreditLine(const std::string& line) {
  CallerInfo.TimeCreditMinutes = NumericValue32(line) / 60;
}
std::string WriteTimeCreditLine() {
  // The BBS keeps the caller's time credit here, so a download credit
  // (negative TimeAdjustment) goes onto it. Computed wide: a credit near the
  // 32-bit limit still comes out as the exact number of seconds. The record
  // keeps what was read, so writing twice does not credit twice.
  const std::int64_t minutes =
      std::int64_t{CallerInfo.TimeCreditMinutes} - CallerInfo.TimeAdjustment;
  return PlainNumber(minutes * 60);
}

void ReadErrorCorrectedLine(const std::string& line) {
  if (UpperCase(line) == "TRUE") CallerInfo.ErrorCorrected = 1;
}
std::string WriteErrorCorrectedLine() { return CallerInfo.ErrorCorrected == 1 ? "TRUE" : "FALSE"; }

const std::array<LineRule, SfdoorsLines> SfdoorsLayout = {{
    NumberLine(&CR::UserRecord),                              // 1
    UserNameLine(),                                           // 2
    TextLine(&CR::Password),                                  // 3
    TextLine(&CR::FirstName),                                 // 4
    CustomLine(ReadSpeedLine, WriteSpeedLine),                // 5 0 = local
    NumberLine(&CR::ComPort),                                 // 6
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),    // 7
    NumberLine(&CR::SfdoorsLine8),                            // 8
    TextLine(&CR::SfdoorsLine9),                              // 9
    CustomLine(ReadAnsiLine, WriteAnsiLine),                  // 10 TRUE/FALSE
    NumberLine(&CR::SecurityLevel),                           // 11
    NumberLine(&CR::Uploads),                                 // 12
    NumberLine(&CR::Downloads),                               // 13
    NumberLine(&CR::TimeAllowed),                             // 14
    CustomLine(ReadLogonSecondsLine, WriteLogonSecondsLine),  // 15 seconds
    CustomLine(ReadTimeCreditLine, WriteTimeCreditLine),      // 16 seconds
    TextLine(&CR::SfdoorsLine17),                             // 17
    TextLine(&CR::SfdoorsLine18),                             // 18
    TextLine(&CR::SfdoorsLine19),                             // 19
    TextLine(&CR::SfdoorsLine20),                             // 20
    CustomLine(ReadErrorCorrectedLine, WriteErrorCorrectedLine),  // 21 TRUE/FALSE
    TextLine(&CR::SfdoorsLine22),                             // 22
    TextLine(&CR::SfdoorsLine23),                             // 23
    NumberLine(&CR::Node),                                    // 24
    NumberLine(&CR::SfdoorsLine25),                           // 25
    NumberLine(&CR::FilesToday),                              // 26
    NumberLine(&CR::DailyDownloadLimitK),                     // 27
    NumberLine(&CR::DailyDownloadK),                          // 28
    NumberLine(&CR::UploadK),                                 // 29
    NumberLine(&CR::DownloadK),                               // 30
    TextLine(&CR::HomePhone),                                 // 31
    TextLine(&CR::City),                                      // 32
    TextLine(&CR::TrailingLine),                              // 33 optional
}};

}  // namespace

void ReadSfdoorsDat() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::SfdoorsDat;
  // What the file does not say. The logon counts from the door's start:
  // line 15 only gives the time shown.
  c.LocalDisplay = -1;
  const std::string date = DateText();  // mm-dd-yyyy
  c.LastDateOn = date.substr(0, 6) + date.substr(date.size() - 2);
  c.TimesOn = 1;
  LogonAtClock();

  CheckDropFile(c.DropFilePath, SfdoorsLocation);
  const std::vector<std::string> slots = ReadDropLines(c.DropFilePath, SfdoorsLines);
  for (int n = 1; n <= SfdoorsLines; ++n) ReadByRule(SfdoorsLayout[n - 1], slots[n]);
}

void WriteSfdoorsDat() {
  std::vector<std::string> lines;
  for (int n = 1; n <= SfdoorsFixedLines; ++n) lines.push_back(WriteByRule(SfdoorsLayout[n - 1]));
  // Line 33 stays in its place, empty or not, when the BBS wrote more lines
  // after it (extra minutes, flags, IRQ, base address, subscription date).
  if (!CallerInfo.TrailingLine.empty() || !CallerInfo.LinesBeyond.empty()) {
    lines.push_back(CallerInfo.TrailingLine);
  }
  AddLinesBeyond(lines);
  WriteDropLines(CallerInfo.DropFilePath, lines);
}
