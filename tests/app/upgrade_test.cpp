// The reward after a successful download: profile and minutes for a qualifying
// caller, the time spent in the door for anyone else (with its rounding and a
// visit across midnight), the user log and the way back to the BBS.
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "config.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "input.h"
#include "program.h"
#include "reward.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"

namespace {

// A file of the working folder as bytes; empty when there is none.
std::string ScratchFileOr(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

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

// Each write-back, with what the user log held at that moment.
struct WriteWithLog {
  std::string profile;
  std::string userLog;
};
std::vector<WriteWithLog> writesWithLog;

void CaptureWriteWithLog(DropFileKind) {
  writesWithLog.push_back({CallerInfo.ProfileName, ScratchFileOr("vantrel1.log")});
}

// A host may kill the door at any moment (its hang-up, then a kill a few
// seconds later): once the user log holds the caller, the BBS must already
// have the reward, or every later visit is refused without it.
TEST_P(RewardTest, TheBbsHasTheRewardBeforeTheUserLogHoldsTheCaller) {
  const Reward& r = GetParam();
  SetDropWriterForTest(&CaptureWriteWithLog);
  writesWithLog.clear();
  clock.Advance(static_cast<std::int64_t>(r.secondsInDoor) * 1000);
  console.PushKey('\r');

  EXPECT_EQ(Finish(), 0);

  ASSERT_FALSE(writesWithLog.empty());
  EXPECT_EQ(writesWithLog.front().userLog, "") << "the user log held the caller before the drop file was written";
  EXPECT_EQ(writesWithLog.front().profile, r.newProfile);
  EXPECT_EQ(writesWithLog.back().userLog, "Jane Doe\r\n");
  EXPECT_EQ(writesWithLog.back().profile, r.newProfile);
}

// ---- The reward the BBS itself takes: level, flags, time credit -------------

struct BbsRecord {
  std::int32_t level = 0;
  std::string flags;
  std::int16_t credits = 0;
};
std::optional<BbsRecord> bbsRecord;

void CaptureBbsRecord(DropFileKind) {
  bbsRecord = BbsRecord{CallerInfo.SecurityLevel, CallerInfo.ConferenceText, CallerInfo.TimeCredits};
}

struct BbsReward {
  const char* name;
  DropFileKind kind;
  bool qualifies;
  std::int32_t levelBefore;   // flags "AB" and 5 minutes of credit before
  bool settings;              // LEVEL=50, FLAGS=VA, TIMECREDIT=Y; else none of them
  BbsRecord after;            // what the writer is handed
  std::vector<const char*> rows;  // rows 11 on, from column 10, down to the last prompt
};

void PrintTo(const BbsReward& r, std::ostream* os) { *os << r.name; }

const char* const PressEnterLine = " Press enter to return to BBS...";

class BbsRewardTest : public DoorTest, public ::testing::WithParamInterface<BbsReward> {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    const BbsReward& r = GetParam();
    SampleDoorSysCallerAtMenu();
    CallerInfo.Kind = r.kind;
    CallerInfo.ProfileName = r.qualifies ? "NEWUSER" : "REGULAR";
    CallerInfo.SecurityLevel = r.levelBefore;
    CallerInfo.ConferenceText = "AB";
    CallerInfo.TimeCredits = 5;
    if (r.settings) {
      DoorConfig.RewardLevel = 50;
      DoorConfig.RewardFlags = "VA";
      DoorConfig.TimeCredit = 1;
    }
    Program.PendingMinutes = -30;
    Program.RunStartTime = SecondsSinceMidnight();
    OpenLink();
    SetSysopKeyHandler(&OnSysopKey);
    SetDropWriterForTest(&CaptureBbsRecord);
    looked.clear();
    bbsRecord.reset();
  }
};

TEST_P(BbsRewardTest, ReachesTheFieldsTheBbsReadsBack) {
  const BbsReward& r = GetParam();
  clock.Advance(280 * 1000);  // 4 min 40 s in the door: 5 minutes back for a caller who does not qualify
  console.PushKey(LookKey);
  console.PushKey('\r');
  EXPECT_EQ(RunToEnd(FinishDownload), 0);

  ASSERT_TRUE(bbsRecord.has_value());
  EXPECT_EQ(bbsRecord->level, r.after.level);
  EXPECT_EQ(bbsRecord->flags, r.after.flags);
  EXPECT_EQ(bbsRecord->credits, r.after.credits);
  ASSERT_EQ(looked.size(), 26u);
  for (std::size_t n = 0; n < r.rows.size(); ++n) {
    const std::string expected = r.rows[n];
    EXPECT_EQ(looked[11 + n].substr(9, expected.size()), expected) << "row " << 11 + n;
  }
  EXPECT_EQ(TrimBlanks(looked[11 + r.rows.size()]), "") << "nothing after the prompt line";
}

constexpr const char* LevelLine = " Your security level has been raised to 50!";

INSTANTIATE_TEST_SUITE_P(
    Callers, BbsRewardTest,
    ::testing::Values(
        BbsReward{"door_sys", DropFileKind::DoorSys, true, 20, true, {50, "ABV", 35},
                  {LevelLine, " Flags added to your account: V", PressEnterLine}},
        // Without the settings nothing of it changes.
        BbsReward{"door_sys_without_settings", DropFileKind::DoorSys, true, 20, false, {20, "AB", 5},
                  {PressEnterLine}},
        // A caller already above the level keeps it.
        BbsReward{"door_sys_above_the_level", DropFileKind::DoorSys, true, 60, true, {60, "ABV", 35},
                  {" Flags added to your account: V", PressEnterLine}},
        // Only the minutes given back reach the credit line.
        BbsReward{"door_sys_not_qualifying", DropFileKind::DoorSys, false, 20, true, {20, "AB", 10},
                  {PressEnterLine}},
        // The other kinds with a level that the BBS reads back; no flag or
        // credit line there.
        BbsReward{"pcboard_sys", DropFileKind::PcboardSys, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        BbsReward{"users_sys", DropFileKind::UsersSys, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        BbsReward{"callinfo_bbs", DropFileKind::CallinfoBbs, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        BbsReward{"dorinfo_def", DropFileKind::DorinfoDef, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        BbsReward{"sfdoors_dat", DropFileKind::SfdoorsDat, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        BbsReward{"tribbs_sys", DropFileKind::TribbsSys, true, 20, true, {50, "AB", 5},
                  {LevelLine, PressEnterLine}},
        // USERINFO.DAT carries no level.
        BbsReward{"userinfo_dat", DropFileKind::UserinfoDat, true, 20, true, {20, "AB", 5},
                  {PressEnterLine}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
