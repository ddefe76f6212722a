// CHAIN.TXT: reading the caller from its one-value-a-line drop file; the door never writes it back.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "clock.h"
#include "getsys.h"
#include "linelayout.h"

namespace {

constexpr int ChainTxtLocation = 130;
constexpr int ChainTxtLines = 29;
constexpr std::int32_t SecondsPerDay = 24 * 60 * 60;

using CR = CallerRecord;

// Whole minutes of a line holding seconds (the remainder dropped), fitted into
// a 16-bit field.
std::int16_t MinutesOfSeconds(const std::string& line) {
  const std::int32_t minutes = NumericValue32(line) / 60;
  return static_cast<std::int16_t>(
      std::clamp<std::int32_t>(minutes, std::numeric_limits<std::int16_t>::min(),
                               std::numeric_limits<std::int16_t>::max()));
}

void ReadAnsiLine(const std::string& line) {
  CallerInfo.ColorEnabled = line.find('1') != std::string::npos ? -1 : 0;
}

void ReadSecondsLeftLine(const std::string& line) { CallerInfo.TimeLimit = MinutesOfSeconds(line); }

void ReadSpeedLine(const std::string& line) {
  // The BBS writes KB for a caller at its own keyboard.
  CallerInfo.ConnectSpeed = line.find("KB") != std::string::npos ? "LOCAL" : line;
}

void ReadLogonLine(const std::string& line) {
  // Seconds since midnight, shown as h:m without leading zeros. A line that
  // holds no time of day (missing, not a number, outside one day) means the
  // call is counted from the door's start instead of from midnight; so does
  // 0, which one widely used BBS always writes there.
  const bool number = !line.empty() && line[0] >= '0' && line[0] <= '9';
  const std::int32_t seconds = NumericValue32(line);
  if (!number || seconds == 0 || seconds >= SecondsPerDay) {
    LogonAtClock();
    return;
  }
  const std::int32_t hours = seconds / 3600;
  const std::int32_t minutes = seconds % 3600 / 60;
  CallerInfo.LogonTime = PlainNumber(hours) + ":" + PlainNumber(minutes);
  CallerInfo.LogonMinute = static_cast<std::int16_t>(hours * 60 + minutes);
}

void ReadSecondsUsedLine(const std::string& line) { CallerInfo.TimeUsed = MinutesOfSeconds(line); }

// Only the lines the door takes: the others (directories, the BBS and sysop
// names, kilobyte counts) come from the configuration or are of no use here.
struct ChainLine {
  int Number;
  LineRule Rule;
};

const ChainLine ChainTxtLayout[] = {
    {1, NumberLine(&CR::UserRecord)},
    {2, TextLine(&CR::Alias)},  // the caller's handle (WWIV's user name)
    {3, TextLine(&CR::UserName)},
    {8, TextLine(&CR::LastDateOn)},  // as the BBS wrote it
    {10, NumberLine(&CR::PageLength)},
    {11, NumberLine(&CR::SecurityLevel)},
    {14, CustomLine(ReadAnsiLine, nullptr)},
    {16, CustomLine(ReadSecondsLeftLine, nullptr)},
    {20, CustomLine(ReadSpeedLine, nullptr)},
    {21, NumberLine(&CR::ComPort)},
    {24, CustomLine(ReadLogonLine, nullptr)},
    {25, CustomLine(ReadSecondsUsedLine, nullptr)},
    {27, NumberLine(&CR::Uploads)},
    {29, NumberLine(&CR::Downloads)},
};

}  // namespace

void ReadChainTxt() {
  CallerInfo.Kind = DropFileKind::ChainTxt;
  CheckDropFile(CallerInfo.DropFilePath, ChainTxtLocation);
  const std::vector<std::string> slots = ReadDropLines(CallerInfo.DropFilePath, ChainTxtLines);
  for (const ChainLine& l : ChainTxtLayout) ReadByRule(l.Rule, slots[static_cast<size_t>(l.Number)]);
  CallerInfo.LocalDisplay = -1;
  CallerInfo.Node = 1;
}
