// Start-up corners where the local run and the version check meet the exit:
// what a LOCAL command line keeps of the configuration header, and how the exit
// after a failed version check knows the run is local.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "callerrecord.h"
#include "configfile.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "startup.h"
#include "dosversion.h"

namespace {

class StartCornersTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    DoorState.ProgramName = "Vantrel";
    DoorState.ProgramVersion = " v1.6";
    env.Set("VANTREL_DRIVE_C", dir.Path());
  }

  int Start(const std::string& tail) {
    SetCommandLineTail(tail);
    return RunToEnd(StartDoor);
  }

  static bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= ScreenModel::Rows; ++row) {
      if (LocalScreen().RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// The exit that follows the version message finds no drop-file kind. A BBS
// run says so with the write-error banner; a LOCAL run has nothing to write
// back and only returns to DOS, the version message still in view.
TEST_F(StartCornersTest, OldDosExitKnowsALocalCommandLine) {
  struct Case {
    const char* tail;
    bool local;
  };
  for (const Case& c : {Case{"DOOR.CFG", false}, Case{"door.cfg local", true},
                        Case{"C:\\LOCALBBS\\DOOR.CFG", false}}) {
    SCOPED_TRACE(c.tail);
    SetUp();
    SetDosVersionForTest(2, 11);
    EXPECT_EQ(Start(c.tail), 0);
    EXPECT_EQ(ScreenShows("Returning you to DOS"), c.local);
    EXPECT_EQ(ScreenShows("Error writing System File!!"), !c.local);
    EXPECT_EQ(ScreenShows("This program requires the use of DOS 3.x and above!!"), c.local)
        << "only the banner clears the message away";
    EXPECT_TRUE(Files().empty());
  }
}

}  // namespace
