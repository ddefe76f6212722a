// The comment to the sysop: a small line editor, the message file in the BBS's
// directory and the batch file with which the BBS hands it to the poster.
#include "comment.h"

#include <cstdint>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"
#include "display.h"
#include "doorstate.h"
#include "dospath.h"
#include "writeback.h"
#include "errors.h"
#include "input.h"
#include "program.h"
#include "runerror.h"
#include "exitdoor.h"

namespace {

constexpr std::size_t MaxLines = 15;
constexpr std::size_t LineWidth = 80;
constexpr std::size_t BarWidth = 77;
constexpr std::int32_t InputTimeout = 180;

std::string Padded(std::string text) {
  text.resize(BarWidth, ' ');
  return text;
}

// A caller who hangs up ends the visit; any input after that returns at once.
void LeaveIfCarrierLost() {
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
}

// The names go on a command line that the BBS runs after the door has ended,
// so a name must not be able to act on that command line: every byte the DOS
// command interpreters treat specially (the separators & and ^, the pipe, the
// redirections, % for variables, the quotes " and `), the poster's own switch
// mark / (a name such as "Bob /S:x" would add a switch) and every control byte
// (a CR or LF would start a command of its own) becomes a blank. Names made
// only of ordinary characters come through unchanged.
std::string CommandLineSafe(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': case '|': case '<': case '>': case '^': case '%': case '"': case '`':
      case '/':
        c = ' ';
        break;
      default:
        if (b < 32 || b == 127) c = ' ';
    }
  }
  return safe;
}

// The message file in the BBS's general directory; without one, the door's own.
std::string MessagePath(const std::string& node) {
  std::string dir = CallerInfo.GenDirectory;
  // BBSes write the directory with its closing backslash; one without it
  // still means the directory, not a prefix of the file name.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  return dir + "msg." + node;
}

class CommentEditor {
 public:
  void Run() {
    LeaveIfCarrierLost();
    ClearScreen(0);
    Display(Padded(" Please enter your comment...  Enter alone quits!"), 0, 7, 0, 0, 1, 1, 0, 0, 0, 0);
    Display(std::string(BarWidth, '-'), 7, 0, 0, 0, 2, 1, 0, 0, 0, 0);
    for (;;) {
      TakeLines();
      ShowChoiceBar();
      for (;;) {
        const char choice = ReadChoice();
        if (choice == 'A') return;
        if (choice == 'S') {
          Save();
          return;
        }
        if (choice == 'C') break;
      }
      // The next line goes where the divider stood.
      Display(std::string(BarWidth, ' '), 14, 0, 0, 0, Row(3), 1, 0, 0, 0, 0);
      Display(std::string(BarWidth, ' '), 14, 0, 0, 0, Row(4), 1, 0, 0, 0, 0);
    }
  }

 private:
  bool Full() const { return lines_.size() >= MaxLines; }
  // Rows counted as if every line took one row from row 3 (the first line
  // is typed at Row(3)); a line that wrapped on the screen took more, so the
  // count goes from where the screen really is.
  int Row(int below) const { return nextRow_ + below - 3; }

  // Lines until Enter alone, or until the buffer is full: the editor then
  // takes no more and tells the caller why.
  void TakeLines() {
    while (!Full()) {
      GetInput(0, InputTimeout, 15, 0, 0, "", 15, 0, Row(3), 1, 1);
      LeaveIfCarrierLost();
      if (Terminal.InputText.empty()) return;
      // The row after the entry's last row: the input ends with a new line,
      // except on a time-out, which leaves the cursor after the text.
      nextRow_ = Terminal.CursorRow + (Terminal.CursorCol > 1 ? 1 : 0);
      Store(TrimBoth(Terminal.InputText));
    }
  }

  // A text wider than a line (the input wraps it on the screen) is kept as
  // lines of 80; what does not fit into the buffer is dropped.
  void Store(const std::string& text) {
    if (text.empty()) {
      lines_.emplace_back();
      return;
    }
    for (std::size_t at = 0; at < text.size() && !Full(); at += LineWidth) {
      lines_.push_back(text.substr(at, LineWidth));
    }
  }

  void ShowChoiceBar() {
    Display(std::string(BarWidth, '-'), 7, 0, 0, 0, Row(3), 1, 0, 0, 0, 0);
    Display(Padded(" [A]bort  [S]ave  [C]ontinue"), 0, 7, 0, 0, Row(4), 1, 0, 0, 0, 0);
    if (Full()) {
      Display(" Your comment is full (" + std::to_string(MaxLines) + " lines).", 12, 0, 0, 0,
              Row(6), 1, 0, 0, 0, 0);
    }
  }

  char ReadChoice() {
    GetInput(1, InputTimeout, 15, 0, 1, "", 15, 0, Row(5), 1, 0);
    LeaveIfCarrierLost();
    const std::string key = UpperCase(Terminal.InputText);
    return key.empty() ? '\0' : key[0];
  }

  void Save() {
    // The notice of a full comment stands on the same row: blank it out.
    const std::string saving = " Saving your message... ";
    Display(Full() ? Padded(saving) : saving, 14, 0, 0, 0, Row(6), 1, 0, 0, 0, 0);
    const std::string node = std::to_string(CallerInfo.Node);
    SaveMessage(node);
    const std::vector<std::string> batch = {
        "cd\\wc30",
        "POSTMSTR /I:MSG." + node + " /C:0 /T:" + TrimBoth(CommandLineSafe(CallerInfo.SysopName)) +
            " /F:" + CommandLineSafe(CallerInfo.UserName) + " /S:Vantrel_Mail /P /X",
        "del msg." + node,
        "cd\\" + CurrentDosDirectory(),
    };
    ReplaceFile("batch" + node + ".BAT", JoinCrLf(batch));
  }

  // Some BBSes name a folder that is not there (ENiGMA writes a placeholder
  // X:\GEN\): the caller's text is then kept in the door's folder, beside the
  // batch file, and the error log says where.
  void SaveMessage(const std::string& node) {
    const std::string path = MessagePath(node);
    try {
      ReplaceFile(path, JoinCrLf(lines_));
    } catch (const RunError& error) {
      if (error.Number != 76) throw;  // only a folder that does not exist
      const std::string here = "msg." + node;
      ReplaceFile(here, JoinCrLf(lines_));
      NoteForSysop({"the BBS's folder for the comment, " + CallerInfo.GenDirectory + ", does not exist;",
                    "comment saved as " + HostPath(here) + " with " + HostPath("batch" + node + ".BAT")});
    }
  }

  std::vector<std::string> lines_;
  int nextRow_ = 3;  // where the next line is typed
};

}  // namespace

void LeaveComment() {
  CommentEditor editor;
  editor.Run();
}
