// Feeds arbitrary bytes to the CHAIN.TXT reader, and what it made of them to the status line.
#include "fuzzdrop.h"
#include "getsys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  harness.WriteFile("chain.txt", data, size);
  CallerInfo.DropFilePath = "CHAIN.TXT";
  harness.Run([] {
    RunReader(DropFileKind::ChainTxt);
    FinishLikeStartDoor();
  });
  return 0;
}
