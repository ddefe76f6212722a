// Door start-up: the command line, the configuration header, the drop file, the
// serial link and the terminal probe.
#include "startup.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "callerrecord.h"
#include "fieldtext.h"
#include "droplines.h"
#include "clock.h"
#include "commandline.h"
#include "configfile.h"
#include "callerwatch.h"
#include "consoleguard.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "dosversion.h"
#include "dospath.h"
#include "textfile.h"
#include "errors.h"
#include "exitdoor.h"
#include "getsys.h"
#include "input.h"
#include "runerror.h"
#include "screenmodel.h"
#include "screenutil.h"
#include "seriallink.h"
#include "status.h"
#include "sysop.h"
#include "trap.h"

namespace {

constexpr int DeviceUnavailable = 68;

std::vector<std::string> commandWords;

// Start-up messages go to the local screen alone: the link is not open yet and
// the local display switch has not been read.
void ShowLocal(std::string_view bytes) {
  LocalScreen().Write(bytes);
  TheConsole().Present(LocalScreen());
}

void Bell() { ShowLocal("\a"); }

void ClearLocal() {
  LocalScreen().Clear(0x07);
  TheConsole().Present(LocalScreen());
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The four variables that name a BBS's node and drive: an unset one stands
// for nothing, and only its first occurrence is replaced.
constexpr std::string_view NodeVariables[] = {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"};

bool IsNameChar(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// Length of the variable name that starts at `at` and is closed by "%", or 0.
std::size_t NameLength(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && IsNameChar(line[end], end == at)) ++end;
  return end > at && end < line.size() && line[end] == '%' ? end - at : 0;
}

[[noreturn]] void UnsetVariableError(const std::string& name);

// Replaces every %NAME% of the upper-cased line 1 by the variable's value, in
// one pass from the left: an inserted value is never searched again, so a
// value holding "%" cannot pull in another variable. `written` is the line as
// the sysop wrote it, for a variable whose name is not in capitals.
std::string SubstituteVariables(const std::string& line, const std::string& written) {
  std::string out;
  bool replaced[std::size(NodeVariables)] = {};
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t length = line[at] == '%' ? NameLength(line, at + 1) : 0;
    if (length == 0) {
      out += line[at++];
      continue;
    }
    const std::string name = line.substr(at + 1, length);
    const std::size_t token = length + 2;
    const auto* node = std::find(std::begin(NodeVariables), std::end(NodeVariables), name);
    if (node != std::end(NodeVariables)) {
      bool& done = replaced[node - std::begin(NodeVariables)];
      out += done ? line.substr(at, token) : EnvText(name.c_str());
      done = true;
    } else {
      const char* value = std::getenv(name.c_str());
      if (!value) value = std::getenv(written.substr(at + 1, length).c_str());
      if (!value) UnsetVariableError(name);
      out += value;
    }
    at += token;
  }
  return out;
}

void CheckDosVersion() {
  int major = 0, minor = 0;
  DosVersion(major, minor);
  if (major >= 3) return;
  Bell();
  ClearLocal();
  ShowLocal("\r\nThis program requires the use of DOS 3.x and above!!\r\n");
  Bell();
  DelaySeconds(3);
  ExitDoor("N");
}

// The switches after the configuration path, taken from the words once.
void ApplyCommandSwitches(const CommandSwitches& switches) {
  // The path as given: a host path keeps its spelling and its blanks.
  DoorState.CommandLine = switches.ConfigPath;
  DoorState.IrqNumber =
      switches.IrqFromEnvironment ? NumericValue16(EnvText("IRQ")) : switches.Irq;
  DoorState.UseFossil = switches.Fossil ? 1 : 0;
  // The caller's character set, when the sysop knows it better than the
  // terminal can tell.
  DoorState.CallerCharset = switches.Charset;
  DoorState.LineSpeech = switches.Speech;
  DoorState.HostSocket = switches.Connect;
}

void ApplyLocalDefaults() {
  CallerRecord& c = CallerInfo;
  c.UserName = "SysOp";
  c.FirstName = "SysOp";
  c.TimeLimit = 999;
  c.TimesOn = 1;
  c.BbsName = "Local";
  c.ComPort = 1;
  c.LocalMode = 1;
  c.Node = 1;
  c.LocalDisplay = -1;
  LogonAtClock();
  std::string date = DateText();  // mm-dd-yyyy
  c.LastDateOn = date.substr(0, 2) + date.substr(3, 2) + date.substr(8, 2);
  c.ConnectSpeed = "LOCAL";
  c.PortSpeed = "LOCAL";
  c.AnsiEnabled = -1;
  c.ColorEnabled = -1;
}

void NoConfigurationBanner() {
  Bell();
  ClearLocal();
  BigText("ERROR!", "#", 8, 20, MakeAttr(31, 4));
  LocalScreen().SetCursor(20, 20);
  ShowLocal("No Configuration file has been specified!\r\n");
  DelaySeconds(3);
  EndProcess(0);
}

void ConfigurationErrorMessage() {
  Bell();
  ShowLocal(
      "\r\n"
      "Configuration error!  You must specify the path to one of the following:\r\n"
      "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,\r\n"
      "DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, GTUSER.BBS or TRIBBS.SYS\r\n");
  DelaySeconds(3);
  EndProcess(0);
}

void UnsetVariableError(const std::string& name) {
  throw ConfigurationProblem{"Line 1: environment variable " + name + " is not set."};
}

// Opens the configuration file and takes its four header lines into the
// caller record; the file stays open after them.
ConfigReader& ReadConfigHeader() {
  SetConfigFile(std::make_unique<ConfigReader>(DoorState.CommandLine));
  ConfigReader& config = *ConfigFile();
  CallerRecord& c = CallerInfo;
  const std::string written = TrimBlanks(config.ReadWholeLine());
  c.DropFilePath = SubstituteVariables(UpperCase(written), written);
  c.BbsName = config.ForScreens(TrimBlanks(config.ReadWholeLine()));
  c.SysopFirstName = config.ForScreens(TrimBlanks(config.ReadWholeLine()));
  c.SysopLastName = config.ForScreens(TrimBlanks(config.ReadWholeLine()));
  c.SysopName = c.SysopFirstName + " " + c.SysopLastName;
  return config;
}

// GTUSER.BBS carries no port or node: the configuration gives them on lines
// 5 and 6, each only when the file goes on that far.
void ReadGtuserLines(ConfigReader& config, bool apply) {
  CallerRecord& c = CallerInfo;
  if (!config.AtEnd()) {
    std::int16_t port = NumericValue16(config.ReadWholeLine());
    if (apply) c.ComPort = port;
  }
  if (!config.AtEnd()) {
    std::int16_t node = NumericValue16(config.ReadWholeLine());
    if (apply) c.Node = node;
  }
  if (c.ComPort < 1) c.ComPort = 1;
  if (c.Node < 1) c.Node = 1;
}

void ReadDropFile() {
  const DropFileKind kind = ReadConfigurationHeader(DoorState.CommandLine);
  if (kind == DropFileKind::None) ConfigurationErrorMessage();
  RunReader(kind);
}

// A local run reads no drop file, but a configuration file named on the
// command line still gives the BBS and sysop names (the sysop trying the door
// sees the BBS's own name), and stays open so that the application can read
// its own settings from it.
void ReadLocalConfigHeader() {
  std::string path = TrimBlanks(DoorState.CommandLine);
  if (path.empty() || FileExists(path) != -1) return;
  DoorState.CommandLine = path;
  ConfigReader& config = ReadConfigHeader();
  if (SelectDropFileKind(CallerInfo.DropFilePath) == DropFileKind::GtuserBbs) {
    ReadGtuserLines(config, false);
  }
}

// A serial port that cannot be opened leaves no caller to talk to: the sysop
// learns which device and why, and the BBS's drop file stays as it is.
constexpr const char* FdHint =
    " (without /FD the caller is on this serial port; /FD is for a connection on standard input "
    "and output)";

[[noreturn]] void SerialPortUnavailable() {
  std::string why = TheLink().OpenFailure();
  if (why.empty()) why = SerialDevicePath(CallerInfo.ComPort) + ": cannot be opened";
  // A sysop trying the door from a shell most often meant a connection on
  // standard input and output, which only /FD makes the door take.
  FatalError(DeviceUnavailable, 0,
             "serial port COM" + std::to_string(CallerInfo.ComPort) + ", " + why + FdHint);
}

// The line chosen at start-up when it is not the port and driver: a
// descriptor the BBS handed over, or the socket the door connected to.
int lineFd = -1;
SerialLink::Handover lineKind = SerialLink::Handover::None;
// How long the host's listening socket gets to answer.
constexpr int HostSocketWaitMs = 5000;

// A visit was asked for but there is no caller's line: the sysop reads why
// on the screen, in the error log and on standard error, at once (a host
// waits for the door), and no drop file is touched.
[[noreturn]] void NoCallersLine(const std::string& why) {
  FatalError(DeviceUnavailable, 0, why, 0);
}

// Synchronet hands every socket door the far end of a loopback pair of its
// own, with telnet already taken out and 255 doubled on the way to the
// caller; it is the host that sets SBBSNODE for every door it runs.
SerialLink::Handover SocketKind(bool connected) {
  switch (DoorState.LineSpeech) {
    case SocketSpeech::Raw: return SerialLink::Handover::Raw;
    case SocketSpeech::Telnet: return SerialLink::Handover::Telnet;
    case SocketSpeech::Host: break;
  }
  // A listening socket belongs to a host that speaks telnet to the caller
  // itself (WWIV relays it through its own telnet layer).
  if (connected || !EnvText("SBBSNODE").empty()) return SerialLink::Handover::Raw;
  return SerialLink::Handover::Telnet;
}

void MakeVisitRemote(const std::string& speed) {
  CallerRecord& c = CallerInfo;
  c.ComPort = 1;
  c.LocalMode = 0;
  if (c.ConnectSpeed == "LOCAL") c.ConnectSpeed = speed;
  if (c.PortSpeed == "LOCAL") c.PortSpeed = speed;
}

// DOOR32.SYS names the caller's line by line 1 and line 2, but hosts write
// them loosely: WWIV says 0 ("local") for every caller on Linux and puts the
// caller's socket on line 2; ENiGMA½ says 2 ("telnet") and -1, the caller
// being on standard input and output. A live socket on line 2 is the line
// whatever line 1 says; else /FD makes standard input and output the line;
// else line 1 decides, and a remote type without a line is refused.
void ChooseDoor32Line() {
  CallerRecord& c = CallerInfo;
  const InheritedLine found = ProbeInheritedLine(c.Door32Handle);
  if (found == InheritedLine::Socket) {
    lineFd = c.Door32Handle;
    lineKind = SocketKind(false);
    MakeVisitRemote(c.Door32Speed);
    return;
  }
  if (c.Door32CommType == 1 && found == InheritedLine::Terminal) {
    lineFd = c.Door32Handle;
    lineKind = SerialLink::Handover::Serial;
    MakeVisitRemote(c.Door32Speed);
    return;
  }
  if (DoorState.UseFossil == 1) {
    MakeVisitRemote(c.Door32Speed);
    return;
  }
  if (c.Door32CommType == 1 || c.Door32CommType == 2) {
    NoCallersLine("DOOR32.SYS line 2 is " + c.Door32HandleText + " and no /FD: no caller's line");
  }
}

// The caller's line for the visit, before the status line shows its speed.
void ChooseCallersLine() {
  lineFd = -1;
  lineKind = SerialLink::Handover::None;
  CallerRecord& c = CallerInfo;
  if (!DoorState.HostSocket.empty()) {
    std::string why;
    lineFd = ConnectHostSocket(DoorState.HostSocket, HostSocketWaitMs, why);
    if (lineFd < 0) {
      NoCallersLine("/CONNECT: cannot connect to " +
                    (IsHostPort(DoorState.HostSocket) ? "port " + DoorState.HostSocket + " on 127.0.0.1"
                          : "socket " + DoorState.HostSocket) +
                    ": " + why + ": no caller's line");
    }
    lineKind = SocketKind(true);
    MakeVisitRemote(c.Kind == DropFileKind::Door32Sys ? c.Door32Speed : "38400");
    return;
  }
  if (c.Kind == DropFileKind::Door32Sys) ChooseDoor32Line();
}

// True when the link uses a line chosen at start-up instead of its port.
bool TellLinkOfHandedOverLine() {
  TheLink().UseHandedOverLine(lineFd, lineKind);
  return lineKind != SerialLink::Handover::None;
}

}  // namespace

// Opens the link on the caller's port as start-up does: through the FOSSIL
// driver with its status check, else the UART with the interrupt line. The
// port reset opens it again the same way.
void OpenSerialLink() {
  CallerRecord& c = CallerInfo;
  // A line the BBS handed over by descriptor must be there, as a FOSSIL must.
  const bool handedOver = TellLinkOfHandedOverLine();
  const int driver = handedOver ? 1 : DoorState.UseFossil;
  int inOut = driver == 1 ? DoorState.FossilStatus : DoorState.IrqNumber;
  const std::string refused = KeepConsoleOffTheLine(TheLink().LineDevices(c.ComPort, driver));
  TheLink().Open(c.ComPort, inOut, 0, 0, 0, 3, driver);
  if (!refused.empty()) NoteForSysop({refused});
  if (driver != 1) return;
  DoorState.FossilStatus = static_cast<std::int16_t>(inOut);
  if (DoorState.FossilStatus != FossilSignature) {
    // The line a socket switch or a DOOR32.SYS names is the only one there
    // is: no point in the driver's notice and its wait.
    if (handedOver) NoCallersLine("the line the BBS handed over cannot be used: no caller's line");
    if (c.Kind == DropFileKind::Door32Sys) {
      NoCallersLine("DOOR32.SYS line 2 is " + c.Door32HandleText +
                    " and /FD finds no connection on standard input and output: no caller's line");
    }
    ClearScreen(0);
    Display("Fossil driver not initialized!", 12, 0, 1, 0, 10, 0, 1, 1, 0, 0);
    TheConsole().Present(LocalScreen());
    DelaySeconds(5);
    ExitDoor("Y");
  }
}

void ShowConfigurationError(std::string_view problem) {
  Bell();
  ShowLocal("\r\nConfiguration error!  " + std::string(problem) + "\r\n");
  // A door without a console of its own still reaches the host's log.
  WriteStandardErrorLine("vantrel: configuration error: " + PrintableText(problem));
  DelaySeconds(3);
  EndProcess(0);
}

void SetCommandLineTail(std::string tail) { commandWords = SplitCommandTail(tail); }

void SetCommandLineWords(std::vector<std::string> words) { commandWords = std::move(words); }

namespace {

void StartDoorSteps() {
  // The exit after a failed version check already asks whether the run is
  // local, so the switches are known from the start.
  const CommandSwitches switches = ParseCommandWords(commandWords);
  DoorState.LocalSwitch = switches.Local ? 1 : 0;
  CheckDosVersion();

  DoorState.SysopTimeAdjust = 0;
  DoorState.FossilStatus = 0;
  DoorState.ChatActive = 0;
  DoorState.NoFinalNewline = 0;
  DoorState.HangUpRequested = 0;
  std::string clock = ClockText();
  DoorState.DoorStartMinute =
      static_cast<std::int16_t>(NumericValue16(clock.substr(0, 2)) * 60 +
                                NumericValue16(clock.substr(3, 2)));
  DoorState.LastKeyTime = SecondsSinceMidnight();
  DoorState.CarrierDropped = 0;
  Terminal.CursorRow = 1;
  Terminal.CursorCol = 1;

  ApplyCommandSwitches(switches);

  CallerRecord& c = CallerInfo;
  if (LocalCommandLine()) {
    ApplyLocalDefaults();
    ReadLocalConfigHeader();
  } else {
    DoorState.CommandLine = TrimBlanks(DoorState.CommandLine);
    if (DoorState.CommandLine.empty()) NoConfigurationBanner();
    ReadDropFile();
    ChooseCallersLine();
  }

  if (c.FirstName.empty()) {
    std::size_t blank = c.UserName.find(' ');
    if (blank != std::string::npos) c.FirstName = c.UserName.substr(0, blank);
  }
  c.LocalMode = c.ConnectSpeed == "LOCAL" ? 1 : 0;

  DrawStatusLine();
  Terminal.CursorRow = static_cast<std::int16_t>(LocalScreen().CursorRow());
  Terminal.CursorCol = static_cast<std::int16_t>(LocalScreen().CursorCol());

  if (c.LocalMode != 1) {
    OpenSerialLink();
    if (DoorState.UseFossil != 1 && !TheLink().IsOpen()) SerialPortUnavailable();
  }
  ArmCarrierWatch();
}

}  // namespace

void StartDoor() {
  SetSysopKeyHandler(SysopKey);
  // Every run-time error of start-up ends in the framework error path.
  RunTrapped([] {
    try {
      StartDoorSteps();
    } catch (const ConfigurationProblem& problem) {
      ShowConfigurationError(problem.Text);
    }
  });
}

namespace {

// What the probe keeps of the bytes before the cursor report: more than any
// RIP answer, so a caller who floods the line is not kept.
constexpr std::size_t MaxProbeReply = 256;

// Reads what the caller's terminal sends into `reply` until a "[" (the start
// of a cursor-position report) comes or the steady clock reaches `deadline`,
// also while the caller goes on sending. True when the "[" came; it is not
// kept.
bool ReadUntilPositionReport(std::string& reply, std::int64_t deadline) {
  SerialLink& link = TheLink();
  Clock& clock = TheClock();
  for (;;) {
    while (link.InputWaiting()) {
      const int byte = link.ReadByte();
      if (byte == '[') return true;
      if (reply.size() < MaxProbeReply) reply += static_cast<char>(byte);
      // A caller who keeps sending is read only until the deadline.
      if (clock.SteadyMs() > deadline) return false;
    }
    const std::int64_t left = deadline - clock.SteadyMs();
    if (left <= 0) return false;
    const int fds[1] = {link.PollFd()};
    clock.WaitReadable(fds, static_cast<int>(left));
  }
}

}  // namespace

// The RIP query, then up to two cursor-position requests. The first request
// goes out right behind the query instead of after its wait: a terminal
// answers in the order it is asked, so once the position report is in, a RIP
// answer would be in too, and the probe ends there instead of sitting out
// waits of 1 and 2 seconds. A terminal that answers late still gets every
// wait in full: the first request's answer is awaited until its attempt
// would have ended had it been sent after the RIP wait.
void DetectTerminal() {
  CallerRecord& c = CallerInfo;
  if (c.LocalMode == 1) {
    c.AnsiEnabled = -1;
    return;
  }
  SerialLink& link = TheLink();
  link.PurgeInput();
  c.RipReply.clear();
  const std::int64_t start = TheClock().SteadyMs();
  link.Send("\x1b[!");
  link.Send("\x1b[6n");
  std::string reply;
  bool answered = ReadUntilPositionReport(reply, start + DelayMilliseconds(1));
  c.RipReply = reply;
  if (Contains(UpperCase(c.RipReply), "RIP")) c.RipDetected = 1;

  if (!answered) {
    answered = ReadUntilPositionReport(reply, start + DelayMilliseconds(1) + DelayMilliseconds(2));
  }
  const bool askedAgain = !answered;
  if (askedAgain) {
    link.PurgeInput();
    link.Send("\x1b[6n");
    answered = ReadUntilPositionReport(reply, TheClock().SteadyMs() + DelayMilliseconds(2));
  }
  // An answer to the repeated request may be the first one's, and the
  // other's report can still come.
  DoorState.CursorReportsDue = answered && askedAgain ? 1 : 0;
  // The answer's delay is the line's round trip, which later questions to
  // the terminal wait in proportion to. Counted from the first request: on a
  // line slower than the first two waits, the answer that comes during the
  // third is the first request's.
  DoorState.CursorAnswerMs =
      answered ? static_cast<std::int32_t>(std::max<std::int64_t>(1, TheClock().SteadyMs() - start)) : -1;
  if (answered) {
    c.AnsiEnabled = -1;
    link.PurgeInput();
  }
}

DropFileKind ReadConfigurationHeader(std::string_view path) {
  DoorState.CommandLine = TrimBlanks(path);
  ConfigReader& config = ReadConfigHeader();
  const DropFileKind kind = SelectDropFileKind(CallerInfo.DropFilePath);
  if (kind == DropFileKind::GtuserBbs) ReadGtuserLines(config, true);
  return kind;
}
