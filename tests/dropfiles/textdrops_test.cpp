// CALLINFO.BBS, SFDOORS.DAT, DORINFOx.DEF and TRIBBS.SYS through the kind
// table: each file as a BBS leaves it, read and written back after a visit,
// and each missing file ending in its own error report.
#include <cstdio>
#include <string>

#include "errors.h"
#include "getsys.h"
#include "textdroptest.h"

namespace {

class TextDropsTest : public TextDropTest {};

TEST_F(TextDropsTest, VisitWritesBackWhatChangedAndCarriesTheRest) {
  const struct {
    DropFileKind kind;
    const char* fileName;
    const char* fixture;
    const char* expected;
  } cases[] = {
      {DropFileKind::CallinfoBbs, "callinfo.bbs", "callinfo.bbs", "callinfo.out"},
      {DropFileKind::CallinfoBbs, "callinfo.bbs", "callinfo30.bbs", "callinfo30.out"},
      {DropFileKind::SfdoorsDat, "sfdoors.dat", "sfdoors.dat", "sfdoors.out"},
      {DropFileKind::SfdoorsDat, "sfdoors.dat", "sfdoors32.dat", "sfdoors32.out"},
      {DropFileKind::DorinfoDef, "dorinfo1.def", "dorinfo1.def", "dorinfo1.out"},
      {DropFileKind::DorinfoDef, "dorinfo1.def", "dorinfo12.def", "dorinfo12.out"},
      {DropFileKind::TribbsSys, "tribbs.sys", "tribbs.sys", "tribbs.out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    CallerInfo = CallerRecord{};
    Give(c.fileName, FixtureBytes(c.fixture));
    ASSERT_TRUE(HasWriter(c.kind));
    RunReader(c.kind);
    EXPECT_EQ(CallerInfo.Kind, c.kind);
    AsStartUpDoes();

    // Nothing changed: every carried and every normal line comes back as the
    // BBS wrote it, except where the format writes its own forms.
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    RunWriter(c.kind);
    const std::string unchanged = Written();

    // The visit: the sysop raised the level, 20 minutes went by on the
    // BBS's clock, 30 are left and the download earned a 5-minute credit.
    CallerInfo.SecurityLevel = 120;
    CallerInfo.TimeUsed = 20;
    CallerInfo.TimeLeft = 30;
    CallerInfo.TimeAdjustment = -5;
    RunWriter(c.kind);
    EXPECT_TRUE(SameBytes(FixtureBytes(c.expected), Written()));
    EXPECT_EQ(CrLfLines(unchanged).size(), WrittenLines().size());
  }
}

TEST_F(TextDropsTest, UnchangedFullFilesComeBackByteForByte) {
  const struct {
    DropFileKind kind;
    const char* fileName;
  } cases[] = {
      {DropFileKind::CallinfoBbs, "callinfo.bbs"},
      {DropFileKind::SfdoorsDat, "sfdoors.dat"},
      {DropFileKind::TribbsSys, "tribbs.sys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    CallerInfo = CallerRecord{};
    const std::string original = FixtureBytes(c.fileName);
    Give(c.fileName, original);
    RunReader(c.kind);
    AsStartUpDoes();
    CallerInfo.TimeLeft = CallerInfo.TimeLimit;
    RunWriter(c.kind);
    EXPECT_TRUE(SameBytes(original, Written()));
  }
}

TEST_F(TextDropsTest, MissingFileEndsInErrorFiftyThreeAtTheReadersLocation) {
  const struct {
    DropFileKind kind;
    const char* name;
    int location;
  } cases[] = {
      {DropFileKind::CallinfoBbs, "CALLINFO.BBS", 20},
      {DropFileKind::SfdoorsDat, "SFDOORS.DAT", 120},
      {DropFileKind::DorinfoDef, "DORINFO1.DEF", 40},
      {DropFileKind::TribbsSys, "TRIBBS.SYS", 73},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerInfo = CallerRecord{};
    CallerInfo.DropFilePath = DropPath(c.name);
    std::remove((dir / "TRELIS.ERR").c_str());
    InDirectory(dir.Path(), [&] {
      try {
        RunReader(c.kind);
        ADD_FAILURE() << "reader returned";
      } catch (const ProcessExit& e) {
        EXPECT_EQ(e.Status, 0);
      }
    });
    const std::string expected = ErrorLogLine(53, c.location);
    const std::string logged = dir.Read("TRELIS.ERR");
    EXPECT_EQ(logged.substr(0, logged.find(" ON ")), expected.substr(0, expected.find(" ON ")));
    EXPECT_EQ(CallerInfo.Kind, c.kind);
    EXPECT_EQ(CallerInfo.UserName, "");
    EXPECT_EQ(dir.Read(c.name), "");  // nothing was written in its place
  }
}

}  // namespace
