// The door's run state shared by the application's screens, and its small
// helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ProgramStateRecord {
  std::int32_t RunStartTime = 0;    // seconds since midnight right after start-up
  std::int16_t ReturningCaller = 0; // 1: in the user log and admitted anyway
  char TransferListDrive = 'C';     // the current DOS drive at start-up
  std::int16_t PendingMinutes = 0;  // minus MinutesToAdd; negative gives time
};

extern ProgramStateRecord Program;

// The program identity.
inline constexpr const char* ProgramName = "Vantrel";
// The version comes from the build (the project's one version).
inline constexpr const char* ProgramVersion = " v" VANTREL_VERSION;
inline constexpr const char* TitleName = "VantrelX";
inline constexpr int KeyboardIdleLimit = 240;

// Text without blanks at both ends.
std::string TrimBoth(std::string_view text);

// True when the file exists and holds at least one byte; an empty file is
// deleted (directly, never through a command line) and gives false. A missing
// file gives false and is not left behind.
bool FileHasData(std::string_view dosPath);

// The whole visit, from start-up to the menu; never returns normally.
void RunDoor();
