// The command line's words: the configuration path and the table of switches.
#include "commandline.h"

#include <algorithm>
#include <string_view>

#include "fieldtext.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "/" and a number: the interrupt line, read from the two characters after
// the slash as DOS doors always have (/5 is 5, /10 is 10).
bool IsInterruptWord(std::string_view word) {
  return word.size() >= 2 && word[0] == '/' &&
         std::all_of(word.begin() + 1, word.end(), IsDigit);
}

// The first interrupt switch counts, as the first slash did for DOS doors.
void TakeInterrupt(CommandSwitches& s, std::string_view word, std::string_view) {
  if (!s.IrqGiven) s.Irq = NumericValue16(word.substr(1, 2));
  s.IrqGiven = true;
}

constexpr std::string_view ConnectPrefix = "/CONNECT:";

bool IsConnectWord(std::string_view word) {
  return word.size() > ConnectPrefix.size() && word.starts_with(ConnectPrefix);
}

// The port or path after the prefix, with the case the sysop wrote it in.
void TakeConnect(CommandSwitches& s, std::string_view, std::string_view word) {
  s.Connect = std::string(word.substr(ConnectPrefix.size()));
}

// One switch: the word as the sysop writes it (upper case), or a test of the
// upper-cased word for a switch that is a pattern, and what it sets.
struct SwitchRule {
  std::string_view Word;
  bool (*Matches)(std::string_view upperWord);  // nullptr: exactly Word
  // `word` as written, for a value whose case matters (a socket path).
  void (*Apply)(CommandSwitches& switches, std::string_view upperWord, std::string_view word);
};

constexpr SwitchRule SwitchRules[] = {
    {"LOCAL", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Local = true; }},
    {"/FD", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Fossil = true; }},
    {"/%IRQ%", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.IrqFromEnvironment = true; }},
    {"/<n>", IsInterruptWord, TakeInterrupt},
    {"/UTF8", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Charset = CharsetSwitch::Utf8; }},
    {"/CP437", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Charset = CharsetSwitch::Cp437; }},
    {"/RAW", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Speech = SocketSpeech::Raw; }},
    {"/TELNET", nullptr, [](CommandSwitches& s, std::string_view, std::string_view) { s.Speech = SocketSpeech::Telnet; }},
    {"/CONNECT:<port or path>", IsConnectWord, TakeConnect},
};

const SwitchRule* FindSwitch(std::string_view upperWord) {
  for (const SwitchRule& rule : SwitchRules) {
    if (rule.Matches ? rule.Matches(upperWord) : rule.Word == upperWord) return &rule;
  }
  return nullptr;
}

}  // namespace

CommandSwitches ParseCommandWords(const std::vector<std::string>& words) {
  CommandSwitches switches;
  if (words.empty()) return switches;
  switches.ConfigPath = words.front();
  // The sysop's own trial run needs no configuration file: LOCAL alone is
  // the switch, not a path (no BBS names its configuration that).
  if (words.size() == 1 && UpperCase(words.front()) == "LOCAL") switches.Local = true;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string upper = UpperCase(words[i]);
    if (const SwitchRule* rule = FindSwitch(upper)) rule->Apply(switches, upper, words[i]);
  }
  return switches;
}

std::vector<std::string> SplitCommandTail(const std::string& tail) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < tail.size()) {
    const std::size_t start = tail.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    std::size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    words.push_back(tail.substr(start, end - start));
    at = end;
  }
  return words;
}

bool LocalCommandLine() { return DoorState.LocalSwitch == 1; }
