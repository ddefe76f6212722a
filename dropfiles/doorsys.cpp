// DOOR.SYS and its companion USERINFO.DAT: reading them at start-up, writing them back at exit.
#include <array>

#include "clock.h"
#include "getsys.h"
#include "linelayout.h"
#include "runerror.h"

namespace {

// Moves the lines of two BBS drop files into the shared CallerInfo and back out again. Each file
// has a table of line rules in file order: a reader hands slot n to entry n - 1, and the writer
// collects its text from the same entries. Lines that need more than a plain copy have their own
// read and write functions, several of which keep the BBS's text beside the value worked out from
// it. A reader must have filled CallerInfo before its writer runs, and DOOR.SYS is read before
// USERINFO.DAT, whose values replace the fields both carry.
constexpr int DoorSysLocation = 30;
constexpr int UserinfoLocation = 75;

using CR = CallerRecord;

// ---- DOOR.SYS lines that are more than a field ----------------------------

void ReadPortLine(const std::string& line) {
  // The port number is whatever follows "COM"; a line too short to hold it
  // is a broken file, not a local caller.
  if (line.size() < 3) {
    // This must not fall through: substr(3) below throws std::out_of_range on a line of fewer than
    // three characters. Exactly three, as in "COM", passes and leaves an empty number.
    RaiseError(5, DoorSysLocation, "DOOR.SYS line 1 names no port: \"" + line + "\"");
  }
  CallerInfo.ComPortText = line;
  CallerInfo.ComPort = NumericValue16(std::string_view(line).substr(3));
}
std::string WritePortLine() { return CallerInfo.ComPortText; }

void ReadSpeedLine(const std::string& line) {
  CallerInfo.DoorSysSpeedText = line;
  CallerInfo.ConnectSpeed = line;
}
std::string WriteSpeedLine() { return CallerInfo.DoorSysSpeedText; }

void ReadLastDateLine(const std::string& line) {
  // BBSes write mm/dd/yy or mm-dd-yy; the door and the write-back use "-".
  std::string_view s = line;
  // The parts are cut by position, so month and day need two digits each; the separators are not
  // looked at. The year is the last two characters: "03/15/2024" and "03/15/24" both give
  // "03-15-24". The size tests keep substr from starting past the end of a short line, and an
  // empty line gives "--".
  CallerInfo.LastDateOn = std::string(s.substr(0, 2)) + "-" +
                          std::string(s.size() > 3 ? s.substr(3, 2) : "") + "-" +
                          std::string(s.substr(s.size() < 2 ? 0 : s.size() - 2));
}
std::string WriteLastDateLine() { return CallerInfo.LastDateOn; }

// Minutes left: the BBS's allowance in, what remains of it out.
void ReadMinutesLeftLine(const std::string& line) { CallerInfo.TimeLimit = NumericValue16(line); }
// Reads TimeLeft, not the TimeLimit that the reader filled, so TimeLeft must be up to date before
// either file is written. Both layouts use this pair.
std::string WriteMinutesLeftLine() { return PlainNumber(CallerInfo.TimeLeft); }

void ReadGraphicsLine(const std::string& line) {
  // Upper-casing lets "gr" match as well as "GR"; the upper-case form is also what goes back to
  // the BBS. Any other text, an empty line included, turns colour off.
  CallerInfo.GraphicsText = UpperCase(line);
  const std::string& g = CallerInfo.GraphicsText;
  CallerInfo.ColorEnabled = (g == "GR" || g == "RIP") ? -1 : 0;
}
std::string WriteGraphicsLine() { return CallerInfo.GraphicsText; }

void ReadLogonLine(const std::string& line) {
  // An empty line leaves LogonTime empty, which ReadDoorSys takes as the sign to count the call
  // from the clock.
  CallerInfo.LogonTime = line;
  CallerInfo.LogonMinute = MinuteOfDayText(line);
}
std::string WriteLogonLine() { return CallerInfo.LogonTime; }

// Sets the number of lines asked of ReadDropLines, the size of the table and the last line of the
// long form, so all three change together.
constexpr int DoorSysLines = 52;
constexpr int DoorSysShortLines = 32;  // what a BBS without lines 33 onward gets back

// The position of an entry is its line number less one, so inserting or removing one shifts every
// line after it, in reading and in writing.
const std::array<LineRule, DoorSysLines> DoorSysLayout = {{
    CustomLine(ReadPortLine, WritePortLine),                // 1 COMn:
    CustomLine(ReadSpeedLine, WriteSpeedLine),              // 2 connect speed
    NumberLine(&CR::DataBits),                              // 3
    NumberLine(&CR::Node),                                  // 4
    TextLine(&CR::PortSpeed),                               // 5 locked speed
    SwitchLine(&CR::LocalDisplay),                          // 6
    SwitchLine(&CR::PrinterOn),                             // 7
    SwitchLine(&CR::PageBell),                              // 8
    SwitchLine(&CR::CallerAlarm),                           // 9
    UserNameLine(),                                         // 10
    TextLine(&CR::City),                                    // 11
    TextLine(&CR::HomePhone),                               // 12
    TextLine(&CR::DataPhone),                               // 13
    TextLine(&CR::Password),                                // 14
    NumberLine(&CR::SecurityLevel),                         // 15
    NumberLine(&CR::TimesOn),                               // 16
    CustomLine(ReadLastDateLine, WriteLastDateLine),        // 17 previous call
    TextLine(&CR::SecondsLeftText),                         // 18 left as the BBS wrote it
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),  // 19
    CustomLine(ReadGraphicsLine, WriteGraphicsLine),        // 20
    NumberLine(&CR::PageLength),                            // 21
    TextLine(&CR::ExpertMode),                              // 22
    TextLine(&CR::ConferenceText),                          // 23
    TextLine(&CR::ExitConference),                          // 24
    TextLine(&CR::ExpirationDate),                          // 25
    NumberLine(&CR::UserRecord),                            // 26
    TextLine(&CR::Protocol),                                // 27
    NumberLine(&CR::Uploads),                               // 28
    NumberLine(&CR::Downloads),                             // 29
    NumberLine(&CR::DailyDownloadK),                        // 30
    NumberLine(&CR::DailyDownloadLimitK),                   // 31
    TextLine(&CR::BirthDate),                               // 32
    TextLine(&CR::MainDirectory),                           // 33
    TextLine(&CR::GenDirectory),                            // 34
    TextLine(&CR::DoorSysSysop),                            // 35
    TextLine(&CR::Alias),                                   // 36
    TextLine(&CR::EventTime),                               // 37
    YesNoLine(&CR::ErrorCorrected),                         // 38
    TextLine(&CR::AnsiText),                                // 39
    TextLine(&CR::RecordLockText),                          // 40
    NumberLine(&CR::DefaultColor),                          // 41
    NumberLine(&CR::TimeCredits),                           // 42
    TextLine(&CR::LastScanDate),                            // 43
    CustomLine(ReadLogonLine, WriteLogonLine),              // 44 hh:mm
    TextLine(&CR::LastCallTime),                            // 45
    NumberLine(&CR::MaxFilesPerDay),                        // 46
    NumberLine(&CR::FilesToday),                            // 47
    NumberLine(&CR::UploadK),                               // 48
    NumberLine(&CR::DownloadK),                             // 49
    TextLine(&CR::Comment),                                 // 50
    NumberLine(&CR::DoorsOpened),                           // 51
    NumberLine(&CR::MessagesLeft),                          // 52
}};

// ---- USERINFO.DAT -----------------------------------------------------------

void ReadUserinfoLogonLine(const std::string& line) {
  // The line may hold more than the time, so the full text is kept for the write-back and only its
  // first five characters are used: "9:05 extra" gives "9:05 ", trimmed to "9:05".
  CallerInfo.UserinfoLogonText = line;
  CallerInfo.LogonTime = TrimBlanks(std::string_view(line).substr(0, 5));
  CallerInfo.LogonMinute = MinuteOfDayText(CallerInfo.LogonTime);
}
std::string WriteUserinfoLogonLine() { return CallerInfo.UserinfoLogonText; }

void ReadUserinfoScanLine(const std::string& line) { CallerInfo.LastScanDate = line; }
std::string WriteUserinfoScanLine() { return TrimBlanks(CallerInfo.LastScanDate); }

constexpr int UserinfoLines = 19;

const std::array<LineRule, UserinfoLines> UserinfoLayout = {{
    UserNameLine(),                                         // 1
    TextLine(&CR::ConnectSpeed),                            // 2 wins over DOOR.SYS
    TextLine(&CR::UserinfoLine3),                           // 3
    TextLine(&CR::UserinfoLine4),                           // 4
    YesNoLine(&CR::ErrorCorrected),                         // 5
    CustomLine(ReadUserinfoLogonLine, WriteUserinfoLogonLine),  // 6 hh:mm and more
    TextLine(&CR::UserinfoLine7),                           // 7
    CustomLine(ReadMinutesLeftLine, WriteMinutesLeftLine),  // 8
    TextLine(&CR::UserinfoLine9),                           // 9
    NumberLine(&CR::LastConference),                        // 10
    NumberLine(&CR::UserinfoLine11),                        // 11
    TextLine(&CR::ProfileName),                             // 12
    NumberLine(&CR::UserinfoLine13),                        // 13
    TextLine(&CR::UserinfoLine14),                          // 14
    TextLine(&CR::Alias),                                   // 15
    TextLine(&CR::UserinfoHangUp),                          // 16 "Y" once the door hung up
    NumberLine(&CR::UserinfoLine17),                        // 17
    NumberLine(&CR::UserinfoLine18),                        // 18
    CustomLine(ReadUserinfoScanLine, WriteUserinfoScanLine),  // 19
}};

}  // namespace

void ReadDoorSys() {
  CallerInfo.Kind = DropFileKind::DoorSys;
  CheckDropFile(CallerInfo.DropFilePath, DoorSysLocation);
  const std::vector<std::string> slots = ReadDropLines(CallerInfo.DropFilePath, DoorSysLines);
  // Slots count from 1 like the file's lines, while the table counts from 0.
  for (int n = 1; n <= DoorSysLines; ++n) ReadByRule(DoorSysLayout[n - 1], slots[n]);

  // A port outside 1-15 (COM0: is how BBSes mark a local logon) makes the
  // visit local; line 2 is still kept for the write-back.
  if (CallerInfo.ComPort < 1 || CallerInfo.ComPort > 15) {
    CallerInfo.ComPort = 0;
    CallerInfo.LocalMode = 1;
    CallerInfo.ConnectSpeed = "LOCAL";
  }
  // Short files (31 or 32 lines) carry no logon time: the call starts now.
  if (CallerInfo.LogonTime.empty()) {
    LogonAtClock();
  }
}

// Gives 32 lines when MainDirectory is empty, 33 when only GenDirectory is empty, and otherwise
// all 52 plus the lines beyond them. A file that came with 31 lines goes back with 32.
void WriteDoorSys() {
  std::vector<std::string> lines;
  for (int n = 1; n <= DoorSysShortLines; ++n) lines.push_back(WriteByRule(DoorSysLayout[n - 1]));
  // A BBS that wrote only the short form gets the short form back: the
  // directories of lines 33 and 34 decide whether the long form follows.
  if (!CallerInfo.MainDirectory.empty()) {
    lines.push_back(WriteByRule(DoorSysLayout[32]));
    if (!CallerInfo.GenDirectory.empty()) {
      for (int n = 34; n <= DoorSysLines; ++n) lines.push_back(WriteByRule(DoorSysLayout[n - 1]));
      AddLinesBeyond(lines);
    }
  }
  WriteDropLines(CallerInfo.DropFilePath, lines);
}

void ReadUserinfoDat() {
  // Replaces the kind that ReadDoorSys set when the DOOR.SYS beside this file was read first. The
  // port and local mode found there stay, as no rule in this table touches them.
  CallerInfo.Kind = DropFileKind::UserinfoDat;
  CheckDropFile(CallerInfo.DropFilePath, UserinfoLocation);
  const std::vector<std::string> slots = ReadDropLines(CallerInfo.DropFilePath, UserinfoLines);
  for (int n = 1; n <= UserinfoLines; ++n) ReadByRule(UserinfoLayout[n - 1], slots[n]);
}

void WriteUserinfoDat() {
  std::vector<std::string> lines;
  for (const LineRule& rule : UserinfoLayout) lines.push_back(WriteByRule(rule));
  AddLinesBeyond(lines);
  WriteDropLines(CallerInfo.DropFilePath, lines);
}
