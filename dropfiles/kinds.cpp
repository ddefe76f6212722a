// The table of drop-file kinds: which reader and writer serve each, and which
// path ending selects it at start-up.
#include <string>

#include "doorstate.h"
#include "getsys.h"
#include "runerror.h"

namespace {

// A format whose reader or writer is missing here fails loudly with this
// error ("Illegal Function Call") instead of running the door on an empty
// caller record or dropping the caller's changes at exit.
constexpr int MissingFormatError = 5;

void ReadDoorSysThenUserinfoDat() {
  // USERINFO.DAT only adds to a DOOR.SYS in the same directory: read that
  // first, under the same path with its last 12 characters replaced.
  std::string& path = CallerInfo.DropFilePath;
  const std::string userinfoPath = path;
  struct Restore {
    std::string& path;
    const std::string& saved;
    ~Restore() { path = saved; }
  } restore{path, userinfoPath};
  path = userinfoPath.substr(0, userinfoPath.size() < 12 ? 0 : userinfoPath.size() - 12) +
         "DOOR.SYS";
  ReadDoorSys();
  path = userinfoPath;
  ReadUserinfoDat();
}

void WriteUserinfoDatAtExit() {
  // The BBS learns from line 16 that the door hung the caller up.
  if (DoorState.HangUpRequested == 1) CallerInfo.UserinfoHangUp = "Y";
  WriteUserinfoDat();
}

struct DropFileFormat {
  DropFileKind Kind;
  std::string_view Name;
  void (*Reader)();  // nullptr: not part of this build yet
  void (*Writer)();  // nullptr: not part of this build yet, or never written back
  bool WrittenBack;  // whether the BBS expects the file back at exit
};

constexpr DropFileFormat Formats[] = {
    {DropFileKind::PcboardSys, "PCBOARD.SYS", ReadPcboardSys, WritePcboardSys, true},
    {DropFileKind::UsersSys, "USERS.SYS", ReadUsersSys, WriteUsersSys, true},
    {DropFileKind::DoorSys, "DOOR.SYS", ReadDoorSys, WriteDoorSys, true},
    {DropFileKind::CallinfoBbs, "CALLINFO.BBS", ReadCallinfoBbs, WriteCallinfoBbs, true},
    {DropFileKind::ChainTxt, "CHAIN.TXT", ReadChainTxt, nullptr, false},
    {DropFileKind::DorinfoDef, "DORINFOx.DEF", ReadDorinfoDef, WriteDorinfoDef, true},
    {DropFileKind::SfdoorsDat, "SFDOORS.DAT", ReadSfdoorsDat, WriteSfdoorsDat, true},
    {DropFileKind::UserinfoDat, "USERINFO.DAT", ReadDoorSysThenUserinfoDat,
     WriteUserinfoDatAtExit, true},
    {DropFileKind::GtuserBbs, "GTUSER.BBS", ReadGtuserBbs, nullptr, false},
    {DropFileKind::TribbsSys, "TRIBBS.SYS", ReadTribbsSys, WriteTribbsSys, true},
    {DropFileKind::Door32Sys, "DOOR32.SYS", ReadDoor32Sys, nullptr, false},
};

const DropFileFormat* FindFormat(DropFileKind kind) {
  for (const DropFileFormat& f : Formats) {
    if (f.Kind == kind) return &f;
  }
  return nullptr;
}

// Tried in this order; the first match wins. DORINFO is found anywhere in the
// last 12 characters because its node digit (DORINFO1.DEF, DORINFOA.DEF) and
// extension vary.
struct PathTest {
  std::string_view Text;
  bool InLastTwelve;  // false: the path ends with Text
  DropFileKind Kind;
};

constexpr PathTest PathTests[] = {
    {"PCBOARD.SYS", false, DropFileKind::PcboardSys},
    {"USERS.SYS", false, DropFileKind::UsersSys},
    {"DOOR.SYS", false, DropFileKind::DoorSys},
    {"CALLINFO.BBS", false, DropFileKind::CallinfoBbs},
    {"CHAIN.TXT", false, DropFileKind::ChainTxt},
    {"DORINFO", true, DropFileKind::DorinfoDef},
    {"SFDOORS.DAT", false, DropFileKind::SfdoorsDat},
    {"USERINFO.DAT", false, DropFileKind::UserinfoDat},
    {"GTUSER.BBS", false, DropFileKind::GtuserBbs},
    {"TRIBBS.SYS", false, DropFileKind::TribbsSys},
    {"DOOR32.SYS", false, DropFileKind::Door32Sys},
};

}  // namespace

DropFileKind SelectDropFileKind(std::string_view upperPath) {
  const std::string_view lastTwelve = upperPath.substr(upperPath.size() < 12 ? 0 : upperPath.size() - 12);
  for (const PathTest& t : PathTests) {
    const bool match = t.InLastTwelve ? lastTwelve.find(t.Text) != std::string_view::npos
                                      : upperPath.ends_with(t.Text);
    if (match) return t.Kind;
  }
  return DropFileKind::None;
}

std::string_view DropFileKindName(DropFileKind kind) {
  const DropFileFormat* f = FindFormat(kind);
  return f ? f->Name : "no drop file";
}

void RunReader(DropFileKind kind) {
  const DropFileFormat* f = FindFormat(kind);
  if (!f || !f->Reader) {
    RaiseError(MissingFormatError, 0,
               "no reader for " + std::string(DropFileKindName(kind)));
  }
  f->Reader();
}

bool HasWriter(DropFileKind kind) {
  const DropFileFormat* f = FindFormat(kind);
  return f && f->WrittenBack;
}

bool IsReadOnlyKind(DropFileKind kind) {
  const DropFileFormat* f = FindFormat(kind);
  return f && !f->WrittenBack;
}

void RunWriter(DropFileKind kind) {
  const DropFileFormat* f = FindFormat(kind);
  if (!f || !f->WrittenBack || !f->Writer) {
    RaiseError(MissingFormatError, 0,
               "no write-back for " + std::string(DropFileKindName(kind)));
  }
  f->Writer();
}
