// --help, --version and --check: what a sysop asks the door from a shell.
#include "cli.h"

#include "callerinfo.h"
#include "check.h"
#include "program.h"

#ifndef VANTREL_BUILD_TEXT
#define VANTREL_BUILD_TEXT "unknown build"
#endif

namespace {

constexpr int UsageError = 2;

constexpr const char* Help =
    "Usage: vantrel CONFIG [LOCAL] [/FD] [/<n> | /%IRQ%] [/UTF8 | /CP437]\n"
    "       vantrel --check CONFIG [--user NAME]\n"
    "       vantrel --help | --version\n"
    "\n"
    "A BBS door: the BBS starts it for one caller, who downloads the sysop's\n"
    "required files (and any optional ones), is rewarded with a better profile,\n"
    "level or more minutes, and is logged. CONFIG is the door's configuration\n"
    "file; the drop file it names tells the door who the caller is.\n"
    "\n"
    "Switches (whole words after CONFIG, any case):\n"
    "  LOCAL      a local visit on the sysop's terminal; no drop file is read or written\n"
    "  /FD        the caller's connection is standard input and output (telnet BBSes:\n"
    "             socket, pseudo-terminal or pipes); without it the caller is on the\n"
    "             serial port the drop file names\n"
    "  /<n>       interrupt line n of the serial port (accepted; the kernel owns it)\n"
    "  /%IRQ%     the interrupt line from the variable IRQ\n"
    "  /UTF8      send the caller UTF-8 instead of code page 437\n"
    "  /CP437     send the caller code page 437 as it is\n"
    "             (without either, the door asks the caller's terminal)\n"
    "\n"
    "  --check CONFIG  check the installation in the working folder as a visit\n"
    "                  would see it; one line per check, exit status 0 when all hold;\n"
    "                  nothing is written (as root: checked as the door folder's\n"
    "                  owner, or as the user NAME)\n"
    "  --help          this text\n"
    "  --version       the version and build\n"
    "\n"
    "Environment:\n"
    "  VANTREL_DRIVE_X   the folder DOS drive X: stands for (default: the root)\n"
    "  VANTREL_COM<n>    serial device of port n (default /dev/ttyS<n-1>)\n"
    "  VANTREL_CONSOLE   terminal for the sysop's screen and keys, or none\n"
    "  PCBDRIVE, PCBDIR, PCBNODE, WCNODEID, and any %NAME% in the drop-file path\n"
    "  IRQ               the interrupt line for /%IRQ%\n"
    "  PCBDAT            path of PCBOARD.DAT on PCBoard BBSes\n"
    "  SBBSNODE          Synchronet's node folder; hangup.now is made there on a hang-up\n"
    "  PATH              where the protocol driver DSZ/GSZ is found first; the door's\n"
    "                    own driver serves when PATH has none\n"
    "  SHELL             the sysop's shell for the shell key (default /bin/sh)\n"
    "\n"
    "Exit status: 0; after hanging up the caller 62 (1 for CALLINFO.BBS and\n"
    "USERINFO.DAT); --check: 0 when every check holds, 1 otherwise; 2 for a usage\n"
    "error.\n"
    "\n"
    "See vantrel(1), and the handbook per BBS host in /usr/share/doc/vantrel.\n";

}  // namespace

std::string HelpText() { return Help; }

std::string UsageText() {
  const std::string help = Help;
  return help.substr(0, help.find("\n\n") + 1) + "Try vantrel --help for more.\n";
}

std::string VersionText() {
  return std::string("vantrel ") + TrimBlanks(ProgramVersion).substr(1) + "\n" +
         "build " + VANTREL_BUILD_TEXT + "\n";
}

std::optional<int> RunInformationWord(const std::vector<std::string>& words,
                                      const std::string& doorExecutable, std::ostream& out,
                                      std::ostream& err) {
  if (words.empty()) return std::nullopt;
  const std::string& word = words[0];
  if (word == "--help") {
    out << HelpText();
    return 0;
  }
  if (word == "--version") {
    out << VersionText();
    return 0;
  }
  if (word == "--check") {
    const bool named = words.size() == 4 && words[2] == "--user" && !words[3].empty();
    if (words.size() < 2 || words[1].empty() || (words.size() > 2 && !named)) {
      err << "vantrel: --check takes the configuration file: vantrel --check CONFIG [--user NAME]\n";
      return UsageError;
    }
    return CheckInstallation(words[1], doorExecutable, out, named ? words[3] : std::string());
  }
  // -h, -V, --bogus: a sysop asking something, never a configuration file
  // (taken as one, it would leave an error log wherever the shell stood).
  if (word.starts_with("-")) {
    err << "vantrel: unknown word " << word << "\n" << UsageText();
    return UsageError;
  }
  return std::nullopt;
}
