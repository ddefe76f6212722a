// Feeds arbitrary bytes to the SFDOORS.DAT reader, the status line and the writer.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("sfdoors.dat", data, size);
  CallerInfo.DropFilePath = "SFDOORS.DAT";
  harness.Run([] {
    RunReader(DropFileKind::SfdoorsDat);
    FinishLikeStartDoor();
    // The largest credit the record holds, so the write-back's arithmetic
    // meets its limits too.
    CallerInfo.TimeAdjustment = -32768;
    RunWriter(DropFileKind::SfdoorsDat);
  });
  return 0;
}
