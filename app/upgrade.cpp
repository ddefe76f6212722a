// The reward after a successful download: the better profile and extra minutes
// for a qualifying caller, the minutes spent in the door for anyone else; then
// the user log and the way back to the BBS.
#include <cstdint>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "config.h"
#include "display.h"
#include "download.h"
#include "program.h"
#include "prompts.h"
#include "reward.h"
#include "rewardcommand.h"
#include "status.h"
#include "exitdoor.h"
#include "userlog.h"

namespace {

constexpr std::int32_t SecondsPerDay = 86400;

void Show(const std::string& text, int row) { Display(text, 15, 0, 0, 0, row, 10, 0, 0, 0, 0); }

// Whole minutes since the door started, to the nearest minute (a half goes to
// the even neighbour, as every number the door rounds). A visit that runs past
// midnight counts on into the new day instead of coming out negative.
int MinutesInDoor() {
  std::int32_t seconds = SecondsSinceMidnight() - Program.RunStartTime;
  if (seconds < 0) seconds += SecondsPerDay;
  const int minutes = seconds / 60;
  const int rest = seconds % 60;
  return minutes + (rest > 30 || (rest == 30 && minutes % 2 == 1) ? 1 : 0);
}

}  // namespace

bool QualifiesForUpgrade() {
  return UpperCase(TrimBoth(CallerInfo.ProfileName)) == UpperCase(TrimBoth(DoorConfig.UpgradeFromProfile));
}

void FinishDownload() {
  ClearScreen(0);
  const bool qualifies = QualifiesForUpgrade();
  int row = 10;
  if (qualifies) {
    Show(" Your user profile has been upgraded to " + DoorConfig.UpgradeToProfileText + "!", row);
    CallerInfo.ProfileName = UpperCase(TrimBoth(DoorConfig.UpgradeToProfile));
    // What the BBS itself takes back, each on a line of its own.
    const std::int32_t level = LevelToGrant();
    if (level >= 0) Show(" Your security level has been raised to " + std::to_string(level) + "!", ++row);
    const std::string flags = FlagsToGrant();
    if (!flags.empty()) Show(" Flags added to your account: " + flags, ++row);
  } else {
    Show(" Your download was successful!", row);
    // The caller gets back the time spent here (a negative adjustment gives time).
    Program.PendingMinutes = static_cast<std::int16_t>(-MinutesInDoor());
  }
  CallerInfo.TimeAdjustment = Program.PendingMinutes;
  GrantBbsReward(qualifies);
  // The sysop's time display counts the credit from now on.
  DrawStatusLine();

  // The BBS has the reward before the user log holds the caller: a host that
  // kills the door from here on (its hang-up, a kill after it) can never
  // leave a logged caller without it. The exit writes the drop file again,
  // with the time left as of the way out.
  WriteDropFileNow();
  AppendUserLog();
  // Hosts that read nothing back get the reward from the sysop's own program;
  // the user log already holds the caller, so a door killed meanwhile and
  // started again does not run it twice.
  if (qualifies) RunRewardCommand();
  Show(" Press enter to return to BBS...", ++row);
  PressEnter();
  ClearScreen(0);
  // The drop file gets the time left as of the way out.
  UpdateTimeCounters();
  ExitDoor("Y");
}
