// The reward command: its words as the configuration gives them, the
// placeholders filled for callers of every drop-file kind whatever their names
// hold, and when the reward step runs it and what the sysop hears of it.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../dropfiles/textdroptest.h"
#include "callerrecord.h"
#include "config.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "errors.h"
#include "input.h"
#include "getsys.h"
#include "hangup.h"
#include "process.h"
#include "program.h"
#include "rewardcommand.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "exitdoor.h"

namespace {

using Words = std::vector<std::string>;

// ---- Splitting the setting into words --------------------------------------

struct SplitCase {
  const char* name;
  const char* value;
  Words words;
  const char* problem = "";
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class RewardCommandSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RewardCommandSplit, GivesTheWordsOrSaysWhatIsWrong) {
  const SplitCase& c = GetParam();
  std::string problem = "stale";
  const Words words = SplitRewardCommand(c.value, problem);
  EXPECT_EQ(problem, c.problem);
  EXPECT_EQ(words, c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RewardCommandSplit,
    ::testing::Values(
        SplitCase{"empty_is_no_command", "", {}},
        SplitCase{"blanks_and_tabs_separate", "  prog\t a   b ", {"prog", "a", "b"}},
        SplitCase{"quotes_keep_blanks", "prog \"two words\" x", {"prog", "two words", "x"}},
        SplitCase{"quotes_inside_a_word", "prog --name=\"a b\"c", {"prog", "--name=a bc"}},
        SplitCase{"empty_quoted_word", "prog \"\" x", {"prog", "", "x"}},
        SplitCase{"quoted_program_path", "\"/opt/my bbs/tool\" {user}", {"/opt/my bbs/tool", "{user}"}},
        // Nothing else is special: no escapes, variables or globs.
        SplitCase{"shell_characters_are_text", "prog \\x $HOME *.txt a;b", {"prog", "\\x", "$HOME", "*.txt", "a;b"}},
        SplitCase{"every_placeholder_any_case",
                  "prog {user} {ALIAS} --user={Number} {level}{flags} {minutes} {node} +{profile}",
                  {"prog", "{user}", "{ALIAS}", "--user={Number}", "{level}{flags}", "{minutes}", "{node}",
                   "+{profile}"}},
        SplitCase{"braces_that_are_no_placeholder", "prog {} {a-b} {x", {"prog", "{}", "{a-b}", "{x"}},
        SplitCase{"unclosed_quote", "prog \"a b", {}, "REWARDCOMMAND: a double quote is not closed."},
        SplitCase{"empty_program", "\"\" {user}", {}, "REWARDCOMMAND: no program named."},
        SplitCase{"unknown_placeholder", "prog {usr}", {},
                  "REWARDCOMMAND: unknown placeholder {usr}."},
        SplitCase{"placeholder_in_the_program", "/bbs/{user}.sh", {},
                  "REWARDCOMMAND: placeholder in the program name."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Filling the placeholders ----------------------------------------------

const std::string Hostile = "Joe; touch X $(id) \"q\"";

TEST(RewardCommandFill, EachValueStaysInsideItsWordAsItIs) {
  std::string problem;
  const Words words = SplitRewardCommand(
      "prog {user} --user={number} \"{alias} x\" {level}/{flags} {minutes} {node} +{Profile} {USER}{user}", problem);
  ASSERT_EQ(problem, "");
  RewardValues v;
  v.User = Hostile;
  v.Alias = "  *  ";
  v.Number = "17";
  v.Level = "50";
  v.Flags = "";
  v.Minutes = "-5";
  v.Node = "3";
  v.Profile = "{user}";  // a value is never read again for placeholders
  const Words argv = FillRewardCommand(words, v, problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(argv, (Words{"prog", Hostile, "--user=17", "  *   x", "50/", "-5", "3", "+{user}", Hostile + Hostile}));
  EXPECT_EQ(RewardCommandText(argv),
            "prog \"Joe; touch X $(id) \"q\"\" --user=17 \"  *   x\" 50/ -5 3 +{user} "
            "\"Joe; touch X $(id) \"q\"Joe; touch X $(id) \"q\"\"");
}

TEST(RewardCommandFill, NoRecordNumberIsAProblemOnlyWhereItIsUsed) {
  std::string problem;
  RewardValues v;
  v.User = "Jane";
  FillRewardCommand({"prog", "{user}"}, v, problem);
  EXPECT_EQ(problem, "");
  FillRewardCommand({"prog", "--user={number}"}, v, problem);
  EXPECT_EQ(problem, "the drop file gives no record number for {number}");
}

// ---- The values from each drop-file kind ----------------------------------

struct KindCase {
  const char* name;
  const char* stored;   // the drop file's (lower-case) name
  const char* fixture;
  const char* number;   // {number}
  const char* alias;    // {alias}; empty: the caller's name
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class RewardValuesOfKind : public TextDropTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RewardValuesOfKind, NumberAndAliasComeFromTheDropFile) {
  const KindCase& c = GetParam();
  Give(c.stored, FixtureBytes(c.fixture));
  RunReader(SelectDropFileKind(CallerInfo.DropFilePath));
  DoorConfig.RewardLevel = 50;
  DoorConfig.RewardFlags = "V";
  DoorConfig.MinutesToAdd = 15;
  DoorConfig.UpgradeToProfileText = " Validated ";
  const RewardValues v = RewardValuesOfCaller();
  EXPECT_EQ(v.Number, c.number);
  EXPECT_EQ(v.Alias, *c.alias ? std::string(c.alias) : NameForBbs());
  EXPECT_EQ(v.User, NameForBbs());
  // Every fixture's caller is above level 50: the higher level stays.
  EXPECT_EQ(v.Level, std::to_string(CallerInfo.SecurityLevel));
  EXPECT_EQ(v.Flags, "V");
  EXPECT_EQ(v.Minutes, "15");
  EXPECT_EQ(v.Node, std::to_string(CallerInfo.Node));
  EXPECT_EQ(v.Profile, "Validated");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RewardValuesOfKind,
    ::testing::Values(KindCase{"door_sys", "door.sys", "door52.sys", "17", "Johnny Q"},
                      KindCase{"callinfo_bbs", "callinfo.bbs", "callinfo.bbs", "17", ""},
                      KindCase{"chain_txt", "chain.txt", "chain.txt", "17", "JOHNNY Q"},
                      KindCase{"sfdoors_dat", "sfdoors.dat", "sfdoors.dat", "17", ""},
                      KindCase{"tribbs_sys", "tribbs.sys", "tribbs.sys", "17", ""},
                      KindCase{"door32_sys", "door32.sys", "door32.sys", "17", "Johnny"},
                      // DORINFOx.DEF carries no record number.
                      KindCase{"dorinfo1_def", "dorinfo1.def", "dorinfo1.def", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class RewardValuesOfRecord : public DoorTest {};

TEST_F(RewardValuesOfRecord, ANumberTheFieldCouldNotHoldIsNoNumber) {
  for (const auto& [record, number] : std::vector<std::pair<std::int16_t, const char*>>{
           {3, "3"}, {32766, "32766"}, {32767, ""}, {0, ""}, {-2, ""}}) {
    CallerInfo.UserRecord = record;
    EXPECT_EQ(RewardValuesOfCaller().Number, number) << record;
  }
}

// ---- The reward step runs it ------------------------------------------------

constexpr int LookKey = 18432;  // the sysop's Up key: ends no wait

std::vector<std::string> looked;  // rows 1-25 of the local screen at the look

void OnSysopKey(int code) {
  if (code != LookKey) return;
  looked.assign(1, "");
  for (int row = 1; row <= ScreenModel::Rows; ++row) looked.push_back(LocalScreen().RowText(row));
}

class FakeBoundedRunner : public BoundedRunner {
 public:
  BoundedRun Run(const std::vector<std::string>& argv, int outFd, const TimeBound& bound) override {
    runs.push_back(argv);
    bounds.push_back(bound);
    if (!say.empty() && write(outFd, say.data(), say.size()) < 0) ADD_FAILURE() << "output";
    return result;
  }
  std::vector<Words> runs;
  std::vector<TimeBound> bounds;
  BoundedRun result{true, 0, false, ""};
  std::string say;
};

class RewardCommandRun : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SampleDoorSysCallerAtMenu();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.UserName = Hostile;
    CallerInfo.UserRecord = 17;
    CallerInfo.Node = 3;
    CallerInfo.SecurityLevel = 20;
    DoorConfig.RewardLevel = 50;
    DoorConfig.RewardFlags = "V";
    std::string problem;
    DoorConfig.RewardCommand = SplitRewardCommand(
        "/opt/bbs/tool {user} {alias} --user={number} {level} {flags} {minutes} {node} {profile}", problem);
    Program.PendingMinutes = -30;
    Program.RunStartTime = SecondsSinceMidnight();
    OpenLink();
    SetRewardRunnerForTest(&runner);
    SetSysopKeyHandler(&OnSysopKey);
    SetDropWriterForTest([](DropFileKind) {});
    looked.clear();
  }
  void TearDown() override {
    SetRewardRunnerForTest(nullptr);
    ResetHangUpForTest();
    DoorTest::TearDown();
  }
  int Finish() {
    console.PushKey(LookKey);
    console.PushKey('\r');
    return RunToEnd(FinishDownload);
  }

  FakeBoundedRunner runner;
};

TEST_F(RewardCommandRun, AQualifyingCallerGetsItOnceWithTheRewardsValues) {
  EXPECT_EQ(Finish(), 0);
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0], (Words{"/opt/bbs/tool", Hostile, Hostile, "--user=17", "50", "V", "30", "3", "Validated"}));
  EXPECT_EQ(runner.bounds[0].LimitMs, 10000);
  EXPECT_FALSE(runner.bounds[0].HungUp);
  EXPECT_EQ(dir.Read("vantrel1.log"), "Joe; touch X $(id) \"q\"\r\n") << "logged before it runs";
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "") << "a quiet success leaves no note";
  EXPECT_EQ(Sent().find("tool"), std::string::npos);
}

TEST_F(RewardCommandRun, NotForACallerWhoDoesNotQualifyOrWasLoggedBefore) {
  CallerInfo.ProfileName = "REGULAR";
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "");

  SetUp();
  Program.ReturningCaller = 1;
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_NE(dir.Read("TRELIS.ERR").find("  reward command not run: Joe; touch X $(id) \"q\" is in the user log already\r\n"),
            std::string::npos);
}

TEST_F(RewardCommandRun, NoCommandNoRun) {
  DoorConfig.RewardCommand.clear();
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_EQ(dir.Read("TRELIS.ERR"), "");
}

// How it went is the sysop's to read: the error log, standard error and the
// sysop's screen below the reward's lines; the caller sees the reward alone.
struct OutcomeCase {
  const char* name;
  BoundedRun result;
  const char* say;
  bool hungUp;
  std::vector<std::string> noted;  // the note's lines; none for no note
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RewardCommandOutcome : public RewardCommandRun, public ::testing::WithParamInterface<OutcomeCase> {};

const char* const Shown =
    "reward command /opt/bbs/tool \"Joe; touch X $(id) \"q\"\" \"Joe; touch X $(id) \"q\"\" --user=17 50 V 30 3 "
    "Validated";

TEST_P(RewardCommandOutcome, IsANoteForTheSysop) {
  const OutcomeCase& c = GetParam();
  const std::string before = [&] {
    // The same visit without a command, for the caller's bytes.
    DoorConfig.RewardCommand.clear();
    if (c.hungUp) SignalHangUpForTest();
    Finish();
    return Sent();
  }();
  RewardCommandRun::SetUp();
  runner.result = c.result;
  runner.say = c.say;
  if (c.hungUp) SignalHangUpForTest();
  EXPECT_EQ(Finish(), 0);
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.bounds[0].HungUp, c.hungUp);
  EXPECT_EQ(Sent(), before) << "the caller receives the same bytes as without the command";
  if (c.noted.empty()) {
    EXPECT_EQ(dir.Read("TRELIS.ERR"), "");
    return;
  }
  std::string expected;
  for (const std::string& line : c.noted) expected += "  " + line + "\r\n";
  const std::string log = dir.Read("TRELIS.ERR");
  EXPECT_EQ(log.substr(log.find("\r\n") + 2), expected);
  EXPECT_EQ(log.rfind("Trellisor: NOTE ON ", 0), 0u);
  ASSERT_EQ(looked.size(), 26u);
  for (std::size_t n = 0; n < c.noted.size(); ++n) {
    EXPECT_EQ(looked[14 + n], c.noted[n].substr(0, 79) + std::string(80 - std::min<std::size_t>(79, c.noted[n].size()), ' '));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RewardCommandOutcome,
    ::testing::Values(
        OutcomeCase{"quiet_success", {true, 0, false, ""}, "", false, {}},
        OutcomeCase{"success_that_says_something", {true, 0, false, ""}, "Done!\n", false,
                    {std::string(Shown) + " ran", "Done!"}},
        OutcomeCase{"failure", {true, 1, false, ""}, "Unable to find user number: 17\n", false,
                    {std::string(Shown) + " failed with exit status 1", "Unable to find user number: 17"}},
        OutcomeCase{"not_there", {false, 0, false, "/opt/bbs/tool is not a program that can be run"}, "", false,
                    {std::string(Shown) + " did not run: /opt/bbs/tool is not a program that can be run"}},
        OutcomeCase{"out_of_time", {true, 143, true, ""}, "", false,
                    {std::string(Shown) + " was ended: it did not end within 10 seconds"}},
        // A hang-up after the download still runs it, within the hang-up's bound.
        OutcomeCase{"after_a_hang_up", {true, 0, false, ""}, "", true, {}},
        OutcomeCase{"cut_short_by_a_hang_up", {true, 143, true, ""}, "", true,
                    {std::string(Shown) + " was ended: the caller hung up before it ended"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RewardCommandRun, WithoutARecordNumberItDoesNotRun) {
  CallerInfo.UserRecord = 0;
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_NE(dir.Read("TRELIS.ERR").find(" not run: the drop file gives no record number for {number}\r\n"),
            std::string::npos);
}

}  // namespace
