// Door start-up: the command line and its switches, the configuration header
// with its %NAME% variables, the drop file, the caller's line and the
// terminal probe.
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

enum class DropFileKind : std::int16_t;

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


// ---- Start-up inputs -------------------------------------------------------

// The words of the command line after the program name, as main() has them
// (argv[1..]): the configuration path, then the switches. StartDoor reads them.
void SetCommandLineWords(std::vector<std::string> words);
// The same from a DOS-style command tail, split at blanks.
void SetCommandLineTail(std::string tail);
