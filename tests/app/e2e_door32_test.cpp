// DOOR32.SYS visits as today's hosts make them, each host played as it was
// measured: the caller's own telnet socket handed over by descriptor (WWIV,
// Max NG), Synchronet's raw loopback relay pair, ENiGMA's pseudo-terminal
// with /FD, and the host's listening socket the door connects to (a TCP port
// or a UNIX socket). The test is the host and the caller's program at once,
// and receives a Zmodem download with lrzsz's rz of a file holding every
// byte value. Also: a DOOR32.SYS without a line is refused at once, a host
// that stops reading the moment the door ends still gets the farewell, binary
// mode is kept after a transfer for a caller who asked for it at connect, and
// callers who flood the line, answer late or never answer the terminal's
// questions.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callerharness.h"
#include "process.h"
#include "userlog.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The descriptor the caller's socket has in the door, as DOOR32.SYS line 2 names it.
constexpr int DoorSocketFd = 5;

// The telnet names the checks below spell out.
constexpr unsigned char IAC = telnet::Iac, DONT = telnet::Dont, DO = telnet::Do, WONT = telnet::Wont,
                        WILL = telnet::Will;
constexpr unsigned char BINARY = telnet::Binary, ECHO = telnet::Echo, SGA = telnet::Sga;

// The door's installation for a DOOR32.SYS host, FF.BIN the required file;
// `returnToBbs`: the menu's G leaves for the BBS.
void WriteInstallation(const ScratchDir& door, bool returnToBbs = false) {
  door.Write("vantrel.cfg", std::string("DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\nValidated\r\n"
                                        "15\r\nFF.BIN\r\nN\r\nDSZ\r\n") +
                                (returnToBbs ? "Y" : "N") + "\r\nN\r\nfiles\\\r\nN\r\n");
  door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
  door.Write("VanTrel1.LST", EndToEndFixture("VanTrel1.LST"));
  fs::create_directories(door / "received");
}

// Every byte value, runs of 255, and the line ends that text modes eat or
// change: CR LF, CR NUL, a lone LF, a lone CR.
std::string EveryByteFile() {
  std::string file;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) file += static_cast<char>(b);
    file += std::string(97, '\xff');
    file += std::string("\r\n\r\0\n\r\xff\r", 8);
  }
  return file;
}

// From the title screen to the menu with the required file queued.
void WalkToMenu(DoorHost& host) {
  ASSERT_TRUE(WalkToMenu(
      host, [](const ReferenceTerminal& t) { return t.RowText(10).find("FF.BIN") != std::string::npos; },
      "the menu with the file queued"));
}

bool UpgradeShown(const ReferenceTerminal& t) {
  return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
}

// The door's telnet commands in the order sent, as text.
std::string Trace(const TelnetPeer& peer) {
  std::string out;
  for (const auto& [verb, option] : peer.commands) {
    static const char* const verbs[] = {"WILL", "WONT", "DO", "DONT"};
    out += std::string(out.empty() ? "" : " ") + verbs[verb - WILL] + " " +
           (option == BINARY ? "BINARY" : option == ECHO ? "ECHO" : option == SGA ? "SGA" : std::to_string(option));
  }
  return out;
}

// The door's installation for a DOOR32.SYS telnet visit: FF.BIN required,
// `minutes` left, the caller's emulation as the BBS names it (7: none the door
// knows; 1: ANSI).
std::string InstallDoor(ScratchDir& door, int minutes = 45, int emulation = 7) {
  WriteInstallation(door);
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n" + std::to_string(emulation) +
      "\r\nJohn Q Public\r\nJohnny\r\n20\r\n" + std::to_string(minutes) + "\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  door.Write("files/FF.BIN", std::string(100, 'x'));
  return door32;
}

bool TitleShown(const ReferenceTerminal& t) {
  return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
}

// The caller asked for binary both ways at connect (as SyncTERM does), or not.
class Door32TelnetVisit : public ::testing::TestWithParam<bool> {};

TEST_P(Door32TelnetVisit, ZmodemDownloadOfIacBytesArrivesWhole) {
  const bool binaryAtConnect = GetParam();
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  ScratchDir door;
  WriteInstallation(door);
  const std::string door32 =
      "2\r\n" + std::to_string(DoorSocketFd) + "\r\n115200\r\nTest BBS 1.0\r\n7\r\nJohn Q Public\r\n"
      "Johnny\r\n20\r\n45\r\n1\r\n1\r\n";
  door.Write("door32.sys", door32);
  // IAC after IAC, and a CR before a NUL and an LF, which text mode would eat.
  std::string file(40000, '\xff');
  for (std::size_t at = 1000; at + 4 < file.size(); at += 5000) file.replace(at, 4, std::string("\r\0\r\n", 4));
  door.Write("files/FF.BIN", file);

  DoorHost host;
  host.Start(door.Path(), HostSetup{}, binaryAtConnect ? host.AskForBinary() : "");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  // The door asked to echo and to do without go-ahead, and in text mode
  // sends a bare CR as CR NUL.
  EXPECT_TRUE(host.Peer().Saw(WILL, ECHO));
  EXPECT_TRUE(host.Peer().Saw(WILL, SGA));
  EXPECT_EQ(host.Wire().find(std::string("\r\0", 2)) != std::string::npos, !binaryAtConnect);
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the menu with the file queued", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos &&
           t.RowText(10).find("FF.BIN") != std::string::npos;
  }));
  host.Type("D");
  ASSERT_TRUE(host.WaitForText(5, " Please start your ZMODEM download NOW! "));
  const std::optional<int> rz = host.ReceiveWithRz(door / "received");
  ASSERT_EQ(rz, 0) << "rz did not receive the file\n" << door.Read("rz.err");

  ASSERT_TRUE(host.WaitFor("the upgrade message", UpgradeShown));
  // Binary for the transfer, then the modes of before it: text mode again,
  // or binary kept for a caller who asked for it (the door only agreed).
  EXPECT_EQ(Trace(host.Peer()), binaryAtConnect ? "WILL ECHO WILL SGA DO BINARY WILL BINARY"
                                                 : "WILL ECHO WILL SGA WILL BINARY DO BINARY WONT BINARY DONT BINARY");
  EXPECT_EQ(host.Peer().BinaryIn(), binaryAtConnect);
  host.Type("\r");
  EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");

  EXPECT_TRUE(door.Read("received/FF.BIN") == file) << "FF.BIN differs";
  EXPECT_EQ(door.Read("door32.sys"), door32) << "the host never reads it back";
  EXPECT_EQ(door.Read("vantrel1.log"), "John Q public\r\n");
}

INSTANTIATE_TEST_SUITE_P(Callers, Door32TelnetVisit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BinaryAtConnect" : "TextAtConnect"; });

// Names and contents of the files in `dir`, TRELIS.ERR aside.
std::map<std::string, std::string> FilesBut(const ScratchDir& dir, const std::string& exception) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    const std::string name = fs::relative(e.path(), dir.Path()).string();
    if (name != exception) files[name] = e.is_regular_file() ? dir.Read(name) : "<folder>";
  }
  return files;
}

// A DOOR32.SYS that gives no line for a visit that was asked for (ENiGMA's
// 2 and -1 without /FD; /FD with nothing on standard input and output, as
// Synchronet's socket mode leaves it): refused within a second, the reason on
// standard error and in the error log, and no other file touched.
TEST(Door32NoLine, RefusedAtOnceWithTheReasonAndNoFileChanged) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string why;
  } cases[] = {
      {"without /FD", {"vantrel.cfg"}, "DOOR32.SYS line 2 is -1 and no /FD: no caller's line"},
      {"with /FD", {"vantrel.cfg", "/FD"},
       "DOOR32.SYS line 2 is -1 and /FD finds no connection on standard input and output: no caller's line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir door;
    WriteInstallation(door);
    door.Write("files/FF.BIN", "data");
    door.Write("door32.sys", "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n");
    door.Write("vantrel1.log", "Someone else\r\n");
    door.Write("door.err", "");
    const auto before = FilesBut(door, "door.err");
    const auto start = Clock::now();
    DoorHost host;
    host.Start(door.Path(), HostSetup{HostLine::Nothing, HostSpeech::Door, -1, c.arguments, {}, ""});
    if (HasFatalFailure()) return;
    EXPECT_EQ(host.WaitForExit(std::chrono::seconds(5)), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(door.Read("door.err").find(c.why), std::string::npos) << door.Read("door.err");
    EXPECT_NE(door.Read("TRELIS.ERR").find("\r\n  " + c.why + "\r\n"), std::string::npos)
        << door.Read("TRELIS.ERR");
    auto after = FilesBut(door, "door.err");
    after.erase("TRELIS.ERR");
    EXPECT_EQ(after, before);
  }
}

// A host that relays the pseudo-terminal only while the door runs (WWIV: one
// byte per pass, after a look at whether the door has ended) still gets the
// farewell: the door holds the line until it has gone.
TEST(Door32Farewell, AHostThatStopsReadingAtTheExitStillGetsIt) {
  ScratchDir door;
  WriteInstallation(door, true);
  door.Write("files/FF.BIN", "data");
  door.Write("door32.sys", "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n");
  DoorHost host;
  host.Start(door.Path(), HostSetup{HostLine::Pty, HostSpeech::Bridge, -1, {"vantrel.cfg", "/FD"}, {}, ""});
  if (HasFatalFailure()) return;
  WalkToMenu(host);
  if (HasFatalFailure()) return;
  host.Type("G");
  ASSERT_TRUE(host.WaitFor("the way back", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  EXPECT_EQ(host.RelayUntilExit(), 0);
  EXPECT_NE(host.Dump().find("Please wait while Test BBS reloads."), std::string::npos) << host.Dump();
}

// Each host as it was measured: its DOOR32.SYS bytes (LF line ends), the line
// it hands over, who speaks telnet to the caller, and the door's command line.
struct HostCase {
  const char* name;
  HostSetup setup;
  std::string door32;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class Door32HostVisit : public ::testing::TestWithParam<HostCase> {};

TEST_P(Door32HostVisit, EveryByteValueArrivesAndTheCallerIsRewarded) {
  ASSERT_FALSE(FindOnPath("rz").empty()) << "lrzsz's rz is needed for this test";
  const HostCase& c = GetParam();
  ScratchDir door;
  WriteInstallation(door);
  door.Write("door32.sys", c.door32);
  const std::string file = EveryByteFile();
  door.Write("files/FF.BIN", file);
  HostSetup setup = c.setup;
  for (std::string& e : setup.environment) {
    if (e.starts_with("SBBSNODE=")) e += door.Path() + "/";
  }

  DoorHost host;
  host.Start(door.Path(), setup);
  if (HasFatalFailure()) return;
  WalkToMenu(host);
  if (HasFatalFailure()) return;
  host.Type("D");
  // On a raw line the driver's first bytes may land on the message already.
  ASSERT_TRUE(host.WaitForText(5, "ZMODEM download NOW! "));
  const std::optional<int> rz = host.ReceiveWithRz(door / "received");
  ASSERT_EQ(rz, 0) << "rz did not receive the file\n" << door.Read("rz.err") << door.Read("door.err");
  ASSERT_TRUE(host.WaitFor("the upgrade message", UpgradeShown));
  host.Type("\r");
  EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");

  EXPECT_TRUE(door.Read("received/FF.BIN") == file) << "FF.BIN differs";
  EXPECT_EQ(door.Read("vantrel1.log"), FormattedName("Test Caller") + "\r\n") << "the reward";
  EXPECT_EQ(door.Read("door32.sys"), c.door32) << "the host never reads it back";
  if (c.setup.speech != HostSpeech::Door) {
    // The host speaks telnet to the caller: from the door, not one command,
    // and no byte 255 outside the transfer.
    const std::string around = host.WireAroundTransfer();
    EXPECT_EQ(TelnetCommandsIn(around), 0) << "no telnet command outside the transfer";
    EXPECT_EQ(around.find('\xff'), std::string::npos) << EscapeBytes(around.substr(0, 200));
  } else {
    EXPECT_TRUE(host.Peer().Saw(WILL, ECHO));
  }
}

const std::string WwivDoor32 = "0\n4\n38400\nWWIV 5.9.0\n2\nTest Caller\nTEST CALLER\n20\n1080\n1\n1\n";

INSTANTIATE_TEST_SUITE_P(
    Hosts, Door32HostVisit,
    ::testing::Values(
        // WWIV 5, Exec Mode "DOOR32 (Socket)": the caller's own telnet socket
        // on descriptor 4, line 1 0 on Linux, line 9 in seconds.
        HostCase{"WwivDoor32Socket", HostSetup{HostLine::InheritedSocket, HostSpeech::Door, 4, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32},
        // Max NG's xtern_door32: the caller's socket, telnet the door's.
        HostCase{"MaxNgDoor32", HostSetup{HostLine::InheritedSocket, HostSpeech::Door, 5, {"vantrel.cfg"}, {}, ""},
                 "2\n5\n38400\nMax NG 1.0\n2\nTest Caller\nTest Caller\n20\n45\n1\n1\n"},
        // Synchronet, I/O Method "Socket", Untranslated: its loopback relay
        // pair on descriptor 12, SBBSNODE set, 255 doubled by Synchronet.
        HostCase{"SynchronetSocket", HostSetup{HostLine::LoopbackPair, HostSpeech::Host, 12, {"vantrel.cfg"}, {"SBBSNODE="}, ""},
                 "2\n12\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nTest Caller\nTest Caller\n50\n56\n1\n1\n"},
        // ENiGMA½, io: stdio: a pseudo-terminal, DOOR32.SYS 2 and -1, /FD.
        HostCase{"EnigmaStdio", HostSetup{HostLine::Pty, HostSpeech::Bridge, -1, {"vantrel.cfg", "/FD"}, {}, ""},
                 "2\n-1\n38400\nENiGMA 1/2 0.5\n1\nTest Caller\nTest Caller\n20\n45\n1\n1\n"},
        // WWIV's "Listen Socket Port" (%Z) and "Listen UNIX Socket": the door
        // connects; WWIV relays through its own telnet layer.
        HostCase{"WwivListenPort", HostSetup{HostLine::ListenTcp, HostSpeech::Host, -1, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32},
        HostCase{"WwivListenUnixSocket", HostSetup{HostLine::ListenUnix, HostSpeech::Host, -1, {"vantrel.cfg"}, {}, ""},
                 WwivDoor32}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// The telnet socket carries every byte (the door doubles IAC itself), so sz
// goes without escaping control characters unless the sysop's setting asks
// for it. A stand-in for lrzsz's sz records what the driver gave it.
TEST(Door32TelnetVisit, ZmodemEscapesOnlyWhenTheSettingSays) {
  struct Case {
    const char* name;
    const char* extraLine;
    const char* options;
  };
  for (const Case& c : {Case{"no setting", "", "-q -r"}, Case{"ESCAPE=Y", "ESCAPE=Y\r\n", "-q -e -r"}}) {
    SCOPED_TRACE(c.name);
    ScratchDir door;
    door.Write("vantrel.cfg", std::string("DOOR32.SYS\r\nTest BBS\r\nPat\r\nSysop\r\nreserved\r\n\r\n"
                                          "Validated\r\n15\r\nRULES.TXT\r\nN\r\nDSZ\r\nN\r\nN\r\nfiles\\\r\nN\r\n") +
                                  c.extraLine);
    door.Write("door32.sys", "2\r\n" + std::to_string(DoorSocketFd) +
                                 "\r\n115200\r\nTest BBS 1.0\r\n7\r\nJohn Q Public\r\nJohnny\r\n20\r\n45\r\n1\r\n1\r\n");
    door.Write("welcome.ans", EndToEndFixture("welcome.ans"));
    door.Write("files/RULES.TXT", EndToEndFixture("RULES.TXT"));
    door.Write("stub/sz", "#!/bin/sh\nprintf '%s\\n' \"$*\" > sz.seen\n");
    ASSERT_EQ(chmod((door / "stub/sz").c_str(), 0755), 0);

    DoorHost host;
    HostSetup setup;
    setup.pathFront = door / "stub";
    host.Start(door.Path(), setup);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.WaitFor("the title screen", [](const ReferenceTerminal& t) {
      return t.RowText(1).find("VantrelX  v1.6") == 0 && PressEnterShown(t);
    }));
    host.Type("\r");
    ASSERT_TRUE(host.WaitFor("the introduction", [](const ReferenceTerminal& t) {
      return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
    }));
    host.Type("\r");
    ASSERT_TRUE(host.WaitFor("the menu", [](const ReferenceTerminal& t) {
      return t.RowText(4).find("Edit File Queue") != std::string::npos;
    }));
    host.Type("D");
    ASSERT_TRUE(host.WaitFor("the upgrade message", [](const ReferenceTerminal& t) {
      return t.RowText(11).find("Press enter to return to BBS...") != std::string::npos && PressEnterShown(t);
    })) << door.Read("door.err");
    EXPECT_EQ(door.Read("sz.seen"), std::string(c.options) + " " + (door / "files/RULES.TXT") + "\n");
    host.Type("\r");
    EXPECT_EQ(host.WaitForExit(), 0) << host.Dump() << door.Read("door.err");
  }
}

// What the sanitizer's allocator keeps of freed memory would count as the
// door's own; without it the peak is the door's.
const char* const PlainAllocator =
    "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0:detect_leaks=0";

// A telnet visit on the caller's own socket whose door runs with the plain
// allocator.
HostSetup PlainAllocatorSetup() {
  HostSetup setup;
  setup.environment = {PlainAllocator};
  return setup;
}

bool TitleAnywhere(const ReferenceTerminal& t) {
  for (int row = 1; row <= 24; ++row) {
    if (t.RowText(row).find("VantrelX  v1.6") != std::string::npos) return true;
  }
  return false;
}

// A caller who floods the line while either terminal probe waits: the probe
// ends by its own deadline (the flood lasts 20 seconds), and the door keeps
// no more memory than on a quiet visit. With no answer to the cursor request
// the title comes by the probe's bound (the character-set question is not
// asked); with the probe answered and the question not, 2 seconds later.
TEST(Door32Flood, EitherProbeEndsOnTimeAndKeepsLittle) {
  ScratchDir door;
  InstallDoor(door);
  long quietKb = 0;
  {
    DoorHost quiet;
    quiet.Start(door.Path(), PlainAllocatorSetup());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(quiet.WaitFor("the title screen", TitleShown));
    quiet.Drain(std::chrono::seconds(1));
    quietKb = quiet.PeakKb();
  }
  const std::string tabs(4096, '\t');  // no key anywhere in the door
  struct Case {
    const char* name;
    int reportsAnswered;
    std::chrono::milliseconds titleBy;
  };
  for (const Case& c : {Case{"flood at the terminal probe", 0, std::chrono::milliseconds(6500)},
                        Case{"flood at the character-set question", 1, std::chrono::milliseconds(8000)}}) {
    SCOPED_TRACE(c.name);
    DoorHost host;
    host.reportsAnswered = c.reportsAnswered;
    host.Start(door.Path(), PlainAllocatorSetup());
    if (HasFatalFailure()) return;
    std::optional<std::chrono::milliseconds> titleAt;
    host.Flood(tabs, std::chrono::seconds(20), true, TitleAnywhere, &titleAt);
    ASSERT_TRUE(titleAt.has_value()) << host.Dump();
    EXPECT_LE(titleAt->count(), c.titleBy.count()) << host.Dump();
    const long floodKb = host.PeakKb();
    std::cout << c.name << ": title after " << titleAt->count() << " ms; peak " << floodKb
              << " KB, quiet visit " << quietKb << " KB\n";
    EXPECT_LE(floodKb, quietKb + 1024);
  }
}

// A caller who sends nothing but telnet requests and never reads: the door
// answers each once, its memory stays flat, and the visit ends by the
// caller's time limit while the flood goes on.
TEST(Door32Flood, RequestFloodFromACallerWhoNeverReads) {
  // Two minutes left: the time runs out at the next full minute, which is
  // let be far enough for a flood of 20 seconds or more.
  while (true) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec <= 38) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ScratchDir door;
  InstallDoor(door, 2);
  DoorHost host;
  host.Start(door.Path(), PlainAllocatorSetup());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  host.Drain(std::chrono::seconds(1));
  const long before = host.PeakKb();
  std::string requests;
  for (int option = 0; option < 256; ++option) requests += Command(DO, static_cast<unsigned char>(option));
  for (int i = 0; i < 100; ++i) requests += Command(DO, ECHO) + Command(DONT, ECHO);
  long peak = before;
  const auto floodStart = Clock::now();
  while (!host.Ended() && Clock::now() - floodStart < std::chrono::seconds(75)) {
    host.Flood(requests, std::chrono::seconds(1), false);
    if (const long kb = host.PeakKb(); kb > 0) peak = kb;
  }
  const auto flooded = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - floodStart);
  host.Drain(std::chrono::seconds(5));
  for (int i = 0; i < 50 && !host.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(host.Ended().has_value()) << "the door still runs after " << flooded.count() << " s of flood";
  EXPECT_EQ(*host.Ended(), 0);
  std::cout << "flood of " << flooded.count() << " s: peak " << peak << " KB, before it " << before << " KB\n";
  EXPECT_LE(peak, before + 1024);
  EXPECT_NE(host.Wire().find("Sorry, but your time has expired!"), std::string::npos) << host.Dump();
  // One answer per option: far fewer commands than the flood sent.
  EXPECT_LT(host.Peer().commands.size(), 2u * 256u + 10u);
}

// A terminal that never answers the cursor request, for a caller the BBS
// says is ANSI: the title comes when the terminal probe's waits are over;
// the character-set question, which such a terminal would not answer either,
// is not asked.
TEST(Door32SilentTerminal, TitleComesByTheProbesBound) {
  ScratchDir door;
  InstallDoor(door, 45, 1);
  DoorHost host;
  host.reportsAnswered = 0;
  host.Start(door.Path(), HostSetup{});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitFor("the title screen", TitleShown));
  const auto titleAt = host.Elapsed();
  std::cout << "title after " << titleAt.count() << " ms\n";
  // 1 + 2 + 2 steps of 18 timer ticks, and some time for the start on a
  // busy machine; asking the question as well would add 2 seconds.
  EXPECT_LE(titleAt.count(), 4945 + 1500);
  EXPECT_EQ(host.Wire().find("\xc2\xa0"), std::string::npos) << "no character-set question";
}

// A UTF-8 caller on a slow line (every cursor report comes 3 seconds late)
// still gets UTF-8, and an Enter typed while the character-set question
// waits answers the title screen's prompt.
TEST(Door32SlowLine, Utf8CallerAnsweringAfterThreeSecondsGetsUtf8) {
  ScratchDir door;
  InstallDoor(door);
  DoorHost host(ReferenceTerminal::Input::Utf8);
  host.reportDelay = std::chrono::milliseconds(3000);
  host.Start(door.Path(), HostSetup{});
  if (HasFatalFailure()) return;
  // (Its CR goes as CR NUL in telnet text mode.)
  const std::string question = "\xc2\xa0\x1b[6n";
  ASSERT_TRUE(host.WaitFor("the character-set question",
                           [&](const ReferenceTerminal&) { return host.Wire().find(question) != std::string::npos; }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the introduction, without a second Enter", [](const ReferenceTerminal& t) {
    return t.RowText(21).find(" at Test BBS") != std::string::npos && PressEnterShown(t);
  }));
  host.Type("\r");
  ASSERT_TRUE(host.WaitFor("the menu", [](const ReferenceTerminal& t) {
    return t.RowText(4).find("Edit File Queue") != std::string::npos;
  }));
  const std::string after = host.Wire().substr(host.Wire().find(question) + question.size());
  EXPECT_NE(after.find("\xe2\x95"), std::string::npos) << "the menu's frame in UTF-8";
}

}  // namespace
