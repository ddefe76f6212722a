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

// Whether the protocol driver escapes every control character in a Zmodem
// transfer (told by VANTREL_ESCAPE in the transfer script's environment), and
// why, as the installation check says it. `lineCarriesEveryByte`: the
// caller's line delivers the driver's bytes as they are.
struct EscapeChoice {
  bool Escape = true;
  std::string Reason;
};
EscapeChoice ChooseEscaping(bool lineCarriesEveryByte);

// Rewards the caller, logs the caller and leaves with "Y"; does not return.
[[noreturn]] void FinishDownload();
// True when the caller's profile qualifies for the upgrade.
bool QualifiesForUpgrade();
