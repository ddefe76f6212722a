// The ten offered files, the caller's download queue and its two screens: the
// queue editor (menu item A) and the file information (menu item B).
#include "queue.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "boxit.h"
#include "fieldtext.h"
#include "config.h"
#include "display.h"
#include "doorstate.h"
#include "download.h"
#include "textfile.h"
#include "helps.h"
#include "input.h"
#include "lines.h"
#include "program.h"
#include "prompts.h"
#include "exitdoor.h"

std::array<FileListEntry, 10> FileList;
std::array<std::string, 11> FileQueue;
std::int16_t QueueCount = 0;

namespace {

constexpr const char* OptionalList = OptionalFileList;
constexpr const char* RequiredDescription = "The Vantrel file required by this BBS!";
constexpr int DescriptionLines = 6;
constexpr int QueueEntries = 10;

// The grey slabs: frame 8 on 7 with a white raised edge right and below.
constexpr int FrameFg = 8, Grey = 7, EdgeFg = 15;
constexpr int BracketFg = 8, NumberFg = 5, NameFg = 1, TitleFg = 0;
constexpr int PromptFg = 15, PromptBg = 0;
constexpr int KeyFg = 11;
constexpr int KeyTimeout = 180;
constexpr int PromptRow = 19;

void Show(std::string_view text, int fg, int bg, int row, int col) {
  Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

// A box of the door's style: double frame, grey inside, black shadow, and the
// right and bottom edges redrawn in white so that it looks raised.
// The bottom edge is 24 long on all three boxes, so on the narrower information
// box it runs on under the corner, which is drawn over it.
void RaisedBox(int top, int left, int bottom, int right, std::string_view title, int titleCol) {
  constexpr int EdgeLength = 24;
  BoxIt(top, left, bottom, right, 2, FrameFg, Grey, 0, Grey, 32, 0, "", 4, Grey);
  Lines(top + 1, right, bottom - top - 1, "V", 0, 2, 0, 0, EdgeFg, Grey);
  Lines(bottom, left + 1, EdgeLength, "H", 0, 2, 0, 0, EdgeFg, Grey);
  Show("\xBB", EdgeFg, Grey, top, right);
  Show("\xBC", EdgeFg, Grey, bottom, right);
  Show(title, TitleFg, Grey, top + 1, titleCol);
}

// The ten numbered lines " [n] name" of a box, from row 6.
void NumberedLine(int n, int bracketCol, std::string_view name, int nameCol, int frameCol) {
  const int row = 6 + n;
  Show(" [ ]", BracketFg, Grey, row, bracketCol);
  Show(std::to_string(n), NumberFg, Grey, row, bracketCol + 2);
  if (!name.empty()) Show(Fitted(name, nameCol, frameCol), NameFg, Grey, row, nameCol);
}

// One key, not shown, with the cursor parked at (row, col). The carrier is
// looked at after every key: a caller who hung up ends the visit here.
std::string ReadKey(int row, int col) {
  GetInput(1, KeyTimeout, KeyFg, Grey, 1, "", KeyFg, Grey, row, col, 0);
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
  return UpperCase(Terminal.InputText);
}

// The number a key picks: its numeric value, 0 for a key that is no digit;
// nullopt for anything outside 0-9, such as the input's time-out text "-1".
std::optional<int> KeyNumber(const std::string& key) {
  const double value = NumericValue(key);
  if (value < 0 || value > 9) return std::nullopt;
  return static_cast<int>(value);
}

bool Filled(int entry) { return !TrimBoth(FileQueue[entry]).empty(); }

bool AlreadyQueued(const std::string& name) {
  const std::string wanted = TrimBoth(name);
  for (int k = 1; k <= QueueEntries; ++k) {
    if (TrimBoth(FileQueue[k]) == wanted) return true;
  }
  return false;
}

// ---- The optional-file list ---------------------------------------------

// Reads the sysop's list: one item per line, character 1 the entry number,
// character 2 "N" for a name line, the text from character 3.
class ListParser {
 public:
  void Line(std::string_view line) {
    // Too short to hold a number and a kind (an empty last line, say): skipped.
    if (line.size() < 2) return;
    const char digit = line[0];
    FileListEntry& entry = FileList[digit >= '0' && digit <= '9' ? digit - '0' : 0];
    const std::string_view text = line.substr(2);
    if (line[1] == 'N' || line[1] == 'n') {
      entry.Name = UpperCase(TrimBoth(text));
      counter_ = 1;
      stored_ = false;
      return;
    }
    // The count runs from 1 after every name line, whichever entry that
    // line named; so a file's description lines follow its name line.
    if (stored_ && counter_ <= DescriptionLines) ++counter_;
    stored_ = true;
    // A seventh line and beyond have no place and are dropped.
    if (counter_ <= DescriptionLines) entry.Description[counter_] = std::string(text);
  }

 private:
  int counter_ = 1;
  bool stored_ = false;
};

// ---- The queue editor -----------------------------------------------------

constexpr int QueueNameCol = 18, QueueFrameCol = 35;
constexpr int DosNameWidth = 12;

void DrawQueue() {
  for (int n = 0; n < QueueEntries; ++n) {
    NumberedLine(n, 13, "", QueueNameCol, QueueFrameCol);
    Show(std::string(DosNameWidth, ' '), NameFg, Grey, 6 + n, QueueNameCol);
    // A long name that stood here before reached past the twelve blanks.
    Show(std::string(QueueFrameCol - QueueNameCol - DosNameWidth, ' '), 0, Grey, 6 + n,
         QueueNameCol + DosNameWidth);
    if (!FileQueue[n + 1].empty()) {
      Show(Fitted(FileQueue[n + 1], QueueNameCol, QueueFrameCol), NameFg, Grey, 6 + n, QueueNameCol);
    }
  }
}

void DrawEditor() {
  ClearScreen(0);
  RaisedBox(3, 44, 16, 69, "Files List", 49);
  for (int n = 0; n < 10; ++n) NumberedLine(n, 47, FileList[n].Name, 52, 69);
  RaisedBox(3, 10, 16, QueueFrameCol, "File Queue", 17);
}

void AddFile() {
  if (QueueCount >= QueueEntries) {
    // Stays until the next prompt covers it.
    Show("Queue is Full!!", PromptFg, PromptBg, PromptRow, 11);
    return;
  }
  Show("Add which file?", PromptFg, PromptBg, PromptRow, 11);
  const std::optional<int> n = KeyNumber(ReadKey(PromptRow, 26));
  if (n) {
    const std::string& name = FileList[*n].Name;
    if (!TrimBoth(name).empty() && !AlreadyQueued(name)) {
      ++QueueCount;
      FileQueue[QueueCount] = name;
    }
  }
  Show(std::string(17, ' '), PromptFg, PromptBg, PromptRow, 10);
}

// A caller who has not yet completed the required download keeps it.
void ClearQueue() {
  const int keep = Program.ReturningCaller == 1 ? 0 : 1;
  for (int k = keep + 1; k <= QueueEntries; ++k) FileQueue[k].clear();
  QueueCount = static_cast<std::int16_t>(keep);
}

void RemoveFile() {
  Show("Remove which file?", PromptFg, PromptBg, PromptRow, 11);
  const std::optional<int> n = KeyNumber(ReadKey(PromptRow, 29));
  // Queue number 0 is the required file: only a returning caller may take it out.
  if (n && (*n != 0 || Program.ReturningCaller == 1) && Filled(*n + 1)) {
    FileQueue[*n + 1].clear();
    CompactQueue();
    if (QueueCount > 0) --QueueCount;
    // Compacting leaves entry 1 alone; without the required file the rest
    // moves down, so the next add cannot land on a queued file.
    if (*n == 0) NormalizeQueue();
  }
  Show(std::string(20, ' '), PromptFg, PromptBg, PromptRow, 10);
}

// ---- The information screen ---------------------------------------------

void DrawInfoBox() {
  ClearScreen(0);
  RaisedBox(3, 28, 16, 52, "Info on Which File?", 31);
  for (int n = 0; n < 10; ++n) NumberedLine(n, 30, FileList[n].Name, 35, 52);
  Show("Enter Quits...", 15, 0, 17, 28);
}

void ShowDescription(const FileListEntry& entry) {
  ClearScreen(0);
  Display(entry.Name, 15, 0, 0, 0, 1, 2, 1, 0, 0, 0);
  for (int line = 1; line <= DescriptionLines; ++line) {
    if (TrimBoth(entry.Description[line]).empty()) continue;
    Display(entry.Description[line], 7, 0, 0, 0, 0, 2, 1, 0, 0, 0);
  }
  PressEnter();
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
}

}  // namespace

void LoadFileLists() {
  CurrentProtocol = "ZMODEM";
  FileList = {};
  FileList[0].Name = UpperCase(TrimBoth(DoorConfig.RequiredFile));
  FileList[0].Description[1] = RequiredDescription;
  // A missing list, or an empty one (which the probe deletes), offers nothing more.
  if (!FileHasData(OptionalList)) return;
  ReadOptionalList();
}

void ReadOptionalList() {
  TextFileReader list(OptionalList);
  ListParser parser;
  while (std::optional<std::string> line = list.ReadLine()) parser.Line(*line);
}

void EditFileQueue() {
  DrawEditor();
  for (;;) {
    DrawQueue();
    ShowQueueCommandBar();
    // Keys that are no command are read again without a redraw.
    for (bool redraw = false; !redraw;) {
      const std::string key = ReadKey(17, 62);
      redraw = true;
      if (key == "A") {
        AddFile();
      } else if (key == "C") {
        ClearQueue();
      } else if (key == "R") {
        RemoveFile();
      } else if (key == "Q") {
        return;
      } else {
        redraw = false;
      }
    }
  }
}

void CompactQueue() {
  // Three passes close up to three gaps. Entry 1 is the required file's place
  // and is never filled from above.
  for (int pass = 0; pass < 3; ++pass) {
    for (int k = 2; k <= 9; ++k) {
      if (TrimBoth(FileQueue[k]).empty()) {
        FileQueue[k] = FileQueue[k + 1];
        FileQueue[k + 1].clear();
      }
    }
  }
}

void NormalizeQueue() {
  const int first = Program.ReturningCaller == 1 ? 1 : 2;
  int to = first;
  for (int k = first; k <= QueueEntries; ++k) {
    if (TrimBoth(FileQueue[k]).empty()) continue;
    std::string name = FileQueue[k];
    FileQueue[to++] = std::move(name);
  }
  for (int k = to; k <= QueueEntries; ++k) FileQueue[k].clear();
  QueueCount = static_cast<std::int16_t>(to - 1);
}

void ShowFileInfo() {
  for (;;) {
    DrawInfoBox();
    for (;;) {
      const std::string key = ReadKey(16, 42);
      // Enter, a letter or anything but one digit goes back to the menu.
      if (key.size() != 1 || key[0] < '0' || key[0] > '9') return;
      const FileListEntry& entry = FileList[key[0] - '0'];
      if (entry.Name.empty()) continue;  // no file there: wait for another key
      ShowDescription(entry);
      break;
    }
  }
}

std::string_view Fitted(std::string_view name, int nameCol, int frameCol) {
  return name.substr(0, static_cast<std::size_t>(std::max(0, frameCol - nameCol)));
}
