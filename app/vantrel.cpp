// The door's entry point: installs the real platform and runs the program flow.
#include <unistd.h>

#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commandline.h"
#include "console.h"
#include "errors.h"
#include "hangup.h"
#include "machinestamp.h"
#include "outputstall.h"
#include "owndriver.h"
#include "program.h"
#include "seriallink.h"
#include "startup.h"
#include "trap.h"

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
  SetLeftoverReporter([](const std::string& text) { NoteForSysop({text}); });
  callerLink = MakeSystemLink(0, 1);
  SetLink(callerLink.get());
  SetOutputStallPolicy(GiveUpStalledOutput);
}

void RunProgram() {
  InstallPlatform();
  SetCommandLineWords(commandWords);
  RunDoor();
}

// Output of the command words straight to a descriptor, for text that only
// --help, --version and --check print.
void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The drop-file readers end in the screen's error report.
  SetErrorReport(ScreenErrorReport);
  // --help, --version and --check are never a configuration path, nor is
  // any other first word that starts with '-'.
  if (argc > 1 && std::string_view(argv[1]).starts_with("-")) {
    const TextOut out = [](std::string_view text) { WriteText(STDOUT_FILENO, text); };
    const TextOut err = [](std::string_view text) { WriteText(STDERR_FILENO, text); };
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
  // After the designed banner, which the terminal no longer shows: how the
  // door is started, for a sysop who tried it bare from a shell.
  if (argc == 1) WriteText(STDERR_FILENO, UsageText());
  return status;
}
