// The part of the reward that reaches the BBS's own records: a security level,
// DOOR.SYS flags and DOOR.SYS time credit, set by optional lines after the
// designed settings of the configuration file.
#pragma once

#include <cstdint>
#include <string>

// Reads the optional NAME=value lines (LEVEL, FLAGS, TIMECREDIT, REWARDCOMMAND,
// and ESCAPE for the transfers; names in any case, blanks around "=") from the
// rest of the open configuration file into DoorConfig. Lines without "=" are
// passed over, as every line after the
// designed settings always was. An unknown name or a bad value throws a
// ConfigurationProblem that names the line.
void ReadRewardLines();
// The same for a visit: a problem ends it in the configuration error.
void ReadRewardSettings();

// What a qualifying caller will get from those settings on this drop-file
// kind: the new level, or -1 when it does not rise; the flags not held yet.
std::int32_t LevelToGrant();
std::string FlagsToGrant();

// Puts the settings' reward into the caller record for the writer: the level
// (never lowered) and the flags for a qualifying caller, the time credit for
// any caller that the reward step gives minutes. Run after TimeAdjustment is
// set.
void GrantBbsReward(bool qualifies);
