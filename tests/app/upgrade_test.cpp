// The reward after a successful download: profile and minutes for a qualifying
// caller, the time spent in the door for anyone else (with its rounding and a
// visit across midnight), the user log and the way back to the BBS.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "callerinfo.h"
#include "clock.h"
#include "config.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "input.h"
#include "program.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "trelis.h"

namespace {

constexpr int LookKey = 18432;  // the sysop's Up key: ends no wait

std::vector<std::string> looked;  // rows 1-25 of the local screen at the look

void OnSysopKey(int code) {
  if (code != LookKey) return;
  looked.assign(1, "");
  for (int row = 1; row <= ScreenModel::Rows; ++row) looked.push_back(LocalScreen().RowText(row));
}

// What the drop-file writer is handed at the exit.
struct WrittenBack {
  std::string profile;
  std::int16_t timeLeft = 0, timeAdjustment = 0;
};
std::optional<WrittenBack> written;

void CaptureWriteBack(DropFileKind) {
  written = WrittenBack{CallerInfo.ProfileName, CallerInfo.TimeLeft, CallerInfo.TimeAdjustment};
}

struct Reward {
  const char* name;
  const char* profile;      // the caller's, as the drop file gave it
  const char* fromProfile;  // UpgradeFromProfile as configured
  std::int16_t pending;     // minus MinutesToAdd, rounded at start-up
  LocalTime start;          // when the door started
  int secondsInDoor;
  std::int16_t adjustment;  // TimeAdjustment afterwards
  const char* newProfile;
  const char* message;      // row 10 from column 10
  std::int16_t timeLeft;    // written back, with TimeLimit 60
};

void PrintTo(const Reward& r, std::ostream* os) { *os << r.name; }

constexpr LocalTime Morning{2026, 12, 22, 10, 0, 0};
constexpr LocalTime BeforeMidnight{2026, 12, 22, 23, 58, 0};

const char* const Upgraded = " Your user profile has been upgraded to Validated!";
const char* const Successful = " Your download was successful!";

class RewardTest : public DoorTest, public ::testing::WithParamInterface<Reward> {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    const Reward& r = GetParam();
    clock.Set(r.start);
    SampleDoorSysCallerAtMenu();
    CallerInfo.Kind = DropFileKind::UserinfoDat;
    CallerInfo.UserName = "Jane Doe";
    CallerInfo.ProfileName = r.profile;
    CallerInfo.LogonMinute = DoorState.DoorStartMinute;
    DoorConfig.UpgradeFromProfile = r.fromProfile;
    Program.PendingMinutes = r.pending;
    Program.RunStartTime = SecondsSinceMidnight();
    OpenLink();
    SetSysopKeyHandler(&OnSysopKey);
    SetDropWriterForTest(&CaptureWriteBack);
    looked.clear();
    written.reset();
  }

  int Finish() { return RunToEnd(FinishDownload); }
};

TEST_P(RewardTest, RewardsLogsAndReturnsToTheBbs) {
  const Reward& r = GetParam();
  clock.Advance(static_cast<std::int64_t>(r.secondsInDoor) * 1000);
  console.PushKey(LookKey);
  console.PushKey('\r');

  EXPECT_EQ(Finish(), 0);

  EXPECT_EQ(CallerInfo.TimeAdjustment, r.adjustment);
  EXPECT_EQ(Program.PendingMinutes, r.adjustment);
  EXPECT_EQ(CallerInfo.ProfileName, r.newProfile);
  ASSERT_EQ(looked.size(), 26u);
  EXPECT_EQ(looked[10].substr(9, std::string(r.message).size()), r.message);
  EXPECT_EQ(looked[11].substr(9, 32), " Press enter to return to BBS...");
  EXPECT_EQ(dir.Read("vantrel1.log"), "Jane Doe\r\n");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->profile, r.newProfile);
  EXPECT_EQ(written->timeAdjustment, r.adjustment);
  EXPECT_EQ(written->timeLeft, r.timeLeft);
  EXPECT_NE(link.sent.find("reloads."), std::string::npos) << "the farewell of a \"Y\" exit";
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RewardTest,
    ::testing::Values(
        Reward{"qualifying_30", " newuser ", "NEWUSER", -30, Morning, 100, -30, "VALIDATED", Upgraded, 89},
        // MinutesToAdd written as 15.6 is taken as 16 at start-up.
        Reward{"qualifying_15_6", "NEWUSER", "NEWUSER", -16, Morning, 20, -16, "VALIDATED", Upgraded, 76},
        // Without a profile in the drop file only an empty setting matches.
        Reward{"qualifying_empty_profile", "", "", -30, Morning, 20, -30, "VALIDATED", Upgraded, 90},
        Reward{"other_4m40s", "REGULAR", "NEWUSER", -30, Morning, 280, -5, "REGULAR", Successful, 61},
        Reward{"other_20s", "REGULAR", "NEWUSER", -30, Morning, 20, 0, "REGULAR", Successful, 60},
        // Halves go to the even neighbour: 1.5 and 2.5 minutes both give 2.
        Reward{"other_90s", "REGULAR", "NEWUSER", -30, Morning, 90, -2, "REGULAR", Successful, 61},
        Reward{"other_150s", "REGULAR", "NEWUSER", -30, Morning, 150, -2, "REGULAR", Successful, 60},
        Reward{"other_across_midnight", "REGULAR", "NEWUSER", -30, BeforeMidnight, 280, -5, "REGULAR",
               Successful, 61},
        Reward{"empty_profile_not_qualifying", "", "NEWUSER", -30, Morning, 280, -5, "", Successful, 61}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
