// The protocol choice, the transfer through the external driver, and the
// reward after a successful download.
#pragma once

#include <string>

extern std::string CurrentProtocol;  // "ZMODEM", "YMODEM" or "XMODEM"

void ChooseProtocol();
void RunDownload();
void PrepareTransferList();
void WriteTransferScript();
// The command line of the script's line 4.
std::string TransferCommandLine();

// Rewards the caller, logs the caller and leaves with "Y"; does not return.
[[noreturn]] void FinishDownload();
// True when the caller's profile qualifies for the upgrade.
bool QualifiesForUpgrade();
