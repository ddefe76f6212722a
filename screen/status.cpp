// The sysop's status line and help line on rows 24-25 of the local screen, and
// the time counters (TimeUsed, TimeLeft) that the rest of the door reads.
#include "status.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorstate.h"
#include "screenmodel.h"

StatusRecord Status;

namespace {

constexpr int MinutesPerDay = 1440;
constexpr int TopRow = 24;
constexpr int BottomRow = 25;

// PC attributes: blink << 7 | background << 4 | foreground.
constexpr std::uint8_t BarAttr = 0x70;       // black on light grey
constexpr std::uint8_t NodeAttr = 0x4E;      // yellow on red
constexpr std::uint8_t FlagAttr = 0xF0;      // black on light grey, blinking
constexpr std::uint8_t DoorTextAttr = 0x0F;  // white on black

bool PcboardKind() {
  return CallerInfo.Kind == DropFileKind::PcboardSys || CallerInfo.Kind == DropFileKind::UsersSys;
}

void Put(int row, int col, const std::string& text, std::uint8_t attr = BarAttr) {
  LocalScreen().PutText(row, col, text, attr);
}

// A number whose last digit lands in column 73.
void PutMinutes(int row, int minutes) {
  std::string text = std::to_string(minutes);
  Put(row, std::max(1, 74 - static_cast<int>(text.size())), text);
}

// Hides the cursor, opens rows 24-25 for writing and blanks them; then the
// node number, which both bars start with. Returns the column after it.
int BeginBar() {
  ScreenModel& screen = LocalScreen();
  screen.SetCursorVisible(false);
  screen.SetWindow(1, BottomRow);
  const std::string blanks(ScreenModel::Cols, ' ');
  Put(TopRow, 1, blanks);
  Put(BottomRow, 1, blanks);

  std::string node = std::to_string(CallerInfo.Node);
  if (CallerInfo.Node < 10) node += ' ';
  Put(TopRow, 1, node, NodeAttr);
  return 1 + static_cast<int>(node.size());
}

// Gives the screen back to the door's text area.
void EndBar() {
  ScreenModel& screen = LocalScreen();
  screen.SetWindow(1, 23);
  screen.SetCursor(Terminal.CursorRow, Terminal.CursorCol);
  screen.SetCursorVisible(true);
  screen.SetAttr(DoorTextAttr);
}

// "12,345", "1,234", "123", "12", and " 7 " below 10.
std::string TimesOnText(int timesOn) {
  if (timesOn < 10) return " " + std::to_string(timesOn) + " ";
  std::string digits = std::to_string(timesOn);
  if (timesOn >= 1000) digits.insert(digits.size() - 3, ",");
  return digits;
}

void DrawHelpLine() {
  int col = BeginBar();
  std::string keys;
  if (PcboardKind()) {
    keys = std::string("ALT-N = NEXT   ALT-X = DOS    ") + '\x18' + " = Time+   " + '\x19' +
           " = Time-   " + '\x1a' + " = Level+   " + '\x1b' + " = Level-";
  } else {
    keys = std::string(" ") + '\x18' + " = Add Time     " + '\x19' + " = Subtract Time     " +
           '\x1a' + " = Add Level     " + '\x1b' + " = Subtract Level ";
  }
  Put(TopRow, col, keys);

  Put(BottomRow, 1,
      "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat");
  auto yesNo = [](std::int16_t flag) { return std::string(flag == -1 ? "Y" : "N"); };
  Put(BottomRow, 12, yesNo(CallerInfo.PrinterOn));
  Put(BottomRow, 24, yesNo(CallerInfo.PageBell));
  Put(BottomRow, 47, yesNo(CallerInfo.CallerAlarm));
  EndBar();
}

}  // namespace

void UpdateTimeCounters() {
  int now = MinuteOfDay();
  // A door started before midnight counts the new day's minutes on from 1440.
  if (now < DoorState.DoorStartMinute) now += MinutesPerDay;
  int inDoor = now - DoorState.DoorStartMinute;
  int used = now - CallerInfo.LogonMinute;
  if (used < 0) used += MinutesPerDay;
  int left = CallerInfo.TimeLimit - DoorState.SysopTimeAdjust - inDoor - CallerInfo.TimeAdjustment;
  if (left < 1) left = 0;

  Status.NowMinute = static_cast<std::int16_t>(now);
  Status.MinutesInDoor = static_cast<std::int16_t>(inDoor);
  CallerInfo.TimeUsed = static_cast<std::int16_t>(std::min(used, 32767));
  CallerInfo.TimeLeft = static_cast<std::int16_t>(std::min(left, 32767));
}

void DrawStatusLine() {
  UpdateTimeCounters();
  if (CallerInfo.LocalDisplay != -1) return;

  Status.HelpLineShown = 0;
  int col = BeginBar();

  std::string who = "(" + CallerInfo.ConnectSpeed;
  if (CallerInfo.LocalMode == 0 && CallerInfo.ErrorCorrected != 0) who += "E";
  who += ") " + CallerInfo.UserName;
  Put(TopRow, col, who);
  int afterName = col + static_cast<int>(who.size());

  std::string program = DoorState.ProgramName + DoorState.ProgramVersion;
  int spare = 79 - static_cast<int>(program.size());
  int programCol = spare >= 0 ? spare / 2 : (spare - 1) / 2;
  if (afterName > programCol) programCol = afterName + 2;
  if (programCol >= 1) {
    Put(TopRow, programCol, program);
  } else {
    Put(TopRow, 1, program.substr(static_cast<size_t>(1 - programCol)));
  }

  PutMinutes(TopRow, CallerInfo.TimeUsed);
  if (PcboardKind()) Put(TopRow, 74, CallerInfo.SysopFlag.substr(0, 1), FlagAttr);
  Put(TopRow, 75, CallerInfo.LogonTime);

  Put(BottomRow, 1, CallerInfo.AnsiEnabled == -1 ? "G" : "A");
  Put(BottomRow, 3, "(" + CallerInfo.LastDateOn + ")  ");
  // Nothing in the door's state belongs between "Sec(" and ")=".
  Put(BottomRow, 15, "Sec(0)=" + std::to_string(CallerInfo.SecurityLevel));
  Put(BottomRow, 27,
      "Times On=" + TimesOnText(CallerInfo.TimesOn) + "  Up:Dn=" +
          std::to_string(CallerInfo.Uploads) + ":" + std::to_string(CallerInfo.Downloads));
  Put(BottomRow, 60, "HOME=Help");
  PutMinutes(BottomRow, CallerInfo.TimeLeft);
  Put(BottomRow, 75, ClockText().substr(0, 5));

  EndBar();
}

void StatusHelp() {
  if (Status.HelpLineShown == 0) {
    Status.HelpLineShown = 1;
    if (CallerInfo.LocalDisplay == -1) DrawHelpLine();
  } else if (Status.HelpLineShown == 1) {
    Status.HelpLineShown = 0;
    if (CallerInfo.LocalDisplay == -1) DrawStatusLine();
  }
}
