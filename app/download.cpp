// PLACEHOLDER until the download module is written: the protocol choice and
// the transfer do nothing yet, so that the door links and runs its other parts.
#include "download.h"

#include "trelis.h"

std::string CurrentProtocol = "ZMODEM";

void ChooseProtocol() {}
void RunDownload() {}
void PrepareTransferList() {}
void WriteTransferScript() {}
std::string TransferCommandLine() { return {}; }
void FinishDownload() { ExitDoor("Y"); }
bool QualifiesForUpgrade() { return false; }
