// Feeds arbitrary bytes to the GTUSER.BBS reader, and what it made of them to the status line.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("gtuser.bbs", data, size);
  CallerInfo.DropFilePath = "GTUSER.BBS";
  // Start-up has taken these from the configuration before the reader runs.
  CallerInfo.ComPort = 1;
  CallerInfo.Node = 1;
  harness.Run([] {
    RunReader(DropFileKind::GtuserBbs);
    FinishLikeStartDoor();
  });
  return 0;
}
