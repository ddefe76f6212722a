// Feeds arbitrary bytes to the DORINFOx.DEF reader, the status line and the writer.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("dorinfo1.def", data, size);
  CallerInfo.DropFilePath = "DORINFO1.DEF";
  harness.Run([] {
    RunReader(DropFileKind::DorinfoDef);
    FinishLikeStartDoor();
    // The largest credit the record holds, so the write-back's arithmetic
    // meets its limits too.
    CallerInfo.TimeAdjustment = -32768;
    RunWriter(DropFileKind::DorinfoDef);
  });
  return 0;
}
