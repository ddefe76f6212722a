// The sysop's own program run when a caller is rewarded, for hosts that keep
// their users in records no drop file reaches (REWARDCOMMAND=...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class BoundedRunner;

// The words of a REWARDCOMMAND value: blanks separate words, a stretch in
// double quotes stays in one word (the quotes go), "" is an empty word. Every
// placeholder must be a known one, and the program's own word holds none.
// An empty value gives no words (no command). On a fault `problem` says what
// is wrong and the words are not to be used.
std::vector<std::string> SplitRewardCommand(std::string_view value, std::string& problem);

// What the placeholders stand for.
struct RewardValues {
  std::string User, Alias, Number, Level, Flags, Minutes, Node, Profile;
};

// The values for the caller in CallerInfo as a qualifying caller is rewarded;
// for the installation check, values that stand in for a caller.
RewardValues RewardValuesOfCaller();
RewardValues SampleRewardValues();

// The words with every placeholder replaced inside its word by its value, as
// they are: a value is never split or read in any way. When a placeholder has
// no usable value (no record number for {number}) `problem` says so.
std::vector<std::string> FillRewardCommand(const std::vector<std::string>& words,
                                           const RewardValues& values, std::string& problem);

// The command as the sysop reads it: words that hold blanks or quotes, or are
// empty, in double quotes.
std::string RewardCommandText(const std::vector<std::string>& argv);

// Runs DoorConfig's reward command for the qualifying caller in CallerInfo,
// once the reward is in place and the caller is in the user log. A caller who
// was in the user log already got it on that visit and does not again. What
// the program says and how it failed go to the sysop (the local screen, the
// error log and standard error), never to the caller, and change nothing of
// the visit.
void RunRewardCommand();

// Tests: the runner RunRewardCommand uses (nullptr: the real one).
void SetRewardRunnerForTest(BoundedRunner* runner);
