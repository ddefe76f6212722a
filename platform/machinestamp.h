// Names that say which machine, and which PID namespace on it, made a file or
// a folder, and the judgement of what such a name left behind.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// This machine and PID namespace as part of a file name: the host name (its
// first label, letters and digits only, lower case, at most 16; "host" when
// nothing is left), a dash and 12 hexadecimal digits that hash the whole host
// name, the kernel's boot id and the PID namespace. A process number means
// something only inside its namespace and boot, so all three go in: two
// containers on one machine share the boot id, two machines may share a host
// name, and every machine's first PID namespace has the same number.
const std::string& MachineStamp();
// The stamp with the process number and `n` ("nodea-3f9c01b2a0e4-4711-1"):
// the part of a name that tells who made it.
std::string OwnedNamePart(unsigned n);

// Who made something whose name holds `owned`, the part OwnedNamePart gives
// (or the older form "<pid>-<n>" without a stamp).
enum class Maker {
  ThisProcess,  // this stamp, this process number
  Running,      // this stamp, a process that still runs here
  Gone,         // this stamp, no such process here any more
  Elsewhere,    // another machine or namespace, or no stamp at all: whether
                // its process runs cannot be told from here
  NotOwned,     // not a name of that form
};
Maker MakerOf(std::string_view owned);

// What another machine left is removed only this long after it was last
// changed: no visit and no write-back takes a day.
constexpr std::time_t ForeignLeftoverSeconds = 24 * 60 * 60;
// True when `modified` (a file's or folder's time) is that long ago.
bool ForeignLeftoverExpired(std::time_t modified);

// Where the removal of another machine's leftover is told (the door's error
// log); set once at start-up. Without it nothing is told.
void SetLeftoverReporter(std::function<void(const std::string&)> reporter);
void ReportForeignLeftover(const std::string& text);

// For tests: what MachineStamp gives from these three facts.
std::string StampOf(std::string_view hostName, std::string_view bootId, std::string_view pidNamespace);
