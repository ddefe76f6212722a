// The reward command: its words as the configuration gives them, the
// placeholders filled for the caller, and the run with its time limit.
#include "rewardcommand.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"
#include "config.h"
#include "display.h"
#include "doorstate.h"
#include "errors.h"
#include "hangup.h"
#include "process.h"
#include "program.h"
#include "screenmodel.h"

namespace {

BoundedRunner* testRunner = nullptr;

BoundedRunner& Runner() { return testRunner ? *testRunner : SystemBoundedRunner(); }

struct Placeholder {
  const char* Name;
  std::string RewardValues::*Value;
};

constexpr Placeholder Placeholders[] = {
    {"user", &RewardValues::User},       {"alias", &RewardValues::Alias},
    {"number", &RewardValues::Number},   {"level", &RewardValues::Level},
    {"flags", &RewardValues::Flags},     {"minutes", &RewardValues::Minutes},
    {"node", &RewardValues::Node},       {"profile", &RewardValues::Profile},
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the placeholder ("{name}", letters only) at `at`, or 0.
std::size_t PlaceholderAt(std::string_view word, std::size_t at) {
  if (word[at] != '{') return 0;
  std::size_t end = at + 1;
  while (end < word.size() && IsLetter(word[end])) ++end;
  return end > at + 1 && end < word.size() && word[end] == '}' ? end + 1 - at : 0;
}

const Placeholder* Find(std::string_view placeholder) {
  const std::string name = UpperCase(placeholder.substr(1, placeholder.size() - 2));
  for (const Placeholder& p : Placeholders) {
    if (name == UpperCase(p.Name)) return &p;
  }
  return nullptr;
}

// The largest record number a drop file can give: a bigger one was cut to it.
constexpr std::int16_t HighestRecord = INT16_MAX;

void ShowOnSysopScreen(const std::vector<std::string>& lines) {
  // Below the reward's own lines, on the sysop's screen alone.
  constexpr int FirstRow = 14, LastRow = 21;
  ScreenModel& screen = LocalScreen();
  int row = FirstRow;
  for (const std::string& line : lines) {
    if (row > LastRow) break;
    screen.SetCursor(row++, 1);
    WriteLocal(PrintableText(line).substr(0, ScreenModel::Cols - 1));
  }
}

}  // namespace

std::vector<std::string> SplitRewardCommand(std::string_view value, std::string& problem) {
  problem.clear();
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : value) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    problem = "REWARDCOMMAND: a double quote is not closed.";
    return {};
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return words;
  if (words[0].empty()) {
    problem = "REWARDCOMMAND: no program named.";
    return {};
  }
  for (std::size_t n = 0; n < words.size(); ++n) {
    const std::string& w = words[n];
    for (std::size_t at = 0; at < w.size(); ++at) {
      const std::size_t length = PlaceholderAt(w, at);
      if (length == 0) continue;
      const std::string placeholder = w.substr(at, length);
      if (!Find(placeholder)) {
        problem = "REWARDCOMMAND: unknown placeholder " + placeholder.substr(0, 24) + ".";
        return {};
      }
      // Which program runs is the sysop's choice alone, never a caller's name.
      if (n == 0) {
        problem = "REWARDCOMMAND: placeholder in the program name.";
        return {};
      }
      at += length - 1;
    }
  }
  return words;
}

RewardValues RewardValuesOfCaller() {
  const CallerRecord& c = CallerInfo;
  RewardValues v;
  v.User = NameForBbs();
  v.Alias = TrimBlanks(c.Alias).empty() ? v.User : c.Alias;
  // A record number the field could not hold would name some other caller.
  if (c.UserRecord >= 1 && c.UserRecord < HighestRecord) v.Number = std::to_string(c.UserRecord);
  v.Level = std::to_string(std::max(c.SecurityLevel, DoorConfig.RewardLevel));
  v.Flags = DoorConfig.RewardFlags;
  v.Minutes = std::to_string(DoorConfig.MinutesToAdd);
  v.Node = std::to_string(c.Node);
  v.Profile = TrimBlanks(DoorConfig.UpgradeToProfileText);
  return v;
}

RewardValues SampleRewardValues() {
  RewardValues v;
  v.User = "Sample Caller";
  v.Alias = "Sample";
  v.Number = "1";
  v.Level = std::to_string(DoorConfig.RewardLevel >= 0 ? DoorConfig.RewardLevel : 10);
  v.Flags = DoorConfig.RewardFlags;
  v.Minutes = std::to_string(DoorConfig.MinutesToAdd);
  v.Node = "1";
  v.Profile = TrimBlanks(DoorConfig.UpgradeToProfileText);
  return v;
}

std::vector<std::string> FillRewardCommand(const std::vector<std::string>& words,
                                           const RewardValues& values, std::string& problem) {
  problem.clear();
  std::vector<std::string> argv;
  for (const std::string& w : words) {
    std::string filled;
    for (std::size_t at = 0; at < w.size(); ++at) {
      const std::size_t length = PlaceholderAt(w, at);
      const Placeholder* p = length ? Find(std::string_view(w).substr(at, length)) : nullptr;
      if (!p) {
        filled += w[at];
        continue;
      }
      const std::string& value = values.*(p->Value);
      if (value.empty() && p->Value == &RewardValues::Number && problem.empty()) {
        problem = "the drop file gives no record number for {number}";
      }
      filled += value;
      at += length - 1;
    }
    argv.push_back(std::move(filled));
  }
  return argv;
}

std::string RewardCommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& w : argv) {
    if (!text.empty()) text += ' ';
    const bool quote = w.empty() || w.find_first_of(" \t\"") != std::string::npos;
    text += quote ? "\"" + w + "\"" : w;
  }
  return text;
}

void RunRewardCommand() {
  const std::vector<std::string>& words = DoorConfig.RewardCommand;
  if (words.empty()) return;
  // The user log says the caller had a reward before, and with it this run:
  // a caller readmitted (or the door started again for the same call) is not
  // given the host's reward twice.
  if (Program.ReturningCaller == 1) {
    NoteForSysop({"reward command not run: " + NameForBbs() + " is in the user log already"});
    return;
  }
  std::string problem;
  const std::vector<std::string> argv = FillRewardCommand(words, RewardValuesOfCaller(), problem);
  std::vector<std::string> lines;
  if (!problem.empty()) {
    lines.push_back("reward command " + RewardCommandText(words) + " not run: " + problem);
  } else {
    ErrorOutput output;
    TimeBound bound;
    bound.HungUp = DoorState.CarrierDropped == 1 || HangUpSignalled();
    const BoundedRun run = Runner().Run(argv, output.Fd(), bound);
    std::string head = "reward command " + RewardCommandText(argv);
    if (!run.Started) {
      head += " did not run: " + run.Problem;
    } else if (run.OutOfTime) {
      head += bound.HungUp || HangUpSignalled()
                  ? " was ended: the caller hung up before it ended"
                  : " was ended: it did not end within " + std::to_string(bound.LimitMs / 1000) + " seconds";
    } else if (run.Status != 0) {
      head += " failed with exit status " + std::to_string(run.Status);
    } else {
      head += " ran";
    }
    lines = output.TakeLines();
    // A program that did its work and said nothing leaves no note.
    if (run.Started && !run.OutOfTime && run.Status == 0 && lines.empty()) return;
    lines.insert(lines.begin(), head);
  }
  ShowOnSysopScreen(lines);
  NoteForSysop(lines);
}

void SetRewardRunnerForTest(BoundedRunner* runner) { testRunner = runner; }
