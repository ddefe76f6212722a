// PCBoard fixtures built from the record layouts: PCBOARD.SYS, PCBOARD.DAT, the
// USERS file and USERS.SYS, with every byte that no field names given a value
// of its own, so that a write-back that disturbs one shows.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dropfiletest.h"
#include "getsys.h"

// Bytes that vary with the offset and `seed` and are never blanks or NULs.
inline std::string PatternBytes(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x80 + (i * 7 + seed * 13) % 0x7F);
  return s;
}

// Field setters, written apart from the door's own: little-endian integers,
// blank-filled texts (or filled with `fill`).
inline void SetText(std::string& rec, size_t offset, size_t size, std::string_view text,
                    char fill = ' ') {
  for (size_t i = 0; i < size; ++i) rec[offset + i] = i < text.size() ? text[i] : fill;
}
inline void SetInt16(std::string& rec, size_t offset, int value) {
  rec[offset] = static_cast<char>(value & 0xFF);
  rec[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void SetInt32(std::string& rec, size_t offset, std::int64_t value) {
  for (int i = 0; i < 4; ++i) rec[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline int ReadInt16(std::string_view rec, size_t offset) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(rec[offset]) |
                                   static_cast<unsigned char>(rec[offset + 1]) << 8);
}
inline std::int32_t ReadInt32(std::string_view rec, size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(rec[offset + i]);
  return static_cast<std::int32_t>(v);
}
inline int ReadByte(std::string_view rec, size_t offset) { return static_cast<unsigned char>(rec[offset]); }

// The offsets at which `after` differs from `before` (and any past the end
// of the shorter one).
inline std::vector<size_t> ChangedOffsets(std::string_view before, std::string_view after) {
  std::vector<size_t> changed;
  const size_t n = std::max(before.size(), after.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= before.size() || i >= after.size() || before[i] != after[i]) changed.push_back(i);
  }
  return changed;
}

// `offset` .. `offset` + `count` - 1, to spell expected change lists.
inline std::vector<size_t> Span(size_t offset, size_t count) {
  std::vector<size_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(offset + i);
  return out;
}
inline std::vector<size_t> Joined(std::initializer_list<std::vector<size_t>> parts) {
  std::vector<size_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Node 2, remote caller JOHN Q PUBLIC on COM2, user record 3; local display
// and page bell on, printer and caller alarm off, no sysop flag, colour.
inline std::string PcboardSysFixture() {
  std::string rec = PatternBytes(128, 1);
  SetText(rec, 0, 2, "-1");
  SetText(rec, 2, 2, " 0");
  SetText(rec, 4, 2, "-1");
  SetText(rec, 6, 2, " 0");
  SetText(rec, 8, 1, " ");
  SetText(rec, 9, 2, "-1");
  SetText(rec, 11, 1, "Y");
  SetText(rec, 12, 1, "U");
  SetText(rec, 13, 5, "38400");
  SetText(rec, 18, 5, "14400");
  SetInt16(rec, 23, 3);
  SetText(rec, 25, 15, "JOHN");
  SetText(rec, 40, 12, "SECRET");
  SetInt16(rec, 52, 842);
  SetInt16(rec, 54, 7);
  SetText(rec, 56, 5, "14:02");
  SetInt16(rec, 61, 60);
  SetInt16(rec, 63, 2048);
  SetText(rec, 80, 4, ".SPA");
  SetText(rec, 84, 25, "JOHN Q PUBLIC");
  SetInt16(rec, 109, 45);
  rec[111] = 2;
  SetText(rec, 125, 1, "2");
  return rec;
}

// A PCBOARD.DAT of `lines` lines naming the USERS file and the caller log.
inline std::string PcboardDatFixture(const std::string& usersPath, const std::string& logPath,
                                     const std::string& line78 = "0", int lines = 125) {
  std::string out;
  for (int n = 1; n <= lines; ++n) {
    std::string line = "setting " + std::to_string(n) + ", \"as is\"";
    if (n == 29) line = usersPath;
    if (n == 30) line = logPath;
    if (n == 78) line = line78;
    out += line + "\r\n";
  }
  return out;
}

// The caller's USERS file record (number 3 of the fixture).
inline std::string UsersRecordFixture() {
  std::string rec = PatternBytes(400, 3);
  SetText(rec, 25, 24, "SPRINGFIELD, IL");
  SetText(rec, 61, 13, "217-555-3434");
  SetText(rec, 74, 13, "217-555-1212");
  SetText(rec, 87, 6, "940315");
  SetText(rec, 98, 1, "N");
  SetText(rec, 99, 1, "Z");
  SetText(rec, 101, 6, "940301");
  rec[107] = 110;
  SetInt16(rec, 108, 1024);
  rec[110] = 23;
  SetInt16(rec, 111, 5);
  SetInt16(rec, 113, 300);
  SetText(rec, 123, 30, "Likes the door");
  SetText(rec, 185, 6, "991231");
  return rec;
}

// Four records: other callers around the caller's record 3.
inline std::string UsersFileFixture() {
  return PatternBytes(400, 10) + PatternBytes(400, 11) + UsersRecordFixture() + PatternBytes(400, 12);
}
inline constexpr size_t CallerRecordOffset = 800;

// USERS.SYS of `version`: 258 bytes below 1500, 285 from 1500 on.
inline std::string UsersSysFixture(int version) {
  std::string rec = PatternBytes(version >= 1500 ? 285 : 258, 5);
  SetInt16(rec, 0, version);
  rec[39] = 0;
  SetText(rec, 40, 26, "JOHN DOE", '\0');
  SetText(rec, 66, 25, "SPRINGFIELD", '\0');
  SetText(rec, 91, 13, "SECRET", '\0');
  SetText(rec, 104, 14, "217-555-3434", '\0');
  SetText(rec, 118, 14, "217-555-1212");
  SetInt16(rec, 132, 34400);
  SetText(rec, 134, 6, "09:15 ");
  rec[140] = 1;
  SetText(rec, 141, 1, "Z");
  SetInt16(rec, 145, 110);
  SetInt16(rec, 147, 1024);
  rec[149] = 23;
  SetInt16(rec, 150, 5);
  SetInt16(rec, 152, 300);
  SetInt32(rec, 154, 123456);
  SetText(rec, 158, 31, "Likes the door", '\0');
  SetInt16(rec, 220, 500);
  SetInt16(rec, 222, 36524);
  SetInt16(rec, 226, 7);
  SetInt32(rec, 228, 10000000);
  SetInt32(rec, 232, 2000000);
  rec[236] = 0;
  SetInt32(rec, 250, -1234);
  SetInt32(rec, 254, 48);
  if (version >= 1500) {
    rec[258] = '1';
    SetText(rec, 259, 26, "JOHNNY", '\0');
  }
  return rec;
}

// The PCBoard installation of the tests: PCBOARD.SYS (or USERS.SYS with it),
// PCBOARD.DAT, the USERS file and the caller log, all in the scratch directory
// under the lower-case names a Linux BBS might use.
class PcboardTest : public DropFileTest {
 protected:
  void SetUp() override {
    DropFileTest::SetUp();
    DoorState.ProgramName = "Vantrel";
  }

  void InstallPcboard(const std::string& pcboardSys = PcboardSysFixture(),
                      const std::string& line78 = "0") {
    dir.Write("pcboard.sys", pcboardSys);
    dir.Write("pcboard.dat", PcboardDatFixture(dir / "USERS", dir / "CALLER", line78));
    dir.Write("users", UsersFileFixture());
  }
  void InstallUsersSys(int version, const std::string& pcboardSys = PcboardSysFixture()) {
    InstallPcboard(pcboardSys);
    dir.Write("users.sys", UsersSysFixture(version));
  }
  void PointAtPcboardSys() { CallerInfo.DropFilePath = DropPath("PCBOARD.SYS"); }
  void PointAtUsersSys() { CallerInfo.DropFilePath = DropPath("USERS.SYS"); }

  // Every file of the installation, to prove that nothing was written.
  struct Snapshot {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Files() const {
    Snapshot s;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      s.names.push_back(e.path().filename());
    }
    std::sort(s.names.begin(), s.names.end());
    for (const std::string& n : s.names) s.bytes.push_back(dir.Read(n));
    return s;
  }

  // The run-time error a call raised (0 when none).
  template <typename F>
  static int ErrorOf(F body) {
    try {
      body();
    } catch (const RunError& e) {
      return e.Number;
    }
    return 0;
  }
};
