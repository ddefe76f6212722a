// Feeds arbitrary bytes to the CALLINFO.BBS reader, the status line and the writer.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("callinfo.bbs", data, size);
  CallerInfo.DropFilePath = "CALLINFO.BBS";
  harness.Run([] {
    RunReader(DropFileKind::CallinfoBbs);
    FinishLikeStartDoor();
    // The largest credit the record holds, so the write-back's arithmetic
    // meets its limits too.
    CallerInfo.TimeAdjustment = -32768;
    RunWriter(DropFileKind::CallinfoBbs);
  });
  return 0;
}
