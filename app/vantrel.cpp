// The door's entry point: installs the real platform and runs the program flow.
#include <unistd.h>

#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commandline.h"
#include "console.h"
#include "errors.h"
#include "hangup.h"
#include "outputstall.h"
#include "owndriver.h"
#include "program.h"
#include "seriallink.h"
#include "trelis.h"

namespace {

std::vector<std::string> commandWords;
std::unique_ptr<SysopConsole> sysopConsole;
std::unique_ptr<SerialLink> callerLink;

// A console refused because it is the caller's line: the sysop finds why in
// the error log, and on standard error when that goes elsewhere (a BBS's log).
void ReportRefusedConsole(const std::string& why) { NoteForSysop({why}); }

// The sysop's screen and keys: the own terminal in a local run and on a serial
// port; with /FD standard input is the caller's connection, not the sysop's,
// and never becomes the console.
void InstallPlatform() {
  const CommandSwitches switches = ParseCommandWords(commandWords);
  const bool callerOnStdio = switches.Fossil && !switches.Local;
  const int caller[] = {0, 1};
  std::string refusal;
  sysopConsole = OpenSysopConsole(!callerOnStdio, 0,
                                  callerOnStdio ? std::span<const int>(caller) : std::span<const int>(),
                                  &refusal);
  // The sysop hears of failures on standard error too, unless it is the
  // caller's connection as well.
  if (callerOnStdio) SetCallerStreams(0, 1);
  SetConsole(sysopConsole.get());
  if (!refusal.empty()) ReportRefusedConsole(refusal);
  callerLink = MakeSystemLink(0, 1);
  SetLink(callerLink.get());
  SetOutputStallPolicy(GiveUpStalledOutput);
}

void RunProgram() {
  InstallPlatform();
  SetCommandLineWords(commandWords);
  RunDoor();
}

// Output of the command words straight to a descriptor. The standard streams
// of <iostream> would be set up at every start, a caller's visit included,
// for text that only --help, --version and --check print.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      const ssize_t n = write(fd_, bytes + done, static_cast<std::size_t>(count - done));
      if (n <= 0) break;
      done += n;
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and --check are never a configuration path.
  if (argc > 1 && std::string_view(argv[1]).starts_with("--")) {
    DescriptorBuffer outBuffer(STDOUT_FILENO), errBuffer(STDERR_FILENO);
    std::ostream out(&outBuffer), err(&errBuffer);
    if (std::optional<int> status = RunInformationWord(std::vector<std::string>(argv + 1, argv + argc),
                                                       OwnExecutablePath(), out, err)) {
      return *status;
    }
  }
  // Before the visit begins: a host may hang up the moment the door starts.
  InstallHangUpSignals();
  for (int i = 1; i < argc; ++i) commandWords.emplace_back(argv[i]);
  int status = 0;
  try {
    status = RunUnderTrap(RunProgram);
  } catch (...) {
    // An impossible state: leave the sysop's terminal usable, then abort loudly.
    RestoreTerminals();
    throw;
  }
  SetLink(nullptr);
  callerLink.reset();
  SetConsole(nullptr);
  sysopConsole.reset();
  RestoreTerminals();
  FlushStandardErrorLines();
  return status;
}
