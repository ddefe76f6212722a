// Door start-up, exit and the framework's small system helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Fills DoorState and CallerInfo from the command line, the configuration
// header and the drop file; opens the serial link. May end the process.
void StartDoor();
// Probes the caller's terminal for RIP and ANSI.
void DetectTerminal();

// Ends the visit in style "Y", "G" or "N"; does not return.
[[noreturn]] void ExitDoor(std::string_view style);
// The process will end with status n (low byte).
void SetExitCode(int n);

// Writes the drop file back now, as the exit will (nothing on a local run,
// nothing for a kind without a writer, whose exit reports it). The reward
// step runs it before the user log holds the caller.
void WriteDropFileNow();

enum class DropFileKind : std::int16_t;
// Puts `writer` in the place of the drop-file writers that ExitDoor runs, so
// tests can watch or fail the write-back; nullptr goes back to the real ones.
void SetDropWriterForTest(void (*writer)(DropFileKind kind));

// Reads the configuration header of the file at `path` as start-up does (the
// drop-file path with its variables, the names, and for GTUSER.BBS the port
// and node lines) and leaves the file open at the first program setting. It
// reads no drop file and ends nothing: a run-time error or a
// ConfigurationProblem propagates, and an unknown kind comes back as None. The installation check reads through it.
DropFileKind ReadConfigurationHeader(std::string_view path);

// Opens the serial link on the caller's port; a FOSSIL open that does not
// answer 6484 ends the visit with "Fossil driver not initialized!".
void OpenSerialLink();

// A configuration line the door cannot run with; `Text` names the line
// ("Line 1: environment variable SBBSNODE is not set."). Start-up and the
// program's settings end a visit with it through ShowConfigurationError; the
// installation check reports it.
struct ConfigurationProblem {
  std::string Text;
};

// A bell, then on the local screen "Configuration error!" and `problem`, a
// 3-second wait, and the end of the process without touching any file.
[[noreturn]] void ShowConfigurationError(std::string_view problem);

// The name the door calls the caller by: the first name, or the whole name
// for a caller known by one word only (a handle, the local "SysOp").
std::string CallerCallName();

void DosVersion(int& major, int& minor);
void FlushKeyboard();
// -1 when the file exists and can be opened for reading, else 0.
int FileExists(std::string_view dosPath);

// ---- Start-up inputs and the carrier watch --------------------------------

// The words of the command line after the program name, as main() has them
// (argv[1..]): the configuration path, then the switches. StartDoor reads them.
void SetCommandLineWords(std::vector<std::string> words);
// The same from a DOS-style command tail, split at blanks.
void SetCommandLineTail(std::string tail);
// True when LOCAL is one of the switches after the configuration path.
bool LocalCommandLine();

// The DOS version StartDoor checks; tests inject an old one. A major number
// below 0 goes back to the real report.
void SetDosVersionForTest(int major, int minor);

// The carrier-loss notification: while armed, a carrier-lost event of the link
// (SerialLink::CarrierEventPending) is handled at the framework's next safe
// point. StartDoor arms it; the exit and the port reset disarm it around the
// moments they drop the line themselves.
void ArmCarrierWatch();
void DisarmCarrierWatch();
bool CarrierWatchArmed();

// Runs `body` under the framework trap and returns the process's exit status:
// a run-time error takes the framework error path (local screen cleared, then
// FatalError), and every end of the process (ProcessExit) becomes the status.
int RunUnderTrap(void (*body)());
