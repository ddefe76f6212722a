// The main menu and its status panel: the loop in which the caller spends the
// visit, from the first drawing to the way out.
#include "menu.h"

#include <array>
#include <string>
#include <string_view>

#include "boxit.h"
#include "callerrecord.h"
#include "fieldtext.h"
#include "comment.h"
#include "config.h"
#include "display.h"
#include "doorstate.h"
#include "download.h"
#include "helps.h"
#include "input.h"
#include "lines.h"
#include "prompts.h"
#include "queue.h"
#include "reward.h"
#include "exitdoor.h"

namespace {

// Colours of the boxes: a grey slab with a white raised edge on its right and
// bottom and a black shadow.
constexpr int FrameFg = 8, Grey = 7, EdgeFg = 15;
constexpr int LetterFg = 5, BracketFg = 8, DimmedFg = 3;
constexpr int LabelFg = 1, ValueFg = 9, QueueFg = 11;
constexpr int RewardLabelFg = 7, RewardValueFg = 15;

constexpr int ItemCol = 10, LetterCol = 8;
constexpr int LabelCol = 43, ValueCol = 63;
constexpr int StatusFrameCol = 76;
constexpr int MenuTop = 4;

// The key waits this long before the input gives up and is asked again; the
// framework's keyboard time-out still ends a forgotten visit.
constexpr int KeyTimeout = 180;

struct MenuItem {
  std::string_view Text;
  int Fg;
};

constexpr std::array<MenuItem, 8> Items = {{
    {" Edit File Queue          ", 9},
    {" File Information         ", 1},
    {" Choose Download Protocol ", 1},
    {" Download File Queue      ", 9},
    {" Leave a Comment to Sysop ", 1},
    {" Log Off NOW!             ", 1},
    {" Return to BBS!           ", 9},
    {" Help me!!                ", 11},
}};
constexpr int CommentItem = 4, ReturnItem = 6;

void Show(std::string_view text, int fg, int bg, int row, int col) {
  Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

std::string Clean(std::string_view text) { return UpperCase(TrimBlanks(text)); }

// A grey box whose right and bottom edges are redrawn in white.
void RaisedBox(int top, int left, int bottom, int right) {
  BoxIt(top, left, bottom, right, 2, FrameFg, Grey, 0, Grey, 32, 0, "", 4, Grey);
  Lines(top + 1, right, bottom - top - 1, "V", 0, 2, 0, 0, EdgeFg, Grey);
  Lines(bottom, left + 1, right - left - 1, "H", 0, 2, 0, 0, EdgeFg, Grey);
  Show("\xBB", EdgeFg, Grey, top, right);
  Show("\xBC", EdgeFg, Grey, bottom, right);
}

bool ItemEnabled(int index) {
  if (index == CommentItem) return DoorConfig.CommentsEnabled == 1;
  if (index == ReturnItem) return DoorConfig.ReturnToBbsEnabled == 1;
  return true;
}

void DrawMenuBox() {
  RaisedBox(3, 5, 12, 36);
  for (int n = 0; n < 8; ++n) {
    Show(" [ ]", BracketFg, Grey, MenuTop + n, 6);
    Show(std::string(1, static_cast<char>('A' + n)), LetterFg, Grey, MenuTop + n, LetterCol);
  }
  for (int n = 0; n < 8; ++n) {
    const bool enabled = ItemEnabled(n);
    Show(Items[n].Text, enabled ? Items[n].Fg : DimmedFg, Grey, MenuTop + n, ItemCol);
    // A switched-off item has its letter dimmed too, so the whole entry looks grey.
    if (!enabled) {
      Show(std::string(1, static_cast<char>('A' + n)), DimmedFg, Grey, MenuTop + n, LetterCol);
    }
  }
}

// Below the status box: what the BBS itself will record for a qualifying
// caller, when the sysop's settings give anything there.
void DrawBbsReward() {
  int row = 22;
  const std::int32_t level = LevelToGrant();
  if (level >= 0) {
    Show("New Security Level:", RewardLabelFg, 0, row, LabelCol);
    Show(std::to_string(level), RewardValueFg, 0, row++, ValueCol);
  }
  const std::string flags = FlagsToGrant();
  if (!flags.empty()) {
    Show("Flags to be Added :", RewardLabelFg, 0, row, LabelCol);
    Show(flags.substr(0, 17), RewardValueFg, 0, row, ValueCol);
  }
}

void DrawStatusBox() {
  RaisedBox(3, 41, 20, StatusFrameCol);
  const bool qualifies = QualifiesForUpgrade();
  Show("________ Current Status ________", 0, Grey, 4, LabelCol);
  Show("Current Profile   :", LabelFg, Grey, 5, LabelCol);
  Show(Clean(CallerInfo.ProfileName), ValueFg, Grey, 5, ValueCol);
  Show("Updated Profile   :", LabelFg, Grey, 6, LabelCol);
  // "Difference": a caller who does not qualify gets back the minutes spent here.
  Show(qualifies ? Clean(DoorConfig.UpgradeToProfile) : "No Change", ValueFg, Grey, 6, ValueCol);
  Show("Time to be Added  :", LabelFg, Grey, 7, LabelCol);
  Show(qualifies ? TrimBlanks(DoorConfig.MinutesToAddText) + " Minutes " : "Difference", ValueFg,
       Grey, 7, ValueCol);
  Show("Download Protocol :", LabelFg, Grey, 8, LabelCol);
  Show("Current File Queue ", LabelFg, Grey, 9, LabelCol);
  if (qualifies) DrawBbsReward();
}

// The two things item C can change.
void DrawProtocolAndQueue() {
  Show(TrimBlanks(CurrentProtocol), ValueFg, Grey, 8, ValueCol);
  for (int n = 1; n <= 10; ++n) {
    // Entry 10 starts a column further left so that all the colons line up.
    Show(" File #" + std::to_string(n) + ":", LabelFg, Grey, 9 + n, n == 10 ? 52 : 53);
    // A long file name is cut at the box's right frame (the file is still
    // sent whole).
    if (!FileQueue[n].empty()) {
      Show(Fitted(FileQueue[n], ValueCol, StatusFrameCol), QueueFg, Grey, 9 + n, ValueCol);
    }
  }
}

void CheckCarrier() {
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
}

[[noreturn]] void Leave(std::string_view message, std::string_view style) {
  ClearScreen(0);
  Display(message, 14, 0, 0, 0, 4, 0, 0, 1, 0, 0);
  PressEnter();
  ClearScreen(0);
  ExitDoor(style);
}

// Where the menu goes on after a key.
enum class Next { FullRedraw, ProtocolRedraw, KeyLoop };

Next RunItem(char key) {
  switch (key) {
    case 'A':
      EditFileQueue();
      return Next::FullRedraw;
    case 'B':
      ShowFileInfo();
      return Next::FullRedraw;
    case 'C':
      ChooseProtocol();
      return Next::ProtocolRedraw;
    case 'D':
      RunDownload();  // does not come back after a successful transfer
      return Next::FullRedraw;
    case 'E':
      if (DoorConfig.CommentsEnabled == 1) LeaveComment();
      return Next::FullRedraw;
    case 'F':
      Leave(" Press enter to log off system...", "G");
    case 'G':
      if (DoorConfig.ReturnToBbsEnabled == 1) Leave(" Press enter to return to BBS...", "Y");
      return Next::KeyLoop;
    case 'H':
      ShowIntroScreen();
      ShowMenuHelp();
      return Next::FullRedraw;
    default:
      return Next::KeyLoop;
  }
}

// One key, not shown, with the cursor parked below the status box. An input
// that timed out gives "-1", which is no item.
char ReadMenuKey() {
  GetInput(1, KeyTimeout, 15, 0, 1, "", 15, 0, 21, 76, 0);
  CheckCarrier();
  const std::string& key = Terminal.InputText;
  if (key.size() != 1) return 0;
  const char c = key[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void RunMainMenu() {
  CheckCarrier();
  // The required file is always the first in the queue.
  FileQueue[1] = Clean(DoorConfig.RequiredFile);
  QueueCount = 1;

  Next next = Next::FullRedraw;
  for (;;) {
    if (next == Next::FullRedraw) {
      ClearScreen(0);
      DrawMenuBox();
      DrawStatusBox();
    }
    if (next != Next::KeyLoop) DrawProtocolAndQueue();
    next = RunItem(ReadMenuKey());
  }
}
