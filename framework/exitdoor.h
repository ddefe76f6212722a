// The door's exit: the farewell, the drop file written back, the hang-up and
// the exit code.
#pragma once

#include <cstdint>
#include <string_view>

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
