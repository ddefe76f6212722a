// Feeds arbitrary bytes to the configuration reading: start-up's header (in a
// local run and in a run that goes on to the drop file), the program settings
// and the optional reward lines after them.
#include "config.h"
#include "fuzzdrop.h"
#include "startup.h"
#include "reward.h"

namespace {

void StartThenReadSettings() {
  StartDoor();
  ReadProgramConfig();
  ReadRewardSettings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool environment = [] {
    // So that the substitution in the drop-file path has something to insert.
    setenv("PCBDRIVE", "C:", 1);
    setenv("PCBDIR", "\\PCB\\", 1);
    unsetenv("PCBNODE");
    setenv("WCNODEID", "7", 1);
    setenv("SBBSNODE", "/tmp/", 1);
    return true;
  }();
  (void)environment;

  FuzzHarness& harness = TheFuzzHarness();
  for (const char* tail : {"DOOR.CFG LOCAL", "DOOR.CFG"}) {
    harness.Reset();
    harness.WriteFile("door.cfg", data, size);
    SetCommandLineTail(tail);
    harness.Run(StartThenReadSettings);
  }
  return 0;
}
