// The caller record shared by every part of the door, the drop-file kinds, and
// the reading and writing rules that all drop-file formats share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class DropFileKind : std::int16_t {
  None = 0,
  PcboardSys = 1,
  UsersSys = 2,
  DoorSys = 3,
  CallinfoBbs = 4,
  ChainTxt = 5,
  DorinfoDef = 6,
  SfdoorsDat = 7,
  UserinfoDat = 8,
  GtuserBbs = 9,
  TribbsSys = 10,
  Door32Sys = 11,
};

// One caller, filled once by one reader and written back once by the writer of
// the same kind. Texts are code page 437 bytes. Switches are -1/0, LocalMode
// and RipDetected 1/0, as the BBSes and the rest of the door expect.
struct CallerRecord {
  DropFileKind Kind = DropFileKind::None;

  // Caller identity.
  std::string UserName, FirstName, LastName, Alias, City, HomePhone, DataPhone, Password,
      BirthDate, Comment;
  std::int16_t UserRecord = 0;

  // Line and connection.
  std::int16_t ComPort = 0;
  std::string ComPortText;
  std::int16_t Node = 0;
  std::string ConnectSpeed, PortSpeed;
  std::int16_t ErrorCorrected = 0;
  std::int16_t LocalMode = 0;

  // Sysop switches.
  std::int16_t LocalDisplay = 0, PrinterOn = 0, PageBell = 0, CallerAlarm = 0;
  std::string SysopFlag;

  // Terminal.
  std::string GraphicsText;
  std::int16_t ColorEnabled = 0, AnsiEnabled = 0, RipDetected = 0;
  std::string RipReply;
  std::int16_t PageLength = 0;
  std::string ExpertMode, Protocol;

  // Security, profile and time.
  std::int32_t SecurityLevel = 0;
  std::string ProfileName;
  std::int16_t TimeLimit = 0, TimeLeft = 0, TimeUsed = 0, TimeAdjustment = 0;
  std::string LogonTime;
  std::int16_t LogonMinute = 0;
  std::string LastDateOn, ExpirationDate, LastScanDate;

  // Statistics.
  std::int16_t TimesOn = 0;
  std::int32_t Uploads = 0, Downloads = 0, DailyDownloadK = 0, DailyDownloadLimitK = 0,
               FilesToday = 0, UploadK = 0, DownloadK = 0;
  std::int16_t MessagesLeft = 0, LastConference = 0;

  // BBS and sysop.
  std::string DropFilePath, BbsName, DropBbsName, SysopFirstName, SysopLastName, SysopName,
      GenDirectory;

  // Lines DOOR.SYS carries only to write them back.
  std::string DoorSysSpeedText;
  std::int16_t DataBits = 0;
  std::string SecondsLeftText, ConferenceText, ExitConference, MainDirectory, DoorSysSysop,
      EventTime, AnsiText, RecordLockText, LastCallTime;
  std::int16_t DefaultColor = 0, TimeCredits = 0, MaxFilesPerDay = 0, DoorsOpened = 0;

  // Lines USERINFO.DAT carries only to write them back.
  std::string UserinfoLine3, UserinfoLine4, UserinfoLogonText, UserinfoLine7, UserinfoLine9,
      UserinfoLine14, UserinfoHangUp;
  std::int16_t UserinfoLine11 = 0, UserinfoLine13 = 0;
  std::int32_t UserinfoLine17 = 0, UserinfoLine18 = 0;

  // What PCBOARD.SYS, the PCBoard USERS file and USERS.SYS carry only to write
  // them back: their records as read, so every byte no field names returns
  // unchanged, and the fields kept but never used.
  std::string PcboardSysRecord;  // the 128-byte record
  std::string UsersFileRecord;   // the caller's 400-byte USERS file record
  std::string UsersSysRecord;    // 258 or 285 bytes, as UsersSysVersion says
  std::string UsersFilePath, CallerLogPath, NodeChatStatus, LanguageText;
  std::int16_t UsersSysVersion = 0, ElapsedTimeOn = 0, DeleteFlag = 0, MessagesRead = 0;
  std::int32_t DailyDownloadBytes = 0, TotalDownloadBytes = 0, TotalUploadBytes = 0;

  // Lines CALLINFO.BBS carries only to write them back (line 12 goes into
  // ConferenceText above).
  std::string CallinfoLine10, CallinfoLogonText, CallinfoDateText, CallinfoLine24,
      CallinfoLine27, CallinfoLine28, CallinfoLine32, ErrorCorrectionText, CallinfoLine34,
      CallinfoLine36;
  std::int32_t CallinfoLine16 = 0;

  // Lines SFDOORS.DAT carries only to write them back.
  std::string SfdoorsLine9, SfdoorsAnsiText, SfdoorsLine17, SfdoorsLine18, SfdoorsLine19,
      SfdoorsLine20, SfdoorsLine22, SfdoorsLine23;
  std::int16_t TimeAllowed = 0;
  std::int32_t SfdoorsLine8 = 0, LogonSeconds = 0, TimeCreditMinutes = 0, SfdoorsLine25 = 0;

  // Lines DORINFOx.DEF carries only to write them back.
  std::string DorinfoSysopFirst, DorinfoSysopLast, DorinfoSpeedText, DorinfoLine6;

  // The optional last line of SFDOORS.DAT (33) and DORINFOx.DEF (13).
  std::string TrailingLine;

  // Lines TRIBBS.SYS carries only to write them back.
  std::string TribbsLine15;

  // The caller's name exactly as the BBS wrote it. The door shows and logs
  // the name in its own capitals-first form, but the BBS gets its own
  // spelling back ("JOHN Q SMITH" must not return as "John Q smith").
  std::string BbsUserName;

  // Lines a text drop file held after the last line its format names (a
  // BBS's extra minutes, flags or alias), as they stood, written back after
  // the format's lines so that none of the BBS's data is lost.
  std::vector<std::string> LinesBeyond;

  // Number lines of the text drop files as the BBS wrote them, by the field
  // they fill: a number the door leaves alone goes back with its own value,
  // even one beyond what its field holds (DOOR.SYS line 46 "32768").
  std::map<const void*, std::string> NumbersAsRead;

  // DOOR32.SYS: how the BBS handed the caller over (0 local, 1 serial line,
  // 2 telnet socket) and the inherited descriptor of that line.
  std::int16_t Door32CommType = 0;
  std::int32_t Door32Handle = -1;
  // Line 2 as written (for the sysop, when it names no line) and line 3,
  // the speed, which a visit that line 1 calls local keeps for the socket
  // or standard input and output found after all.
  std::string Door32HandleText;
  std::string Door32Speed;
};

extern CallerRecord CallerInfo;

// ---- Shared rules -------------------------------------------------------

// Numeric value of a text: leading blanks skipped, optional sign, the longest
// decimal number with fraction and exponent, rounded half to even; 0 when the
// text does not start with a number. The field variants saturate at the
// field's limits (a BBS that grants "unlimited" time writes 99999 minutes).
double NumericValue(std::string_view text);
std::int16_t NumericValue16(std::string_view text);
std::int32_t NumericValue32(std::string_view text);

// Minute of the day of an hh:mm text: value of its first two characters * 60
// plus value of its last two.
std::int16_t MinuteOfDayText(std::string_view hhmm);

// A time of day as BBSes write it: h:mm or hh:mm (any one character between
// hours and minutes), hours below 24 and minutes below 60.
bool IsTimeOfDay(std::string_view text);

// LogonTime (hh:mm) and LogonMinute from the clock: the call is counted from
// now, for visits whose drop file gives no logon time.
void LogonAtClock();

// Blanks removed at both ends.
std::string TrimBlanks(std::string_view text);
std::string UpperCase(std::string_view text);

// A number as written in a line file: plain form ("100", "-5") or signed form
// (" 100", "-5").
std::string PlainNumber(std::int64_t value);
std::string SignedNumber(std::int64_t value);

// Reads up to `maxLines` lines of a line-format drop file into slots 1..max
// (index 0 unused); slots past the end are empty. Trimmed unless `trim` is false.
// The lines after `maxLines` go, untouched, into CallerInfo.LinesBeyond.
std::vector<std::string> ReadDropLines(std::string_view dosPath, int maxLines, bool trim = true);

// Appends the lines the BBS wrote after the format's last line (see
// LinesBeyond) to the lines a writer is about to write.
void AddLinesBeyond(std::vector<std::string>& lines);

// The caller's name as the BBS's own files get it back: as the drop file gave
// it, whatever the door made of it for its screens and its log.
const std::string& NameForBbs();

// A text that holds only decimal digits (at least one).
bool IsPlainNumber(std::string_view text);

// Writes `lines` (line 1 first, no unused slot) with CR LF after each, beside
// the old file and renamed over it, so a failed write leaves the old file whole.
void WriteDropLines(std::string_view dosPath, const std::vector<std::string>& lines);

// Returns when the drop file exists; otherwise tells the sysop and ends in the
// error report with error 53 and the reader's location code.
void CheckDropFile(std::string_view dosPath, int location);

// Waits `seconds` steps of 18 PC timer ticks, or less when a local key is
// pressed (the key is consumed). Blocks in the clock, never spins.
void WaitSecondsOrLocalKey(int seconds);
