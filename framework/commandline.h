// The door's command line as the BBS hands it over: the configuration path
// first, then the switches, each a whole word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doorstate.h"

// What the words of a command line say. Only whole words after the
// configuration path are switches, so a path such as /usr/local/bbs/door.cfg
// or /srv/fd/door.cfg selects nothing.
struct CommandSwitches {
  std::string ConfigPath;  // the first word, exactly as given (blanks included)
  bool Local = false;      // LOCAL
  bool Fossil = false;     // /FD: the caller's connection on standard input and output
  bool IrqFromEnvironment = false;  // /%IRQ%: the interrupt line is the variable IRQ
  std::int16_t Irq = 0;             // /<n>: the interrupt line n
  bool IrqGiven = false;            // a /<n> was there
  CharsetSwitch Charset = CharsetSwitch::Ask;  // /UTF8 or /CP437: the caller's terminal
  SocketSpeech Speech = SocketSpeech::Host;    // /RAW or /TELNET: how a socket line is spoken
  std::string Connect;  // /CONNECT:<port or path>: the host's listening socket, as written
};

// Reads the words after the program name. Switches are compared without
// regard to case; a word that is no switch is ignored. A command line of the
// one word LOCAL is a local run without a configuration file.
CommandSwitches ParseCommandWords(const std::vector<std::string>& words);

// Splits a DOS-style command tail at blanks into words (runs of blanks count
// as one), as a DOS program sees its arguments.
std::vector<std::string> SplitCommandTail(const std::string& tail);

// True when LOCAL is one of the switches after the configuration path.
bool LocalCommandLine();
