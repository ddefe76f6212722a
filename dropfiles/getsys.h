// The drop-file formats: the reader and writer of each kind, and how start-up
// tells the kind from the end of the drop-file path.
#pragma once

#include <string_view>

#include "droplines.h"

// DOOR.SYS, and USERINFO.DAT, which is read after the DOOR.SYS beside it.
void ReadDoorSys();
void WriteDoorSys();
void ReadUserinfoDat();
void WriteUserinfoDat();

// PCBOARD.SYS with the PCBoard files it leads to (PCBOARD.DAT, the USERS file,
// the caller log), and USERS.SYS, which a PCBoard leaves beside its PCBOARD.SYS.
void ReadPcboardSys();
void WritePcboardSys();
void ReadUsersSys();
void WriteUsersSys();
// Finds PCBOARD.DAT (PCBDAT, else beside the drop file) and takes the USERS
// file and caller-log paths and the exit-after-caller setting from it.
void ReadPcboardDat();
// PCBoard's count of days since 1900 for a four-digit year, month and day,
// kept in 16 bits.
std::uint16_t DayNumber(std::int16_t year, std::int16_t month, std::int16_t day);

// CHAIN.TXT and GTUSER.BBS, read only: the BBS keeps its own values at exit.
void ReadChainTxt();
void ReadGtuserBbs();

// CALLINFO.BBS, SFDOORS.DAT, DORINFOx.DEF and TRIBBS.SYS.
void ReadCallinfoBbs();
void WriteCallinfoBbs();
void ReadSfdoorsDat();
void WriteSfdoorsDat();
void ReadDorinfoDef();
void WriteDorinfoDef();
void ReadTribbsSys();
void WriteTribbsSys();

// DOOR32.SYS, read only: the hosts that write it never read it back.
void ReadDoor32Sys();

// The kind that the end of an upper-cased drop-file path names; None when no
// format matches.
DropFileKind SelectDropFileKind(std::string_view upperPath);

// The kind's file name as the sysop knows it ("DOOR.SYS", "DORINFOx.DEF").
std::string_view DropFileKindName(DropFileKind kind);

// Runs the reader of `kind` on CallerInfo.DropFilePath. For USERINFO.DAT the
// DOOR.SYS in the same directory is read first. GTUSER.BBS expects start-up
// to have taken the port and node from the configuration file already.
// Failures propagate as RunError for the caller's trap to report.
void RunReader(DropFileKind kind);

// True when the kind is written back at exit (all but CHAIN.TXT, GTUSER.BBS
// and None).
bool HasWriter(DropFileKind kind);

// True for the kinds that are read but never written back (CHAIN.TXT,
// GTUSER.BBS, DOOR32.SYS): the BBS keeps its own values.
bool IsReadOnlyKind(DropFileKind kind);

// Runs the writer of `kind`. For USERINFO.DAT a hang-up exit (DoorState's
// HangUpRequested 1) first marks line 16 "Y".
void RunWriter(DropFileKind kind);
