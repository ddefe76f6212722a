// The test double of the serial link: behaves like a connection whose carrier a test controls.
#include "seriallink.h"

void FakeLink::Open(int port, int& inOut, int, int, std::int32_t, int flow, int driver) {
  ++opens;
  lastPort = port;
  lastInOut = inOut;
  lastFlow = flow;
  lastDriver = driver;
  if (port == 0) return;  // as on the real link: no port, nothing opens
  open_ = true;
  if (driver != 0) inOut = fossilAnswer;
}

int FakeLink::InputWaiting() {
  if (!open_) return 0;
  if (!carrier) {
    RaiseCarrierEvent();
    return 0;
  }
  return incoming.empty() ? 0 : 1;
}

int FakeLink::ReadByte() {
  if (!open_ || incoming.empty()) return 0;
  unsigned char b = static_cast<unsigned char>(incoming.front());
  incoming.erase(0, 1);
  return b;
}

int FakeLink::CarrierLost() { return open_ && !carrier ? 1 : 0; }

// Every call is logged, open or not, so a test sees the hang-up it asked for.
void FakeLink::SetDtr(int flag) { dtrLog += flag ? '1' : '0'; }

void FakeLink::Send(std::string_view bytes) {
  if (!open_) return;
  if (!carrier) {
    RaiseCarrierEvent();
    return;
  }
  std::string scratch;
  sent.append(ForTerminal(bytes, scratch));
}

int FakeLink::ConnectionFd(bool output) const {
  if (!open_) return -1;
  return output ? connectionOut : connectionIn;
}
