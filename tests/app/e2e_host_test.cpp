// The real door binary under the rules of a host that keeps the call after its
// door ends (Synchronet): the drop file in the node folder that SBBSNODE names,
// and "hangup.now" there after a log-off, never after a return to the BBS.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "callerharness.h"
#include "doorprocess.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PressEnterPrompt = "Press (ENTER) to Continue";

struct HostExitCase {
  const char* name;
  char menuKey;
  const char* question;
  int exitStatus;
  bool hangupNow;
};

void PrintTo(const HostExitCase& c, std::ostream* os) { *os << c.name; }

class NodeFolderVisit : public ::testing::TestWithParam<HostExitCase> {};

TEST_P(NodeFolderVisit, LogOffLeavesHangupNowAndReturnDoesNot) {
  const HostExitCase& c = GetParam();
  ScratchDir dir;
  // As the host is set up: the drop file in the node folder, line 1 naming
  // it through the host's variable; the return to the BBS allowed.
  std::string config = EndToEndFixture("vantrel.cfg");
  config = "%SBBSNODE%door.sys\r\n" + config.substr(config.find('\n') + 1);
  const std::size_t returnSetting = config.find("DSZ\r\nN\r\n") + 5;
  config.replace(returnSetting, 1, "Y");
  dir.Write("vantrel.cfg", config);
  dir.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  dir.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
  dir.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
  dir.Write("node1/door.sys", EndToEndFixture("door.sys"));

  DoorProcess::Options options;
  options.binary = VANTREL_BINARY;
  options.directory = dir.Path();
  options.arguments = {"vantrel.cfg", "/FD"};
  options.environment = {{"SBBSNODE", dir.Path() + "/node1/"}};
  struct stat before {};
  ASSERT_EQ(stat((dir / "node1/door.sys").c_str(), &before), 0);
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());

  const ReferenceTerminal& screen = door.Caller();
  auto prompt = [&] { return screen.RowText(23).find(PressEnterPrompt) != std::string::npos; };
  ASSERT_TRUE(WalkToMenu(door));
  door.SendCaller(std::string(1, c.menuKey));
  ASSERT_TRUE(door.WaitUntil(
      [&] { return DoorProcess::Rows(screen, 1, 22).find(c.question) != std::string::npos && prompt(); },
      c.question));
  door.SendCaller("\r");
  // A hang-up drops the line and waits for the modem: about eight seconds.
  const std::optional<int> status = door.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.exitStatus);

  EXPECT_EQ(fs::exists(dir / "node1/hangup.now"), c.hangupNow);
  EXPECT_FALSE(fs::exists(dir / "hangup.now"));
  // The drop file found through the variable was written back where it was
  // (a new file renamed over the old one).
  struct stat after {};
  ASSERT_EQ(stat((dir / "node1/door.sys").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not written back";
  EXPECT_EQ(dir.Read("node1/door.sys").substr(0, 7), "COM1:\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    MenuExits, NodeFolderVisit,
    ::testing::Values(HostExitCase{"LogOff", 'F', "Press enter to log off system...", 62, true},
                      HostExitCase{"ReturnToBbs", 'G', "Press enter to return to BBS...", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
