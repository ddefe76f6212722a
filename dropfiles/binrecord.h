// Fixed-layout binary records of the PCBoard files, and what the two PCBoard
// drop-file kinds share: field access by offset, and the common record steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runerror.h"

// ---- Fields of a record held as bytes ------------------------------------
// Integers are little-endian and signed; text fields are fixed-size, filled
// with blanks after a shorter text and cut after a longer one. Offsets are
// counted from 0, as the record layouts are.

inline std::int16_t GetInt16(std::string_view rec, size_t offset) {
  const auto lo = static_cast<std::uint8_t>(rec[offset]);
  const auto hi = static_cast<std::uint8_t>(rec[offset + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
}

inline std::int32_t GetInt32(std::string_view rec, size_t offset) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(rec[offset + i])) << (8 * i);
  }
  return static_cast<std::int32_t>(v);
}

inline int GetByte(std::string_view rec, size_t offset) {
  return static_cast<std::uint8_t>(rec[offset]);
}

inline std::string GetText(std::string_view rec, size_t offset, size_t size) {
  return std::string(rec.substr(offset, size));
}

// Stores the low 16 bits of `value`.
inline void PutInt16(std::string& rec, size_t offset, std::int64_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  rec[offset] = static_cast<char>(v & 0xFF);
  rec[offset + 1] = static_cast<char>(v >> 8);
}

// Stores the low 32 bits of `value`.
inline void PutInt32(std::string& rec, size_t offset, std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) rec[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void PutText(std::string& rec, size_t offset, size_t size, std::string_view text) {
  for (size_t i = 0; i < size; ++i) rec[offset + i] = i < text.size() ? text[i] : ' ';
}

// A byte field holds 0 to 255 and nothing else: a caller record whose level or
// page length has left that range is a fault the sysop must see, not a value
// to wrap silently into the BBS's user file ("Illegal Function Call").
inline void PutByte(std::string& rec, size_t offset, std::int64_t value, int errorLine,
                    std::string_view what) {
  if (value < 0 || value > 255) {
    RaiseError(5, errorLine,
               std::string(what) + " " + std::to_string(value) + " does not fit its byte (0-255)");
  }
  rec[offset] = static_cast<char>(value);
}

// A switch as PCBoard writes it: "-1" on, " 0" off (the signed number form).
inline std::string FlagText(std::int16_t value) {
  std::string text = (value >= 0 ? " " : "") + std::to_string(value);
  text.resize(2, ' ');
  return text;
}

inline bool FlagTextIsOn(std::string_view rec, size_t offset) {
  return rec.substr(offset, 2) == "-1";
}

// `text` without its last `n` characters (empty when it is shorter).
inline std::string_view WithoutLast(std::string_view text, size_t n) {
  return text.substr(0, text.size() < n ? 0 : text.size() - n);
}

// Characters `start` (from 1) to `start` + `count` - 1 of `text`, as far as it goes.
inline std::string Mid(std::string_view text, size_t start, size_t count) {
  return start - 1 < text.size() ? std::string(text.substr(start - 1, count)) : std::string();
}

// USERS.SYS pads its texts with NUL bytes where PCBoard pads with blanks.
inline std::string NulsToBlanks(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// ---- Steps both PCBoard kinds share ---------------------------------------

// Error-log line numbers of the PCBoard files' failures: 50 is the location
// code that the missing PCBOARD.SYS reports; USERS.SYS has one of its own.
inline constexpr int PcboardLocation = 50;
inline constexpr int UsersSysLocation = 60;

inline constexpr size_t PcboardSysRecordSize = 128;
inline constexpr size_t UsersRecordSize = 400;

// Takes the PCBOARD.SYS fields from CallerInfo.PcboardSysRecord. The USERS.SYS
// kind takes all but the password, the minutes used, the language and the
// full name, which its USERS.SYS gives or does not need.
void TakePcboardSysFields(bool usersSysKind);

// Writes PCBOARD.SYS at `dosPath` back: the record kept from reading with the
// current switches, flag, graphics, chat status, minutes used and left (and
// the language unless `usersSysKind`); on a hang-up exit only the switches and
// the sysop flag, the rest blank. Bytes after the record stay as they are.
void WritePcboardSysRecord(std::string_view dosPath, bool usersSysKind);

// Reads the caller's record (UserRecord) of the USERS file into
// CallerInfo.UsersFileRecord; with `allFields` takes every field of it, else
// only the three dates. A record number below 1 or past the end of the file,
// or a missing file, ends in a run-time error (see usersfile.cpp).
void ReadUsersRecord(bool allFields);

// Puts the caller's current values into the kept record and writes exactly
// that record back in place.
void WriteUsersRecord();

// The caller log of this node: CallerLogPath followed by the node number.
std::string CallerLogFile();

// Appends the four log-off entries of a hang-up exit to the caller log.
void WriteCallerLogOff();

// Writes `text`, cut or blank-filled to 62 characters and ended by CR LF, as
// the 64-byte record after the last whole record of the caller log open on
// `logFd`, as long as the file is at this moment.
void AppendCallerLog(int logFd, std::string_view text);

// Writes `bytes` as the first bytes of the file at `dosPath`, keeping every
// byte after them as the file holds it now, by replacing the file whole.
void ReplaceLeadingRecord(std::string_view dosPath, std::string_view bytes, int errorLine);
