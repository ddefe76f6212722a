// Feeds arbitrary bytes to the optional-file list, then checks what the lists
// hold: names trimmed and upper-cased, nothing outside the six description lines.
#include <cstdlib>

#include "config.h"
#include "fieldtext.h"
#include "fuzzdrop.h"
#include "queue.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckLists() {
  for (const FileListEntry& entry : FileList) {
    const std::string& name = entry.Name;
    Check(name == UpperCase(TrimBlanks(name)));
    Check(entry.Description[0].empty());
    for (const std::string& line : entry.Description) {
      Check(line.find('\n') == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  DoorConfig = DoorConfigRecord{};
  DoorConfig.RequiredFile = "RULES.TXT";
  harness.WriteFile("VanTrel1.LST", data, size);
  harness.Run([] {
    LoadFileLists();
    CheckLists();
  });
  return 0;
}
