// The link in use, the closed link before one is installed, and the wait for input.
#include "seriallink.h"

#include <cstdlib>

#include "clock.h"
#include "console.h"
#include "utf8.h"

namespace {

// What the door talks to before main() installs a link: never opens, never
// answers, so nothing pretends a caller is there.
class NullLink : public SerialLink {
 public:
  void Open(int, int&, int, int, std::int32_t, int, int) override {}
  void Close() override {}
  void PurgeInput() override {}
  int InputWaiting() override { return 0; }
  int ReadByte() override { return 0; }
  int CarrierLost() override { return 0; }
  void SetDtr(int) override {}
  void Send(std::string_view) override {}
  int PollFd() const override { return -1; }
  bool IsOpen() const override { return false; }
};

NullLink nullLink;
SerialLink* current = &nullLink;
OutputStallPolicy stallPolicy = nullptr;

}  // namespace

std::string_view SerialLink::ForTerminal(std::string_view bytes, std::string& scratch) const {
  if (!utf8Output_) return bytes;
  scratch = Cp437ToUtf8(bytes);
  return scratch;
}

SerialLink& TheLink() { return *current; }

void SetLink(SerialLink* link) { current = link ? link : &nullLink; }

void SetOutputStallPolicy(OutputStallPolicy policy) { stallPolicy = policy; }

bool OutputStallGivesUp(std::int64_t stalledMs) { return stallPolicy != nullptr && stallPolicy(stalledMs); }

std::string SerialDevicePath(int port) {
  std::string name = "VANTREL_COM" + std::to_string(port);
  const char* env = std::getenv(name.c_str());
  if (env && *env) return env;
  return "/dev/ttyS" + std::to_string(port - 1);
}

void WaitForInput(int timeoutMs) {
  SerialLink& link = TheLink();
  // Bytes the link already read ahead would not wake the poll.
  if (link.HasBufferedInput()) return;
  SysopConsole& console = TheConsole();
  // A lone Escape on the sysop's keyboard becomes a key only after a short
  // delay; wake up for it instead of at the end of the whole wait.
  const int keyWait = console.KeyWaitMs();
  if (keyWait == 0) return;
  if (keyWait > 0 && keyWait < timeoutMs) timeoutMs = keyWait;
  const int fds[2] = {link.PollFd(), console.PollFd()};
  TheClock().WaitReadable(fds, timeoutMs);
}
