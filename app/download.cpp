// The protocol choice (menu item C) and the download (menu item D): the
// transfer list, the script that runs the external protocol driver, and the
// screens around the transfer.
#include "download.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boxit.h"
#include "callerrecord.h"
#include "fieldtext.h"
#include "config.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "dospath.h"
#include "writeback.h"
#include "errors.h"
#include "input.h"
#include "lines.h"
#include "owndriver.h"
#include "process.h"
#include "program.h"
#include "prompts.h"
#include "queue.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"
#include "exitdoor.h"
#include "transferfiles.h"

std::string CurrentProtocol = "ZMODEM";

namespace {

// The visit's own transfer files, in its folder of the door folder.
constexpr std::string_view TransferList = "tmp.lst";
constexpr std::string_view TransferScript = "upload.bat";
constexpr std::string_view FailureMarker = "flag";

constexpr int FrameFg = 8, Grey = 7, EdgeFg = 15;
// After a transfer the line must be quiet this long before the next prompt,
// waited for at most the limit.
constexpr int QuietAfterTransferMs = 500;
constexpr int QuietLimitMs = 5000;
constexpr int KeyTimeout = 180;

// What tells the three script variants apart.
struct ProtocolScript {
  std::string_view Protocol;   // CurrentProtocol
  std::string_view FirstLine;  // line 1 of the script
  std::string_view Command;    // the driver's command and options, up to the list
};

// The Xmodem script's first line has no REM: the interpreter takes it for a
// program, finds none and says so on the local screen only; the driver's line
// after it sets the error level afresh, so the result is the driver's alone.
constexpr ProtocolScript Scripts[] = {
    {"ZMODEM", "rem zmodem transfer", " sz -r @"},
    {"YMODEM", "rem ymodem transfer", " sb -k @"},
    {"XMODEM", " xmodem transfer", " sx @"},
};

const ProtocolScript& ScriptFor(std::string_view protocol) {
  const std::string wanted = UpperCase(TrimBoth(protocol));
  for (const ProtocolScript& s : Scripts) {
    if (s.Protocol == wanted) return s;
  }
  return Scripts[0];  // the default protocol
}

void Show(std::string_view text, int fg, int bg, int row, int col) {
  Display(text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

void LeaveWhenCarrierLost() {
  if (DoorState.CarrierDropped == 1) ExitDoor("N");
}

void NothingToDownload() {
  Show(" Nothing in the file queue to download.....!         ", 15, 0, 22, 15);
  PressEnter();
}

// Sets an environment variable for the programs the transfer script runs,
// and puts back what the door found (or its absence) afterwards.
class ScriptVariable {
 public:
  ScriptVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~ScriptVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScriptVariable(const ScriptVariable&) = delete;
  ScriptVariable& operator=(const ScriptVariable&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Runs the script with the caller's connection as the driver's standard input
// and output (on a local visit the door's own). While the driver owns the line
// nothing of the interpreter's may reach the caller: its echo and messages go
// to the local screen alone, and what the programs say on standard error goes
// to the sysop (the screen, the error log, the door's standard error).
void RunTransferScript() {
  const bool remote = CallerInfo.LocalMode == 0;
  ErrorOutput programErrors;
  ProgramIo io;
  io.Err = programErrors.Fd();
  if (remote) {
    io.In = TheLink().ConnectionFd(false);
    io.Out = TheLink().ConnectionFd(true);
    // A telnet socket needs its framing around the driver's bytes too.
    io.Relay = TheLink().ProgramRelayFor();
  }
  SysopConsole& console = TheConsole();
  {
    // On a local visit the driver talks over the sysop's own terminal, which
    // the console gives up for that long.
    struct Handover {
      SysopConsole& console;
      bool active;
      ~Handover() {
        if (active) console.Resume();
      }
    } handover{console, !remote};
    if (handover.active) console.Suspend();
    const std::function<void(std::string_view)> localOut = [remote, &console](std::string_view text) {
      WriteLocal(text);
      if (remote) console.Present(LocalScreen());
    };
    // A sysop who put no driver on PATH gets the door's own for a caller on
    // the line. A local visit has no receiver at the other end: there the
    // driver is only what the sysop installed.
    std::optional<OwnDriverOnPath> ownDriver;
    if (remote) ownDriver.emplace(DoorConfig.TransferDriver);
    // The driver escapes Zmodem's control characters only where the line
    // needs it: on a line that carries every byte they cost a fifth more bytes
    // for nothing.
    const ScriptVariable escape("VANTREL_ESCAPE",
                                ChooseEscaping(remote && TheLink().CarriesEveryByte()).Escape ? "Y" : "N");
    RunBatchFile(VisitFile(TransferScript), SystemRunner(), io, localOut);
    std::vector<std::string> said = programErrors.TakeLines();
    for (std::string& line : said) {
      localOut(PrintableText(line) + "\r\n");
      line = std::string(TransferScript) + ": " + line;
    }
    NoteForSysop(said);
  }
  console.Present(LocalScreen());
  // The door did not hear from the caller while the transfer ran; that is no
  // idleness.
  NoteActivity();
}

// The carrier is looked at once the script is back: a caller who hung up
// during the transfer ends the visit whatever the driver reported.
void CheckCarrierAfterTransfer() {
  TakeCarrierEvent();
  if (CallerInfo.LocalMode == 0 && TheLink().CarrierLost() != 0) HandleCarrierLoss();
  LeaveWhenCarrierLost();
}

void ShowFailure() {
  // Protocol debris must not be read as keys.
  FlushInput(0);
  DeleteDosFile(VisitFile(FailureMarker));
  ClearScreen(0);
  Show(" Your download has failed.  Please try again later!  ", 15, 0, 10, 10);
  Show(" If you do not understand what downloading is or you ", 15, 0, 12, 10);
  Show(" do NOT know how to start a download, leave a comment", 15, 0, 13, 10);
  Show(" to the SYSOP explaining your problem and we will get", 15, 0, 14, 10);
  Show(" back to you as soon as possible.                    ", 15, 0, 15, 10);
  PressEnter();
}

}  // namespace

EscapeChoice ChooseEscaping(bool lineCarriesEveryByte) {
  if (DoorConfig.EscapeSetting == 1) return {true, "the configuration says ESCAPE=Y"};
  if (DoorConfig.EscapeSetting == 0) return {false, "the configuration says ESCAPE=N"};
  if (lineCarriesEveryByte) return {false, "the caller's line carries every byte"};
  // Synchronet passes a door's bytes as they are unless its character-set
  // translation is on, and then no escaping saves a transfer anyway.
  const char* node = std::getenv("SBBSNODE");
  if (node != nullptr && *node != '\0') {
    return {false, "SBBSNODE is set: Synchronet passes a door's bytes as they are"};
  }
  // A host the door does not know may stand between it and the caller and
  // rewrite control bytes (ENiGMA's bridge turns each LF into CR LF).
  return {true, "a pseudo-terminal, pipe or socket of an unknown host may rewrite control bytes"};
}

void ChooseProtocol() {
  BoxIt(14, 5, 20, 36, 2, FrameFg, Grey, 0, Grey, 32, 0, "", 4, Grey);
  Lines(15, 36, 5, "V", 0, 2, 0, 0, EdgeFg, Grey);
  Lines(20, 6, 30, "H", 0, 2, 0, 0, EdgeFg, Grey);
  Show("\xBB", EdgeFg, Grey, 14, 36);
  Show("\xBC", EdgeFg, Grey, 20, 36);
  Show("Choose Download Protocol", 0, Grey, 15, 7);
  // The bracketed letter is the first letter of the protocol's name.
  constexpr std::string_view Rest[] = {"modem-CRC ", "modem-g   ", "modem     "};
  for (int n = 0; n < 3; ++n) {
    Show("[ ]", 8, Grey, 16 + n, 7);
    Show(std::string(1, static_cast<char>('X' + n)), 5, Grey, 16 + n, 8);
  }
  for (int n = 0; n < 3; ++n) Show(Rest[n], 1, Grey, 16 + n, 10);

  GetInput(1, KeyTimeout, 11, Grey, 1, " Choose One ", 11, Grey, 19, 7, 0);
  LeaveWhenCarrierLost();
  const std::string key = UpperCase(Terminal.InputText);
  if (key == "X") CurrentProtocol = "XMODEM";
  if (key == "Y") CurrentProtocol = "YMODEM";
  if (key == "Z") CurrentProtocol = "ZMODEM";

  for (int row = 14; row <= 20; ++row) ClrMol(row, 5, 32, 0);
}

void RunDownload() {
  if (QueueCount <= 0) {
    NothingToDownload();
    return;
  }
  PrepareTransferList();
  ClearScreen(0);
  Show(" Please start your " + CurrentProtocol + " download NOW! ", 15, 0, 5, 2);
  WriteTransferScript();
  LeaveWhenCarrierLost();
  if (!FileHasData(VisitFile(TransferScript))) {
    NothingToDownload();
    return;
  }
  RunTransferScript();
  DeleteDosFile(VisitFile(TransferScript));
  CheckCarrierAfterTransfer();
  SettleCallerInput(QuietAfterTransferMs, QuietLimitMs);
  // The script leaves a copy of the title screen as the marker when the driver
  // fails; no marker (or an empty one) is a success.
  if (!FileHasData(VisitFile(FailureMarker))) FinishDownload();
  ShowFailure();
}

void PrepareTransferList() {
  Show(" Please wait....! ", 15, 0, 23, 5);
  const std::string directory = TrimBoth(DoorConfig.FileDirectory);
  for (int k = 1; k <= QueueCount && k < static_cast<int>(FileQueue.size()); ++k) {
    if (TrimBoth(FileQueue[k]).empty()) continue;
    // A file the sysop has not put in place (or left empty) is not offered;
    // that is the sysop's to mend, not the caller's to hear about.
    if (!FileHasData(directory + FileQueue[k])) {
      const std::string problem = DosFileProblem(directory + FileQueue[k]);
      NoteForSysop({"queued file " + TrimBoth(FileQueue[k]) + " cannot be sent: " +
                    (problem.empty() ? directory + FileQueue[k] + " is empty" : problem)});
      FileQueue[k].clear();
    }
  }
  CompactQueue();
  // Dropping files can leave gaps that compacting does not close; the count
  // must cover the queued files and nothing beyond them.
  NormalizeQueue();

  std::vector<std::string> lines;
  for (int k = 1; k <= QueueCount && k < static_cast<int>(FileQueue.size()); ++k) {
    if (!TrimBoth(FileQueue[k]).empty()) lines.push_back(DoorConfig.FileDirectory + FileQueue[k]);
  }
  ReplaceFile(VisitFile(TransferList), JoinCrLf(lines));
}

std::string TransferCommandLine() {
  std::string line = " " + DoorConfig.TransferDriver;
  if (DoorConfig.UsePortx == 1) {
    line += " portx " + DoorConfig.PortxBase + "," + DoorConfig.PortxIrq;
  } else {
    line += " port " + std::to_string(CallerInfo.ComPort);
  }
  line += ScriptFor(CurrentProtocol).Command;
  // The list this visit wrote, on the current drive below the door folder.
  line += std::string(1, Program.TransferListDrive) + ":" + VisitFolderName() + "\\TMP.LST";
  return line;
}

void WriteTransferScript() {
  const ProtocolScript& script = ScriptFor(CurrentProtocol);
  const std::string flag = VisitFile(FailureMarker);
  const std::vector<std::string> lines = {
      std::string(script.FirstLine),
      " if exist " + flag + " del " + flag,
      "",
      TransferCommandLine(),
      " if errorlevel 1 goto error1",
      " goto end",
      " :error1",
      " copy welcome.ans " + flag,
      " :end",
  };
  ReplaceFile(VisitFile(TransferScript), JoinCrLf(lines));
}
