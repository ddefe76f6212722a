// Feeds arbitrary bytes to the DOOR32.SYS reader, and what it made of them to the status line.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("door32.sys", data, size);
  CallerInfo.DropFilePath = "DOOR32.SYS";
  harness.Run([] {
    RunReader(DropFileKind::Door32Sys);
    FinishLikeStartDoor();
  });
  return 0;
}
