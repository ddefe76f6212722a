// What every fuzz target shares: a scratch directory to work in and a platform
// that never waits or talks to anybody, so that one input runs in microseconds.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "callerrecord.h"
#include "clock.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "doorstate.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "callerwatch.h"

class FuzzHarness {
 public:
  FuzzHarness() {
    // Every file the door touches (the input, TRELIS.ERR, drive C:) lives in
    // one directory of its own, removed when the fuzzer ends normally.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
      std::perror("fuzz scratch directory");
      std::abort();
    }
    dir_ = pattern;
    setenv("VANTREL_DRIVE_C", dir_.c_str(), 1);
    setenv("VANTREL_CONSOLE", "none", 1);
    SetClock(&clock_);
    SetConsole(&console_);
  }
  ~FuzzHarness() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FuzzHarness(const FuzzHarness&) = delete;
  FuzzHarness& operator=(const FuzzHarness&) = delete;

  // Every input starts from the state of a fresh process at 10:00 in the morning.
  void Reset() {
    CloseConfigFile();
    DisarmCarrierWatch();
    ResetExitStatus();
    CallerInfo = CallerRecord{};
    DoorState = DoorStateRecord{};
    DoorState.ProgramName = "Vantrel";
    DoorState.ProgramVersion = " v1.6";
    DoorState.KeyboardTimeout = 240;
    Terminal = TerminalStateRecord{};
    Status = StatusRecord{};
    LocalScreen() = ScreenModel{};
    clock_.Set(LocalTime{2026, 3, 15, 10, 0, 0});
    link_.emplace();
    SetLink(&*link_);
    std::remove("TRELIS.ERR");  // grows with every reported error otherwise
  }

  // Stores the input under `name` in the scratch directory.
  void WriteFile(const char* name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }

  // Runs `body`; the door's designed ends of a bad input (a run-time error, the
  // error report ending the process) are accepted, anything else is a finding.
  template <class Body>
  void Run(Body body) {
    try {
      body();
    } catch (const RunError&) {
    } catch (const ProcessExit&) {
    }
    CloseConfigFile();
  }

 private:
  std::string dir_;
  FakeClock clock_;
  NullConsole console_;
  std::optional<FakeLink> link_;
};

inline FuzzHarness& TheFuzzHarness() {
  static FuzzHarness harness;
  return harness;
}

// What start-up does with a freshly read caller record: the first name from
// the full name, the local flag from the speed, and the status line.
inline void FinishLikeStartDoor() {
  CallerRecord& c = CallerInfo;
  if (c.FirstName.empty()) {
    const std::size_t blank = c.UserName.find(' ');
    if (blank != std::string::npos) c.FirstName = c.UserName.substr(0, blank);
  }
  c.LocalMode = c.ConnectSpeed == "LOCAL" ? 1 : 0;
  DrawStatusLine();
}

// Byte ranges of a file, first and last offset of each.
using ByteRanges = std::initializer_list<std::pair<std::size_t, std::size_t>>;

inline bool InRanges(std::size_t offset, ByteRanges ranges) {
  for (const auto& [first, last] : ranges) {
    if (offset >= first && offset <= last) return true;
  }
  return false;
}

// Aborts when `after` differs from `before` outside `ranges` or in length:
// what a writer may change of the file it writes back.
inline void OnlyChangedIn(const std::string& before, const std::string& after, ByteRanges ranges,
                          const char* what) {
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

// The caller's record number in the USERS file, from bytes 23-24 of the
// PCBOARD.SYS at `sys` (0 when the file is shorter).
inline int PcboardSysUserRecord(const std::uint8_t* sys, std::size_t size) {
  return size >= 25 ? static_cast<std::int16_t>(sys[23] | sys[24] << 8) : 0;
}

// A PCBOARD.DAT of 119 lines beside the drop file, where the reader looks for
// it (PCBDAT unset): line 29 names the USERS file, line 30 the caller log and
// line 78 says whether to exit after the caller.
inline void WritePcboardDat(FuzzHarness& harness, const std::string& exitAfterCaller = "x") {
  unsetenv("PCBDAT");
  std::string dat;
  for (int n = 1; n <= 119; ++n) {
    dat += n == 29 ? "USERS" : n == 30 ? "CALLER" : n == 78 ? exitAfterCaller : "x";
    dat += "\r\n";
  }
  harness.WriteFile("pcboard.dat", reinterpret_cast<const std::uint8_t*>(dat.data()), dat.size());
}
