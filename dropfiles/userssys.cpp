// USERS.SYS: the caller's full PCBoard user record that a later PCBoard leaves
// beside PCBOARD.SYS; read at start-up with that PCBOARD.SYS and the USERS
// file, written back with them at exit.
#include <limits>
#include <string>

#include "binrecord.h"
#include "callerrecord.h"
#include "fieldtext.h"
#include "droplines.h"
#include "clock.h"
#include "console.h"
#include "textfile.h"
#include "doorstate.h"
#include "getsys.h"
#include "runerror.h"
#include "screenmodel.h"

namespace {

// Version 1500 added the alias at the end of the record.
constexpr std::int16_t AliasVersion = 1500;
constexpr size_t ShortRecordSize = 258;
constexpr size_t AliasRecordSize = 285;

std::string PcboardSysBeside() {
  return std::string(WithoutLast(CallerInfo.DropFilePath, 9)) + "PCBOARD.SYS";
}

// The file's bytes; an absent file reads as empty.
std::string BytesIfPresent(const std::string& dosPath, int errorLine) {
  try {
    return ReadWholeFile(dosPath, errorLine);
  } catch (const RunError& e) {
    if (e.Number == 53 || e.Number == 76) return {};
    throw;
  }
}

[[noreturn]] void NoPcboardSys() {
  // Start-up has not opened the port: only the sysop sees this.
  ScreenModel& screen = LocalScreen();
  screen.Write("\aError reading PCBOARD.SYS\r\n");
  TheConsole().Present(screen);
  WaitSecondsOrLocalKey(4);
  EndProcess(0);
}

std::string TakenText(std::string_view rec, size_t offset, size_t size) {
  return TrimBlanks(NulsToBlanks(GetText(rec, offset, size)));
}

std::string TwoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
}

// The USERS file keeps the expiration date as yymmdd: years below 80 are of
// the 2000s (PCBoard's own day numbers start in 1900), and 000000 is "never
// expires", day 0.
std::uint16_t ExpirationDayNumber() {
  const std::string& date = CallerInfo.ExpirationDate;
  if (TrimBlanks(date).empty()) return 0;
  const std::int16_t yy = NumericValue16(Mid(date, 1, 2));
  const std::int16_t mm = NumericValue16(Mid(date, 3, 2));
  const std::int16_t dd = NumericValue16(Mid(date, 5, 2));
  if (yy == 0 && mm == 0 && dd == 0) return 0;
  return DayNumber(static_cast<std::int16_t>((yy < 80 ? 2000 : 1900) + yy), mm, dd);
}

// The minutes the caller has been on line, as the BBS counts them on. On a
// normal return the BBS itself adds the time of this call.
std::int16_t ElapsedMinutes(bool hangUp) {
  const CallerRecord& c = CallerInfo;
  const std::int32_t sum = DoorState.SysopTimeAdjust + c.ElapsedTimeOn + (hangUp ? c.TimeUsed : 0) +
                           c.TimeAdjustment;
  if (sum < std::numeric_limits<std::int16_t>::min() || sum > std::numeric_limits<std::int16_t>::max()) {
    RaiseError(6, UsersSysLocation, "minutes on line " + std::to_string(sum) + " overflow USERS.SYS");
  }
  return static_cast<std::int16_t>(sum);
}

// The USERS.SYS record with the values the door hands back.
std::string UsersSysRecordToWrite() {
  const CallerRecord& c = CallerInfo;
  const bool hangUp = DoorState.HangUpRequested == 1;
  const LocalTime now = TheClock().Now();
  std::string rec = c.UsersSysRecord;
  rec[39] = 1;  // tells the BBS that the door updated the record
  if (hangUp) {
    PutInt16(rec, 132, DayNumber(static_cast<std::int16_t>(now.Year), static_cast<std::int16_t>(now.Month),
                                 static_cast<std::int16_t>(now.Day)));
  }
  PutText(rec, 134, 6, TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute) + " ");
  PutText(rec, 141, 1, c.Protocol);
  PutInt16(rec, 145, c.SecurityLevel);
  PutByte(rec, 149, c.PageLength, UsersSysLocation, "page length");
  PutInt16(rec, 150, c.Uploads);
  PutInt16(rec, 152, c.Downloads);
  PutInt32(rec, 154, c.DailyDownloadBytes);
  PutInt16(rec, 220, ElapsedMinutes(hangUp));
  PutInt16(rec, 222, ExpirationDayNumber());
  PutInt16(rec, 226, c.LastConference);
  PutInt32(rec, 228, c.TotalDownloadBytes);
  PutInt32(rec, 232, c.TotalUploadBytes);
  PutByte(rec, 236, c.DeleteFlag, UsersSysLocation, "delete flag");
  PutInt32(rec, 250, c.MessagesRead);
  PutInt32(rec, 254, c.MessagesLeft);
  if (rec.size() == AliasRecordSize) PutText(rec, 259, 26, c.Alias);
  return rec;
}

}  // namespace

std::uint16_t DayNumber(std::int16_t year, std::int16_t month, std::int16_t day) {
  // Days before each month; no leap-year correction, as PCBoard counts.
  static constexpr int MonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const std::int32_t days = (static_cast<std::int32_t>(year) * 36525 - 69397500) / 100 + day +
                            (month >= 1 && month <= 12 ? MonthStart[month - 1] : 0);
  return static_cast<std::uint16_t>(days);
}

void ReadUsersSys() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::UsersSys;

  std::string pcb = BytesIfPresent(PcboardSysBeside(), PcboardLocation);
  if (pcb.size() < PcboardSysRecordSize) NoPcboardSys();
  pcb.resize(PcboardSysRecordSize);
  c.PcboardSysRecord = std::move(pcb);
  c.ConnectSpeed = UpperCase(TrimBlanks(GetText(c.PcboardSysRecord, 18, 5)));
  c.PortSpeed = TrimBlanks(GetText(c.PcboardSysRecord, 13, 5));
  if (c.ConnectSpeed.empty()) EndProcess(0);  // no caller on the node
  c.LocalMode = c.ConnectSpeed == "LOCAL" ? 1 : 0;
  TakePcboardSysFields(true);

  ReadPcboardDat();
  ReadUsersRecord(false);

  // Chosen: a missing USERS.SYS is error 53 naming it, and one too short for
  // the record its version gives is error 62 ("Input Past End"); guessing the
  // caller from zeros would write a made-up record back.
  std::string file = ReadWholeFile(c.DropFilePath, UsersSysLocation);
  const std::int16_t version = file.size() >= 2 ? GetInt16(file, 0) : 0;
  const size_t size = version >= AliasVersion ? AliasRecordSize : ShortRecordSize;
  if (file.size() < size) {
    RaiseError(62, UsersSysLocation,
               c.DropFilePath + " holds " + std::to_string(file.size()) + " bytes, fewer than the " +
                   std::to_string(size) + "-byte record of version " + std::to_string(version));
  }
  file.resize(size);
  c.UsersSysRecord = std::move(file);
  const std::string_view rec = c.UsersSysRecord;

  c.UsersSysVersion = version;
  c.UserName = TakenText(rec, 40, 26);
  c.City = TakenText(rec, 66, 25);
  c.Password = TakenText(rec, 91, 13);
  c.DataPhone = TrimBlanks(GetText(rec, 104, 14));  // NUL bytes stay, as the BBS wrote them
  c.HomePhone = TrimBlanks(GetText(rec, 118, 14));
  c.ExpertMode = GetByte(rec, 140) == 1 ? "Y" : "N";
  c.Protocol = GetText(rec, 141, 1);
  c.SecurityLevel = GetInt16(rec, 145);
  c.TimesOn = GetInt16(rec, 147);
  c.PageLength = static_cast<std::int16_t>(GetByte(rec, 149));
  c.Uploads = GetInt16(rec, 150);
  c.Downloads = GetInt16(rec, 152);
  c.DailyDownloadBytes = GetInt32(rec, 154);
  c.Comment = TakenText(rec, 158, 31);
  c.ElapsedTimeOn = GetInt16(rec, 220);
  c.LastConference = GetInt16(rec, 226);
  c.TotalDownloadBytes = GetInt32(rec, 228);
  c.TotalUploadBytes = GetInt32(rec, 232);
  c.DeleteFlag = static_cast<std::int16_t>(GetByte(rec, 236));
  c.MessagesRead = static_cast<std::int16_t>(GetInt32(rec, 250));
  c.MessagesLeft = static_cast<std::int16_t>(GetInt32(rec, 254));
  c.Alias.clear();
  // The support byte is the character "0" when aliases are off, not a zero byte.
  if (rec.size() == AliasRecordSize && rec[258] != '0') c.Alias = TakenText(rec, 259, 26);
}

void WriteUsersSys() {
  const CallerRecord& c = CallerInfo;
  // Built first: a value that does not fit stops the exit before any file
  // is touched. Written last, after the USERS file, PCBOARD.SYS and the log.
  const std::string usersSys = UsersSysRecordToWrite();
  WriteUsersRecord();
  WritePcboardSysRecord(PcboardSysBeside(), true);
  // A sysop testing the door at the BBS's own keyboard is no call to log.
  if (DoorState.HangUpRequested == 1 && c.LocalMode != 1) WriteCallerLogOff();
  ReplaceLeadingRecord(c.DropFilePath, usersSys, UsersSysLocation);
}
