// Feeds arbitrary bytes to the TRIBBS.SYS reader, the status line and the writer.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("tribbs.sys", data, size);
  CallerInfo.DropFilePath = "TRIBBS.SYS";
  harness.Run([] {
    RunReader(DropFileKind::TribbsSys);
    FinishLikeStartDoor();
    // The largest credit the record holds, so the write-back's arithmetic
    // meets its limits too.
    CallerInfo.TimeAdjustment = -32768;
    RunWriter(DropFileKind::TribbsSys);
  });
  return 0;
}
