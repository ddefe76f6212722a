// The framework's own record of the visit, and the program identity the
// application stores before start-up.
#pragma once

#include <cstdint>
#include <string>

// The caller's character set as the command line gives it: /UTF8 or /CP437,
// else found out from the terminal.
enum class CharsetSwitch : std::int16_t { Ask = 0, Utf8 = 1, Cp437 = 2 };

// How a socket that a host hands over or offers is spoken: as the host is
// known to want it (Synchronet's relay pair and a socket the door connects to
// carry the caller's bytes as they are; a caller's own socket speaks telnet),
// or as the sysop forces with /RAW or /TELNET.
enum class SocketSpeech : std::int16_t { Host = 0, Raw = 1, Telnet = 2 };

struct DoorStateRecord {
  std::string CommandLine;  // the configuration path, the first word as given
  std::int16_t LocalSwitch = 0;  // 1 when LOCAL is one of the switches
  std::int16_t UseFossil = 0;
  CharsetSwitch CallerCharset = CharsetSwitch::Ask;
  SocketSpeech LineSpeech = SocketSpeech::Host;
  std::string HostSocket;  // /CONNECT: the port or socket path to connect to
  std::int16_t IrqNumber = 0;
  std::int16_t FossilStatus = 0;
  std::int16_t CarrierDropped = 0;
  std::int32_t LastKeyTime = 0;
  std::int16_t DoorStartMinute = 0;
  std::int16_t SysopTimeAdjust = 0;
  std::int16_t KeyboardTimeout = 0;
  std::int16_t ChatActive = 0;
  std::int16_t NoFinalNewline = 0;
  std::int16_t HangUpRequested = 0;
  // How long the caller's terminal took to answer the terminal probe's
  // cursor-position request, in milliseconds: the line's round trip. -1 when
  // the probe got no answer at all; 0 when no probe was made.
  std::int32_t CursorAnswerMs = 0;
  // Cursor-position requests of the probe still unanswered when it ended
  // (it waits for one answer only): their reports may come later.
  std::int16_t CursorReportsDue = 0;

  // Set by the application before start-up.
  std::string ProgramName;     // "Vantrel"
  std::string ProgramVersion;  // " v1.6"
};

extern DoorStateRecord DoorState;

// The framework's fixed strings.
inline constexpr const char* CrLf = "\r\n";
inline constexpr const char* Esc = "\x1b";
