// Feeds arbitrary bytes to the USERS.SYS reader and writer: the first 128
// bytes are the PCBOARD.SYS beside it, the rest USERS.SYS. The write-back may
// change only the bytes its fields name; anything else is a finding.
#include <algorithm>
#include <string>

#include "binrecord.h"
#include "dosfiles.h"
#include "fuzzdrop.h"
#include "getsys.h"

namespace {

constexpr std::size_t SysBytes = 128;
constexpr std::size_t RecordSize = 400;

bool InRanges(std::size_t offset, std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
  for (const auto& [first, last] : ranges) {
    if (offset >= first && offset <= last) return true;
  }
  return false;
}

void OnlyChangedIn(const std::string& before, const std::string& after,
                   std::initializer_list<std::pair<std::size_t, std::size_t>> ranges, const char* what) {
  if (before.size() != after.size()) {
    std::fprintf(stderr, "%s: %zu bytes became %zu\n", what, before.size(), after.size());
    std::abort();
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] && !InRanges(i, ranges)) {
      std::fprintf(stderr, "%s: byte %zu changed\n", what, i);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzHarness& harness = TheFuzzHarness();
  harness.Reset();
  unsetenv("PCBDAT");
  CallerInfo.DropFilePath = "USERS.SYS";
  const std::size_t sysSize = std::min(size, SysBytes);
  harness.WriteFile("pcboard.sys", data, sysSize);
  harness.WriteFile("users.sys", data + sysSize, size - sysSize);

  std::string dat;
  for (int n = 1; n <= 119; ++n) dat += (n == 29 ? "USERS" : n == 30 ? "CALLER" : "x") + std::string("\r\n");
  harness.WriteFile("pcboard.dat", reinterpret_cast<const std::uint8_t*>(dat.data()), dat.size());
  // Enough records of blanks for a small record number; none otherwise.
  const int record = sysSize >= 25 ? static_cast<std::int16_t>(data[23] | data[24] << 8) : 0;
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
