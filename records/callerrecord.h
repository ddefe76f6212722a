// The caller record shared by every part of the door, and the drop-file kinds
// it is read from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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

// The caller's name as the BBS's own files get it back: as the drop file gave
// it, whatever the door made of it for its screens and its log.
const std::string& NameForBbs();

// The name the door calls the caller by: the first name, or the whole name
// for a caller known by one word only (a handle, the local "SysOp").
std::string CallerCallName();
