// DOOR32.SYS: reading the caller and the handed-over connection from the
// 11-line drop file of today's hosts; the door never writes it back (no host
// reads it after a door).
#include <array>

#include "getsys.h"
#include "linelayout.h"

namespace {

constexpr int Door32Location = 32;
constexpr int Door32Lines = 11;

using CR = CallerRecord;

// Line 1: 0 the caller is at the BBS's own keyboard, 1 a serial line, 2 a
// telnet socket; line 2 the descriptor of that line, inherited by the door.
void ReadCommTypeLine(const std::string& line) {
  CallerInfo.Door32CommType = NumericValue16(line);
}

// A line that holds no number names no descriptor (0 is one: standard input).
void ReadHandleLine(const std::string& line) {
  const bool number = !line.empty() && line[0] >= '0' && line[0] <= '9';
  CallerInfo.Door32Handle = number ? NumericValue32(line) : -1;
  CallerInfo.Door32HandleText = line.empty() ? "empty" : line;
}

void ReadBaudLine(const std::string& line) {
  CallerInfo.ConnectSpeed = line;
  CallerInfo.PortSpeed = line;
  CallerInfo.Door32Speed = line;
}

// Line 9 is the caller's time left in minutes, but WWIV writes seconds there
// (60 times the minutes it means) and names itself on line 4.
void ReadTimeLeftLine(const std::string& line) {
  const bool seconds = UpperCase(TrimBlanks(CallerInfo.DropBbsName)).rfind("WWIV", 0) == 0;
  CallerInfo.TimeLimit =
      seconds ? static_cast<std::int16_t>(NumericValue32(line) / 60) : NumericValue16(line);
}

// 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 "maximum graphics": all but ASCII show
// colour; all but AVATAR and ASCII understand ANSI sequences.
void ReadEmulationLine(const std::string& line) {
  const std::int16_t emulation = NumericValue16(line);
  CallerInfo.GraphicsText = line;
  CallerInfo.ColorEnabled = emulation >= 1 && emulation <= 4 ? -1 : 0;
  CallerInfo.AnsiEnabled = emulation == 1 || emulation == 3 || emulation == 4 ? -1 : 0;
}

const std::array<LineRule, Door32Lines> Door32Layout = {
    CustomLine(ReadCommTypeLine, nullptr),   // 1
    CustomLine(ReadHandleLine, nullptr),     // 2
    CustomLine(ReadBaudLine, nullptr),       // 3
    TextLine(&CR::DropBbsName),              // 4 the BBS's name and version
    NumberLine(&CR::UserRecord),             // 5
    TextLine(&CR::UserName),                 // 6 real name
    TextLine(&CR::Alias),                    // 7
    NumberLine(&CR::SecurityLevel),          // 8
    CustomLine(ReadTimeLeftLine, nullptr),   // 9 minutes left (WWIV: seconds)
    CustomLine(ReadEmulationLine, nullptr),  // 10
    NumberLine(&CR::Node),                   // 11
};

}  // namespace

void ReadDoor32Sys() {
  CallerRecord& c = CallerInfo;
  c.Kind = DropFileKind::Door32Sys;
  CheckDropFile(c.DropFilePath, Door32Location);
  const std::vector<std::string> slots = ReadDropLines(c.DropFilePath, Door32Lines);
  for (std::size_t i = 0; i < Door32Layout.size(); ++i) ReadByRule(Door32Layout[i], slots[i + 1]);

  // A serial line or a socket is the connection the BBS handed over; anything
  // else (type 0, an unknown type, a handle that cannot be one) is a caller at
  // the BBS's keyboard.
  const bool handedOver = (c.Door32CommType == 1 || c.Door32CommType == 2) && c.Door32Handle >= 0;
  if (handedOver) {
    c.ComPort = 1;
    c.LocalMode = 0;
  } else {
    c.ComPort = 0;
    c.LocalMode = 1;
    c.ConnectSpeed = "LOCAL";
    c.PortSpeed = "LOCAL";
  }
  if (c.Node < 1) c.Node = 1;
  c.LocalDisplay = -1;
  LogonAtClock();
  c.TimesOn = 1;
  c.LastDateOn = "01-01-80";
}
