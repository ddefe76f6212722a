// Feeds arbitrary bytes to the USERS.SYS reader and writer: the first 128
// bytes are the PCBOARD.SYS beside it, the rest USERS.SYS. The write-back may
// change only the bytes its fields name; anything else is a finding.
#include <algorithm>
#include <string>

#include "binrecord.h"
#include "dospath.h"
#include "textfile.h"
#include "fuzzdrop.h"
#include "getsys.h"

namespace {

constexpr std::size_t SysBytes = 128;
constexpr std::size_t RecordSize = 400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  CallerInfo.DropFilePath = "USERS.SYS";
  const std::size_t sysSize = std::min(size, SysBytes);
  harness.WriteFile("pcboard.sys", data, sysSize);
  harness.WriteFile("users.sys", data + sysSize, size - sysSize);

  WritePcboardDat(harness);
  // Enough records of blanks for a small record number; none otherwise.
  const int record = PcboardSysUserRecord(data, sysSize);
  const std::string users(record >= 1 && record <= 12 ? static_cast<std::size_t>(record) * RecordSize : 0, ' ');
  harness.WriteFile("users", reinterpret_cast<const std::uint8_t*>(users.data()), users.size());

  harness.Run([&] {
    RunReader(DropFileKind::UsersSys);
    FinishLikeStartDoor();
    CallerInfo.TimeAdjustment = static_cast<std::int16_t>(size % 2 == 0 ? -100 : 100);
    DoorState.HangUpRequested = size % 3 == 0 ? 1 : 0;
    const std::string before = ReadWholeFile("USERS.SYS");
    RunWriter(DropFileKind::UsersSys);

    const bool alias = CallerInfo.UsersSysRecord.size() == 285;
    OnlyChangedIn(before, ReadWholeFile("USERS.SYS"),
                  {{39, 39}, {132, 139}, {141, 141}, {145, 146}, {149, 157}, {220, 223}, {226, 236},
                   {250, 257}, {259, alias ? 284 : 257}},
                  "USERS.SYS");
  });
  DeleteDosFile(CallerLogFile());  // a fresh log for every input
  return 0;
}
