// Feeds arbitrary bytes to the PCBOARD.SYS reader and writer: the first 146
// bytes are PCBOARD.SYS (a node-number tail included), the rest the caller's
// record of the USERS file. The write-back may change only the bytes its
// fields name; anything else is a finding.
#include <algorithm>
#include <string>

#include "binrecord.h"
#include "dospath.h"
#include "textfile.h"
#include "fuzzdrop.h"
#include "getsys.h"

namespace {

constexpr std::size_t SysBytes = 146;
constexpr std::size_t RecordSize = 400;

std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x80 + (i * 7 + seed * 13) % 0x7F);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  CallerInfo.DropFilePath = "PCBOARD.SYS";
  const std::size_t sysSize = std::min(size, SysBytes);
  harness.WriteFile("pcboard.sys", data, sysSize);
  const std::string rest(reinterpret_cast<const char*>(data) + sysSize, size - sysSize);

  WritePcboardDat(harness, size % 3 == 0 ? "-1" : "0");

  // A user file that holds the caller's record when the number is a small
  // one; otherwise the rest alone, so the short-file path is met as well.
  const int record = PcboardSysUserRecord(data, sysSize);
  std::string users;
  if (record >= 1 && record <= 12) {
    for (int r = 1; r < record; ++r) users += Pattern(RecordSize, static_cast<unsigned>(r));
    std::string own = rest.substr(0, RecordSize);
    own.resize(RecordSize, ' ');
    users += own + Pattern(RecordSize, 99);
  } else {
    users = rest;
  }
  harness.WriteFile("users", reinterpret_cast<const std::uint8_t*>(users.data()), users.size());

  harness.Run([&] {
    RunReader(DropFileKind::PcboardSys);
    FinishLikeStartDoor();
    CallerInfo.TimeAdjustment = -32768;
    DoorState.HangUpRequested = size % 2 == 1 ? 1 : 0;
    const std::string sysBefore = ReadWholeFile("PCBOARD.SYS");
    const std::string usersBefore = ReadWholeFile("USERS");
    RunWriter(DropFileKind::PcboardSys);

    const std::size_t r = static_cast<std::size_t>(CallerInfo.UserRecord - 1) * RecordSize;
    OnlyChangedIn(usersBefore, ReadWholeFile("USERS"),
                  {{r + 25, r + 48}, {r + 61, r + 92}, {r + 98, r + 99}, {r + 101, r + 114},
                   {r + 123, r + 152}, {r + 185, r + 190}},
                  "USERS");
    const std::string sys = ReadWholeFile("PCBOARD.SYS");
    if (DoorState.HangUpRequested == 1) {
      OnlyChangedIn(sysBefore, sys, {{0, 127}}, "PCBOARD.SYS");
      if (sys.substr(9, 119) != std::string(119, ' ')) std::abort();
      // Four 64-byte entries in a log of its own (removed below).
      if (ReadWholeFile(CallerLogFile()).size() != 256) std::abort();
    } else {
      OnlyChangedIn(sysBefore, sys, {{0, 8}, {11, 12}, {54, 55}, {80, 83}, {109, 110}}, "PCBOARD.SYS");
    }
  });
  DeleteDosFile(CallerLogFile());
  return 0;
}
