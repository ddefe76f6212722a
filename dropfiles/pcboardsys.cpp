// PCBOARD.SYS: reading the 128-byte record and PCBOARD.DAT at start-up, and
// writing the record back (or emptying it after a hang-up) at exit.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "binrecord.h"
#include "textfile.h"
#include "writeback.h"
#include "doorstate.h"
#include "getsys.h"
#include "runerror.h"

namespace {

// PCBOARD.DAT lines the door uses; the BBS writes many more.
constexpr int PcboardDatLines = 119;
constexpr int UsersFileLine = 29;
constexpr int CallerLogLine = 30;
constexpr int ExitAfterCallerLine = 78;

std::string PcboardDatPath() {
  const char* env = std::getenv("PCBDAT");
  if (env && *env) return env;
  const std::string& path = CallerInfo.DropFilePath;
  if (CallerInfo.Kind == DropFileKind::UsersSys) {
    return std::string(WithoutLast(path, 9)) + "PCBOARD.DAT";
  }
  return std::string(WithoutLast(TrimBlanks(path), 3)) + "DAT";
}

}  // namespace

void ReplaceLeadingRecord(std::string_view dosPath, std::string_view bytes, int errorLine) {
  // A PCBOARD.SYS may carry the node number after its record (146 bytes) and
  // USERS.SYS carries area data after its record; the BBS reads both back.
  std::string file(bytes);
  try {
    const std::string current = ReadWholeFile(dosPath, errorLine);
    if (current.size() > bytes.size()) file.append(current, bytes.size());
  } catch (const RunError& e) {
    // Gone since start-up: the record alone makes the file again.
    if (e.Number != 53 && e.Number != 76) throw;
  }
  ReplaceFile(dosPath, file, errorLine);
}

void TakePcboardSysFields(bool usersSysKind) {
  CallerRecord& c = CallerInfo;
  const std::string_view rec = c.PcboardSysRecord;
  c.LocalDisplay = FlagTextIsOn(rec, 0) ? -1 : 0;
  c.PrinterOn = FlagTextIsOn(rec, 2) ? -1 : 0;
  c.PageBell = FlagTextIsOn(rec, 4) ? -1 : 0;
  c.CallerAlarm = FlagTextIsOn(rec, 6) ? -1 : 0;
  c.SysopFlag = TrimBlanks(GetText(rec, 8, 1));
  c.ErrorCorrected = FlagTextIsOn(rec, 9) ? 1 : 0;
  // Only an upper-case Y means colour; a "y" is read, and written back, as N.
  const bool color = rec[11] == 'Y';
  c.GraphicsText = color ? "Y" : "N";
  c.ColorEnabled = color ? -1 : 0;
  c.NodeChatStatus = GetText(rec, 12, 1);
  c.UserRecord = GetInt16(rec, 23);
  c.FirstName = TrimBlanks(GetText(rec, 25, 15));
  if (!usersSysKind) c.Password = TrimBlanks(GetText(rec, 40, 12));
  c.LogonMinute = GetInt16(rec, 52);
  if (!usersSysKind) c.TimeUsed = GetInt16(rec, 54);
  c.LogonTime = GetText(rec, 56, 5);
  if (!usersSysKind) {
    c.LanguageText = GetText(rec, 80, 4);
    c.UserName = TrimBlanks(GetText(rec, 84, 25));
  }
  c.TimeLimit = GetInt16(rec, 109);
  c.Node = static_cast<std::int16_t>(GetByte(rec, 111));
  c.ComPort = NumericValue16(GetText(rec, 125, 1));
}

void WritePcboardSysRecord(std::string_view dosPath, bool usersSysKind) {
  const CallerRecord& c = CallerInfo;
  const std::string flag = c.SysopFlag.empty() ? std::string(" ") : c.SysopFlag.substr(0, 1);
  std::string rec;
  if (DoorState.HangUpRequested == 1) {
    // The door ended the call: the BBS finds no caller on the node, only the
    // sysop's switches and flag for the next one.
    rec = FlagText(c.LocalDisplay) + FlagText(c.PrinterOn) + FlagText(c.PageBell) +
          FlagText(c.CallerAlarm) + flag;
    rec.resize(PcboardSysRecordSize, ' ');
  } else {
    rec = c.PcboardSysRecord;
    rec.resize(PcboardSysRecordSize, ' ');
    PutText(rec, 0, 2, FlagText(c.LocalDisplay));
    PutText(rec, 2, 2, FlagText(c.PrinterOn));
    PutText(rec, 4, 2, FlagText(c.PageBell));
    PutText(rec, 6, 2, FlagText(c.CallerAlarm));
    PutText(rec, 8, 1, flag);
    PutText(rec, 11, 1, c.GraphicsText);
    PutText(rec, 12, 1, c.NodeChatStatus);
    PutInt16(rec, 54, c.TimeUsed);
    PutInt16(rec, 109, c.TimeLeft);
    if (!usersSysKind) PutText(rec, 80, 4, TrimBlanks(c.LanguageText));
  }
  ReplaceLeadingRecord(dosPath, rec, PcboardLocation);
}

void ReadPcboardDat() {
  CallerRecord& c = CallerInfo;
  const std::string path = PcboardDatPath();
  std::vector<std::string> lines;
  {
    TextFileReader reader(path, PcboardLocation);
    while (lines.size() < PcboardDatLines) {
      std::optional<std::string> line = reader.ReadLine();
      if (!line) break;
      lines.push_back(std::move(*line));
    }
  }
  if (lines.size() < PcboardDatLines) {
    RaiseError(62, PcboardLocation,
               path + " has " + std::to_string(lines.size()) + " lines, fewer than the " +
                   std::to_string(PcboardDatLines) + " a PCBoard writes");
  }
  c.UsersFilePath = lines[UsersFileLine - 1];
  c.CallerLogPath = lines[CallerLogLine - 1];
  // The sysop asked PCBoard to drop to DOS after every caller.
  if (NumericValue(lines[ExitAfterCallerLine - 1]) == -1 && TrimBlanks(c.SysopFlag).empty()) {
    c.SysopFlag = "X";
  }
}

void ReadPcboardSys() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::PcboardSys;
  CheckDropFile(c.DropFilePath, PcboardLocation);
  std::string file = ReadWholeFile(c.DropFilePath, PcboardLocation);
  // Chosen: a PCBOARD.SYS too short for its record is a broken BBS file the
  // sysop must hear of, not a caller made of blanks.
  if (file.size() < PcboardSysRecordSize) {
    RaiseError(62, PcboardLocation,
               c.DropFilePath + " holds " + std::to_string(file.size()) +
                   " bytes, fewer than its 128-byte record");
  }
  file.resize(PcboardSysRecordSize);
  c.PcboardSysRecord = std::move(file);

  c.ConnectSpeed = UpperCase(TrimBlanks(GetText(c.PcboardSysRecord, 18, 5)));
  c.PortSpeed = TrimBlanks(GetText(c.PcboardSysRecord, 13, 5));
  // PCBoard leaves the connect speed empty when no caller is on the node:
  // nothing to do, and nothing to tell.
  if (c.ConnectSpeed.empty()) EndProcess(0);
  c.LocalMode = c.ConnectSpeed == "LOCAL" ? 1 : 0;
  TakePcboardSysFields(false);

  ReadPcboardDat();
  ReadUsersRecord(true);
}

void WritePcboardSys() {
  // The order limits what a failure leaves behind: the user file first, then
  // PCBOARD.SYS, the caller log last.
  WriteUsersRecord();
  WritePcboardSysRecord(CallerInfo.DropFilePath, false);
  if (DoorState.HangUpRequested == 1) WriteCallerLogOff();
}
