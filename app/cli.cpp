// --help, --version and --check: what a sysop asks the door from a shell.
#include "cli.h"

#include "callerrecord.h"
#include "fieldtext.h"
#include "check.h"
#include "program.h"

#ifndef VANTREL_BUILD_TEXT
// Answers the command-line words that ask for information instead of a visit. RunInformationWord
// looks at the first word: it prints the help or version text itself, or hands the configuration
// path to CheckInstallation and passes its status on. An empty result means that the words belong
// to a visit, so the caller must tell it apart from a status of 0. Normal text goes to `out`, a
// usage complaint to `err`. The build text below is only a fallback for when none is defined at
// compile time.
#define VANTREL_BUILD_TEXT "unknown build"
#endif

namespace {

// Different from the 1 of a failed check, so a script can tell a wrong command line from a faulty
// installation.
constexpr int UsageError = 2;

constexpr const char* Help =
    "Usage: vantrel CONFIG [LOCAL] [/FD] [/<n> | /%IRQ%] [/UTF8 | /CP437]\n"
    "                      [/RAW | /TELNET] [/CONNECT:<port> | /CONNECT:<path>]\n"
    "       vantrel --check CONFIG [--user NAME] [switches]\n"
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
    "  /RAW       a socket the BBS hands over (DOOR32.SYS line 2) or the door connects\n"
    "             to carries the caller's bytes as they are: no telnet (the BBS speaks\n"
    "             it); the default on Synchronet (SBBSNODE set) and with /CONNECT:\n"
    "  /TELNET    such a socket speaks telnet (the default for a caller's own socket)\n"
    "  /CONNECT:<port>  connect at start-up to the BBS's listening TCP port on\n"
    "             127.0.0.1 (WWIV's %Z), or /CONNECT:<path> to its UNIX socket; that\n"
    "             socket is the caller's line\n"
    "\n"
    "  --check CONFIG  check the installation in the working folder as a visit\n"
    "                  would see it; one line per check, exit status 0 when all hold;\n"
    "                  nothing is written (as root: checked as the door folder's\n"
    "                  owner, or as the user NAME); give the door entry's switches\n"
    "                  after CONFIG to check the caller's line a DOOR32.SYS visit\n"
    "                  will use\n"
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
  // substr(1) drops the first character after trimming, so " V2.1" would print as "2.1".
  // ProgramVersion must hold at least one character that is not blank, or substr throws.
  return std::string("vantrel ") + TrimBlanks(ProgramVersion).substr(1) + "\n" +
         "build " + VANTREL_BUILD_TEXT + "\n";
}

std::optional<int> RunInformationWord(const std::vector<std::string>& words,
                                      const std::string& doorExecutable, const TextOut& out,
                                      const TextOut& err) {
  if (words.empty()) return std::nullopt;
  const std::string& word = words[0];
  if (word == "--help") {
    out(HelpText());
    return 0;
  }
  if (word == "--version") {
    out(VersionText());
    return 0;
  }
  if (word == "--check") {
    // After CONFIG: --user NAME, and the door entry's switches as the BBS
    // will give them.
    std::string user;
    std::vector<std::string> switches;
    bool usage = words.size() < 2 || words[1].empty();
    for (std::size_t at = 2; !usage && at < words.size(); ++at) {
      if (words[at] == "--user") {
        usage = at + 1 >= words.size() || words[at + 1].empty() || !user.empty();
        if (!usage) user = words[++at];
      } else {
        switches.push_back(words[at]);
      }
    }
    if (usage) {
      err("vantrel: --check takes the configuration file: vantrel --check CONFIG [--user NAME] [switches]\n");
      return UsageError;
    }
    SetCheckedSwitches(switches);
    return CheckInstallation(words[1], doorExecutable, out, user);
  }
  // -h, -V, --bogus: a sysop asking something, never a configuration file
  // (taken as one, it would leave an error log wherever the shell stood).
  if (word.starts_with("-")) {
    err("vantrel: unknown word " + word + "\n" + UsageText());
    return UsageError;
  }
  return std::nullopt;
}
