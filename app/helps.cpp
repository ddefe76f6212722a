// The door's fixed help texts: the introduction, the three menu help pages
// and the queue editor's command bar.
#include "helps.h"

#include <string>
#include <string_view>

#include "callerrecord.h"
#include "fieldtext.h"
#include "display.h"
#include "prompts.h"

namespace {

// Text views a string literal, so a table owns no memory and stays valid for the whole run. A row
// with no entry in a table stays blank on the screen.
struct HelpLine {
  int Row;
  std::string_view Text;
};

// The wording, spelling and double blanks are the door's own and stay as they are.
constexpr HelpLine IntroLines[] = {
    {2, " Vantrel is an online utility to  allow the sysop of this BBS to"},
    {3, " send you a file queue that he/she feels necessary that you must have. This"},
    {4, " file queue may contain Rules, Regulations, or even  Registration forms for"},
    {5, " the system you are on. Once this file has been downloaded by you, you will"},
    {6, " be upgraded in access to a user profile as set forth by the sysop."},
    {8, " Vantrel! also gives you the option of adding  additional files to the file"},
    {9, " queue from a list of files that also may be important to your stay on this"},
    {10, " BBS.  These optional files  are available to  you from option [A] from the"},
    {11, " Main Menu of Vantrel.  File descriptions of these files can be found under"},
    {12, " option [B]  from the Main  Menu.  These files  are free and  non-chargable"},
    {13, " against any upload/download ratios set forth by the sysop."},
    {15, " If you are new to the BBS World and do not understand the  concept of what"},
    {16, " a download is, consult  the manual of  the communications  package you are"},
    {17, " using or leave a comment [E] to the sysop from the Main Menu of Vantrel to"},
    {18, " explain the problems you are having."},
    {20, " Thank you for using the  Vantrel door and enjoy  your stay here"},
};

// The item letters here and on the next two pages are plain text, not taken from the menu's own
// table. A change to the menu's order or to its key handling must be repeated in these pages by
// hand.
constexpr HelpLine HelpPage1[] = {
    {2, " [A] Edit File Queue"},
    {3, " This option allows you to edit your file queue.  You may add or remove any"},
    {4, " addition optional files made available by the sysop."},
    {6, " [B] File Information"},
    {7, " This is where you will find the file descriptions of any optional files"},
    {8, " made available by the sysop.  I would suggest adding any archive file made"},
    {9, " available because you may need it to uncompress any files found on systm."},
};

constexpr HelpLine HelpPage2[] = {
    {2, " [C] Choose Download Protocol"},
    {3, " This function will give you the option to choose which ever file transfer"},
    {4, " protocol you communications package has to offer.  I would suggest using"},
    {5, " the Zmodem protocol if your comm program offers it.  It is the fastest."},
    {7, " [D] Download File Queue"},
    {8, " When you are ready to transfer your file queue, this function carries out"},
    {9, " the transfer operation.  You will need to know how to start a transfer"},
    {10, " on your end if you are not using the Zmodem protocol with 'AutoStart'."},
};

// Shown whatever the settings say: items E and G are described even when the sysop has switched
// them off.
constexpr HelpLine HelpPage3[] = {
    {2, " [E] Leave a Comment to Sysop"},
    {3, " If you have problems or have a question, leave a short message to sysop"},
    {4, " here.  Messages should not exceed 23 lines."},
    {6, " [F] Log Off Now!"},
    {7, " To log off the system and return to your comm package, do it here!"},
    {9, " [G] Return to BBS!"},
    {10, " To return to the BBS, use this option."},
};

// Each line is padded to this width so it covers whatever stood on its row.
constexpr size_t LineWidth = 75;
// With the padded width of 75, a line fills columns 3 to 77.
constexpr int TextCol = 3;

void ShowLine(std::string_view text, int fg, int row) {
  std::string padded(text);
  // The size test also guards the unsigned subtraction, which would wrap to a huge count for a
  // longer text; such a text is passed on uncut. The 29 characters of the "[C] Choose Download
  // Protocol" heading get 46 blanks.
  if (padded.size() < LineWidth) padded.append(LineWidth - padded.size(), ' ');
  Display(padded, fg, 0, 0, 0, row, TextCol, 0, 0, 0, 0);
}

// N is deduced from the table, so lines can be added or removed without keeping a count.
template <size_t N>
void ShowPage(const HelpLine (&lines)[N], int fg) {
  // Padding covers only the rows a table names. Without this clearing, row 6 of the first help
  // page would still show on the second, which has nothing there.
  ClearScreen(0);
  for (const HelpLine& line : lines) ShowLine(line.Text, fg, line.Row);
}

}  // namespace

void ShowIntroScreen() {
  ShowPage(IntroLines, 7);
  // Finishes the sentence begun on row 20. The name is known only at run time, so it cannot stand
  // in the constant table.
  Display(" at " + TrimBlanks(CallerInfo.BbsName), 7, 0, 0, 0, 21, TextCol, 0, 0, 0, 0);
  PressEnter();
}

// Each page waits for Enter because the next one clears the screen first.
void ShowMenuHelp() {
  ShowPage(HelpPage1, 15);
  PressEnter();
  ShowPage(HelpPage2, 15);
  PressEnter();
  ShowPage(HelpPage3, 15);
  PressEnter();
}

// Draws over the current screen without clearing it. The text must go first, as its blanks would
// wipe out brackets already drawn.
void ShowQueueCommandBar() {
  constexpr int Row = 18;
  Display("A  Add File    C  Clear List    R  Remove File    Q  Quit ", 11, 0, 0, 0, Row, 12, 0,
          0, 0, 0);
  // The brackets go round the command letters at columns 12, 27, 44 and 62.
  for (int col : {11, 26, 43, 61}) Display("[", 9, 0, 0, 0, Row, col, 0, 0, 0, 0);
  // Two blanks follow each letter: the bracket takes the first, at column 13 for A, and the second
  // keeps it apart from the word at column 15.
  for (int col : {13, 28, 45, 63}) Display("]", 9, 0, 0, 0, Row, col, 0, 0, 0, 0);
}
