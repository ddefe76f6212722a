// The program's settings, read from the configuration file after the
// framework's header (app/config.cpp reads them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Y/N settings are 1 (on) or 0 (off).
struct DoorConfigRecord {
  std::string Reserved;            // setting 1, read and not used
  std::string UpgradeFromProfile;  // trimmed, upper-cased, as it is compared
  std::string UpgradeToProfile;    // trimmed, upper-cased, as the caller gets it
  std::string UpgradeToProfileText;  // as written, for the upgrade message
  std::int16_t MinutesToAdd = 0;     // rounded numeric value; 0 when not a number
  std::string MinutesToAddText;      // as written, trimmed, for the status panel
  std::string RequiredFile;          // trimmed, upper-cased
  std::int16_t CommentsEnabled = 0;
  std::string TransferDriver = "DSZ";  // "GSZ" or "DSZ"
  std::int16_t ReturnToBbsEnabled = 0;
  std::int16_t ReadmitLoggedCallers = 0;
  std::string FileDirectory;  // put directly in front of every queued file name
  std::int16_t UsePortx = 0;
  std::string PortxBase;  // lower-cased, trimmed; only read when UsePortx is 1
  std::string PortxIrq;   // lower-cased, trimmed; only read when UsePortx is 1

  // Optional NAME=value lines after the last of the settings above: the part
  // of the reward that the BBS reads back from its own files.
  std::int32_t RewardLevel = -1;  // LEVEL: security level 0-255; -1 when not given
  std::string RewardFlags;        // FLAGS: letters A-Z, upper-cased, no repeats
  std::int16_t TimeCredit = 0;    // TIMECREDIT: 1 puts the minutes on DOOR.SYS line 42 too
  // REWARDCOMMAND: the program and its arguments, split into words when read,
  // placeholders still in them; empty when not given.
  std::vector<std::string> RewardCommand;
  // ESCAPE: 1 the protocol driver escapes control characters, 0 it sends
  // them as they are, -1 (not given) the door decides by the line.
  std::int16_t EscapeSetting = -1;
};

extern DoorConfigRecord DoorConfig;
