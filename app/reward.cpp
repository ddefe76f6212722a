// The reward the BBS takes: the settings that ask for it, and the caller-record
// fields the drop-file writers put back.
#include "reward.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "callerrecord.h"
#include "fieldtext.h"
#include "config.h"
#include "configfile.h"
#include "rewardcommand.h"
#include "startup.h"

namespace {

constexpr std::int32_t HighestLevel = 255;  // the narrowest level field written back (one byte)

[[noreturn]] void BadLine(int line, const std::string& problem) {
  throw ConfigurationProblem{"Line " + std::to_string(line) + ": " + problem};
}

std::int32_t LevelValue(const std::string& value, int line) {
  // At most three digits keeps a long number from overflowing before the range test.
  if (!IsPlainNumber(value) || value.size() > 3 || std::stoi(value) > HighestLevel) {
    BadLine(line, "LEVEL takes a whole number from 0 to 255.");
  }
  return std::stoi(value);
}

std::string FlagLetters(const std::string& value, int line) {
  std::string letters;
  for (char c : UpperCase(value)) {
    if (c < 'A' || c > 'Z') BadLine(line, "FLAGS takes letters A to Z.");
    if (letters.find(c) == std::string::npos) letters += c;
  }
  return letters;
}

std::int16_t YesNoValue(const std::string& value, int line, const std::string& name) {
  const char first = value.empty() ? 0 : UpperCase(value.substr(0, 1))[0];
  if (first != 'Y' && first != 'N') BadLine(line, name + " takes Y or N.");
  return first == 'Y' ? 1 : 0;
}

void ReadSetting(const std::string& text, int line) {
  const std::size_t equals = text.find('=');
  const std::string written = TrimBlanks(std::string_view(text).substr(0, equals));
  const std::string name = UpperCase(written);
  const std::string value = TrimBlanks(std::string_view(text).substr(equals + 1));
  DoorConfigRecord& d = DoorConfig;
  if (name == "LEVEL") {
    d.RewardLevel = LevelValue(value, line);
  } else if (name == "FLAGS") {
    d.RewardFlags = FlagLetters(value, line);
  } else if (name == "TIMECREDIT") {
    d.TimeCredit = YesNoValue(value, line, name);
  } else if (name == "REWARDCOMMAND") {
    std::string problem;
    d.RewardCommand = SplitRewardCommand(value, problem);
    if (!problem.empty()) BadLine(line, problem);
  } else if (name == "ESCAPE") {
    d.EscapeSetting = YesNoValue(value, line, name);
  } else {
    BadLine(line, "unknown setting \"" + written.substr(0, 40) + "\".");
  }
}

// The kinds whose writer puts a numeric security level back where the BBS
// reads it.
bool KindTakesLevel(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::PcboardSys:  // the caller's USERS record
    case DropFileKind::UsersSys:
    case DropFileKind::DoorSys:
    case DropFileKind::CallinfoBbs:
    case DropFileKind::DorinfoDef:
    case DropFileKind::SfdoorsDat:
    case DropFileKind::TribbsSys:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ReadRewardLines() {
  ConfigReader* config = ConfigFile();
  if (!config) return;
  while (!config->AtEnd()) {
    const std::string text = config->ReadWholeLine();
    if (text.find('=') != std::string::npos) ReadSetting(text, config->LineNumber());
  }
}

void ReadRewardSettings() {
  try {
    ReadRewardLines();
  } catch (const ConfigurationProblem& problem) {
    ShowConfigurationError(problem.Text);
  }
}

std::int32_t LevelToGrant() {
  const std::int32_t level = DoorConfig.RewardLevel;
  if (level < 0 || !KindTakesLevel(CallerInfo.Kind)) return -1;
  // A caller already above the configured level keeps the higher one.
  return level > CallerInfo.SecurityLevel ? level : -1;
}

std::string FlagsToGrant() {
  // Only DOOR.SYS has a flag line (23) that a BBS reads back.
  if (CallerInfo.Kind != DropFileKind::DoorSys) return {};
  const std::string held = UpperCase(CallerInfo.ConferenceText);
  std::string added;
  for (char c : DoorConfig.RewardFlags) {
    if (held.find(c) == std::string::npos) added += c;
  }
  return added;
}

void GrantBbsReward(bool qualifies) {
  CallerRecord& c = CallerInfo;
  if (qualifies) {
    const std::int32_t level = LevelToGrant();
    if (level >= 0) c.SecurityLevel = level;
    c.ConferenceText += FlagsToGrant();
  }
  if (DoorConfig.TimeCredit == 1 && c.Kind == DropFileKind::DoorSys) {
    // The minutes the reward step gives (a negative adjustment gives time);
    // a credit line never goes below 0.
    const std::int32_t credit = std::int32_t{c.TimeCredits} - c.TimeAdjustment;
    c.TimeCredits = static_cast<std::int16_t>(std::clamp<std::int32_t>(credit, 0, INT16_MAX));
  }
}
