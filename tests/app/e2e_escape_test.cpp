// Whether a Zmodem download escapes control characters, over each kind of
// line a host gives the door: the real door runs its own driver, which runs a
// stand-in for lrzsz's sz that records the options it was given and succeeds.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "callerharness.h"
#include "doorprocess.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PressEnterPrompt = "Press (ENTER) to Continue";

struct LineKindCase {
  const char* name;
  DoorProcess::Options::Line line;
  const char* extraLine;  // a line after the settings, or ""
  const char* sbbsNode;   // SBBSNODE, or nullptr
  const char* options;    // what sz gets before the file names
};

void PrintTo(const LineKindCase& c, std::ostream* os) { *os << c.name; }

class EscapeOnLine : public ::testing::TestWithParam<LineKindCase> {};

TEST_P(EscapeOnLine, DownloadGivesSzTheOptionsTheLineNeeds) {
  const LineKindCase& c = GetParam();
  using Line = DoorProcess::Options::Line;
  ScratchDir dir;
  std::string config = EndToEndFixture("vantrel.cfg");
  if (*c.extraLine != '\0') config += std::string(c.extraLine) + "\r\n";
  dir.Write("vantrel.cfg", config);
  dir.Write("door.sys", EndToEndFixture("door.sys"));
  dir.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  dir.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
  dir.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
  // The stand-in for sz, found before lrzsz's own.
  dir.Write("stub/sz", "#!/bin/sh\nprintf '%s\\n' \"$*\" > sz.seen\n");
  ASSERT_EQ(chmod((dir / "stub/sz").c_str(), 0755), 0);

  DoorProcess::Options options;
  options.binary = VANTREL_BINARY;
  options.directory = dir.Path();
  options.callerLine = c.line;
  options.arguments = {"vantrel.cfg"};
  if (c.line != Line::SerialPort) options.arguments.push_back("/FD");
  options.errorFile = dir / "door.err";
  const char* path = std::getenv("PATH");
  options.environment = {{"PATH", dir / "stub" + ":" + DriverDirectory() + ":" + (path ? path : "/usr/bin:/bin")}};
  if (c.sbbsNode) options.environment.emplace_back("SBBSNODE", c.sbbsNode);
  DoorProcess door(options);
  ASSERT_TRUE(door.Started());

  const ReferenceTerminal& screen = door.Caller();
  auto prompt = [&] { return screen.RowText(23).find(PressEnterPrompt) != std::string::npos; };
  ASSERT_TRUE(WalkToMenu(door));
  door.SendCaller("D");
  ASSERT_TRUE(door.WaitUntil(
      [&] {
        return DoorProcess::Rows(screen, 1, 22).find("Press enter to return to BBS...") != std::string::npos &&
               prompt();
      },
      "the upgrade after the download"))
      << dir.Read("door.err");

  EXPECT_EQ(dir.Read("sz.seen"), std::string(c.options) + " " + (dir / "files/RULES.TXT") + "\n");
  door.SendCaller("\r");
  EXPECT_EQ(door.WaitForExit(), 0);
}

using Line = DoorProcess::Options::Line;

INSTANTIATE_TEST_SUITE_P(
    Kinds, EscapeOnLine,
    ::testing::Values(
        // Standard I/O of a host the door does not know may rewrite control bytes.
        LineKindCase{"socket_of_an_unknown_host", Line::Socket, "", nullptr, "-q -e -r"},
        LineKindCase{"pty_of_an_unknown_host", Line::Pty, "", nullptr, "-q -e -r"},
        // Synchronet passes a door's bytes as they are.
        LineKindCase{"pty_of_synchronet", Line::Pty, "", "/sbbs/node1/", "-q -r"},
        LineKindCase{"serial_port", Line::SerialPort, "", nullptr, "-q -r"},
        // The sysop's setting decides either way.
        LineKindCase{"pty_set_to_pass_bytes", Line::Pty, "ESCAPE=N", nullptr, "-q -r"},
        LineKindCase{"serial_port_set_to_escape", Line::SerialPort, "Escape = Y", nullptr, "-q -e -r"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
