// The door's exit: the farewell, the drop file written back, the hang-up and
// the exit code.
#include "exitdoor.h"

#include <cstdlib>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "commandline.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "dospath.h"
#include "errors.h"
#include "getsys.h"
#include "runerror.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"
#include "trap.h"
#include "callerwatch.h"

namespace {

void (*writerForTest)(DropFileKind) = nullptr;

constexpr const char* LocalLastWords = "Returning you to DOS\r\n";
// The longest the exit waits for the caller's side to take the last bytes.
constexpr int FarewellDrainMs = 2000;

void ShowLocal(std::string_view bytes) {
  LocalScreen().Write(bytes);
  TheConsole().Present(LocalScreen());
}

// Blanks that centre `plain`, cut to 78 characters, on an 80-column line; a
// half goes to the even neighbour (a 27-character text gets 26, not 27).
int CentringPad(std::string plain) {
  if (plain.size() > 78) plain.resize(78);
  const int room = 80 - static_cast<int>(plain.size());
  int pad = room / 2;
  if (room % 2 != 0 && pad % 2 != 0) ++pad;
  return pad;
}

// An ANSI caller gets the line centred by Display; any other caller gets it
// padded with blanks, the pad worked out on `plain`.
void FarewellLine(const std::string& text, const std::string& plain, int fg, int newline) {
  if (CallerInfo.AnsiEnabled == -1) {
    Display(text, fg, 0, 0, 0, 0, 0, newline, 1, 0, 1);
  } else {
    Display(std::string(CentringPad(plain), ' ') + text, fg, 0, 0, 0, 0, 0, newline, 0, 0, 1);
  }
}

void Farewell() {
  const std::string& name = DoorState.ProgramName;
  const std::string bbs = TrimBlanks(CallerInfo.BbsName);
  NewLines(1);
  FarewellLine("Thank you for using ^" + name + "^", "Thank YOU FOR USING " + name, 14, 1);
  NewLines(1);
  FarewellLine("Please wait while |" + bbs + "| reloads.", "PLEASE WAIT WHILE " + bbs + " RELOADS.",
               11, 0);
  Display(" ", 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
}

void NoSystemFileBanner() {
  DrawErrorBanner();
  ShowLocal("Error writing System File!!\r\n");
  DelaySeconds(4);
}

void WriteBack() {
  const DropFileKind kind = CallerInfo.Kind;
  if (IsReadOnlyKind(kind)) return;
  if (!HasWriter(kind)) {
    // An exit before any reader ran: the sysop must learn that the BBS gets
    // nothing back.
    NoSystemFileBanner();
    return;
  }
  // The BBS reads line 16 of USERINFO.DAT to learn that the door hung up.
  if (kind == DropFileKind::UserinfoDat && DoorState.HangUpRequested == 1) {
    CallerInfo.UserinfoHangUp = "Y";
  }
  if (writerForTest) {
    writerForTest(kind);
  } else {
    RunWriter(kind);
  }
}

// A host that keeps the call after its door ends (it ignores the exit code)
// hangs up when the door leaves "hangup.now" in the node folder it names in
// SBBSNODE. Made before the slow modem steps, so a host that ends the door
// early still finds it. A folder the door cannot write to leaves the designed
// hang-up alone.
void AskHostToHangUp() {
  const char* node = std::getenv("SBBSNODE");
  if (node && *node) TouchHostFile(node, "hangup.now");
}

void HangUp() {
  const DropFileKind kind = CallerInfo.Kind;
  // The two BBSes that read CALLINFO.BBS and USERINFO.DAT take error level 1
  // as "caller logged off"; the others look for 62.
  SetExitCode(kind == DropFileKind::CallinfoBbs || kind == DropFileKind::UserinfoDat ? 1 : 62);
  AskHostToHangUp();
  NewLines(1);
  Display("Minutes Used:" + SignedNumber(CallerInfo.TimeUsed), 11, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  NewLines(1);
  Display("Thanks for calling, " + CallerCallName() + "!", 10, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  TheConsole().Present(LocalScreen());
  if (CallerInfo.LocalMode != 0) return;
  // The line is dropped on purpose now: that is no carrier loss to handle.
  DisarmCarrierWatch();
  SerialLink& link = TheLink();
  DelaySeconds(2);
  link.SetDtr(0);
  DelaySeconds(2);
  link.SetDtr(1);
  DelaySeconds(2);
  // Only a modem understands it; a socket or a pseudo-terminal would show it
  // on the caller's screen, and there the hang-up is the end of the connection.
  if (link.ModemLine()) link.Send("ATH1\r\n");
  DelaySeconds(2);
}

}  // namespace

void SetDropWriterForTest(void (*writer)(DropFileKind)) { writerForTest = writer; }

void WriteDropFileNow() {
  if (LocalCommandLine()) return;
  const DropFileKind kind = CallerInfo.Kind;
  if (IsReadOnlyKind(kind) || !HasWriter(kind)) return;
  WriteBack();
}

void ExitDoor(std::string_view style) {
  RunTrapped([style] {
    CloseConfigFile();
    if (LocalCommandLine()) {
      // A sysop's test run: there is no BBS to hand anything back to.
      ShowLocal(std::string("\r\n") + LocalLastWords);
    } else {
      const std::string upper = UpperCase(style);
      if (upper == "Y") Farewell();
      if (upper == "G") DoorState.HangUpRequested = 1;
      WriteBack();
    }
    if (DoorState.HangUpRequested == 1) HangUp();
    if (CallerInfo.LocalMode == 0) {
      // Some hosts stop relaying the moment the door ends (WWIV): the
      // farewell must have left the door's side of the line by then.
      TheLink().DrainOutput(FarewellDrainMs);
      TheLink().Close();
    }
    TheConsole().Present(LocalScreen());
    // The sysop's terminal goes back to its own screen when the door ends;
    // the last words of a local run must still stand there to be read.
    if (LocalCommandLine()) TheConsole().LeaveWith(LocalLastWords);
  });
  EndProcess(0);
}

void SetExitCode(int n) { ForceExitStatus(n); }
