// Details the screens' own tests do not reach: where the title file starts,
// and what the 180-second key and line inputs give when they run out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "comment.h"
#include "console.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "program.h"
#include "queue.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "startup.h"
#include "exitdoor.h"

namespace {

// The caller's terminal answers the door's ANSI query.
class AnsiCallerLink : public FakeLink {
 public:
  void Send(std::string_view bytes) override {
    FakeLink::Send(bytes);
    // Every cursor-position request gets its answer, as on a real terminal.
    for (std::size_t at = bytes.find("\x1b[6n"); at != std::string_view::npos;
         at = bytes.find("\x1b[6n", at + 1))
      incoming += "\x1b[1;1R";
  }
};

constexpr int LookKey = PatientKeyboard::LookKey;

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class ConformanceVisitTest : public DoorTestWith<AnsiCallerLink, PatientKeyboard> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    console.Watch(clock);
    for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID", "IRQ"}) env.Unset(name);
    dir.Write("DOOR.CFG", CrLf({"DOOR.SYS", "Test BBS", "Sam", "Sysop", "reserved", "NEWUSER",
                                "Validated", "15", "rules.txt", "Y", "DSZ", "Y", "N", "files\\",
                                "N"}));
    std::vector<std::string> doorSys(52);
    doorSys[0] = "COM1:";
    doorSys[1] = "19200";
    doorSys[3] = "3";
    doorSys[5] = "Y";
    doorSys[9] = "MARY SMITH";
    doorSys[18] = "45";
    doorSys[19] = "NG";
    dir.Write("DOOR.SYS", CrLf(doorSys));
  }

  int Visit(const std::vector<int>& keys) {
    for (int k : keys) console.PushKey(k);
    SetCommandLineTail("DOOR.CFG");
    return RunToEnd(RunDoor);
  }
};

// The title line ends where its text ends: a title file without positioning of
// its own goes on right after it on row 1, with no new line in between.
TEST_F(ConformanceVisitTest, TitleFileFollowsTheTitleLineOnItsRow) {
  dir.Write("welcome.ans", "WELCOME");

  EXPECT_EQ(Visit({LookKey, '\r', '\r', 'g', '\r'}), 0);

  ASSERT_FALSE(console.looks.empty());
  EXPECT_EQ(console.looks[0].RowText(1).substr(0, 21), "VantrelX  v1.6WELCOME");
  EXPECT_EQ(console.looks[0].RowText(2).find_first_not_of(' '), std::string::npos);
  const std::string title = "VantrelX  v1.6";
  const std::size_t at = link.sent.find(title);
  ASSERT_NE(at, std::string::npos);
  const std::size_t file = link.sent.find("WELCOME", at);
  ASSERT_NE(file, std::string::npos);
  EXPECT_EQ(link.sent.substr(at + title.size(), file - at - title.size()).find('\n'),
            std::string::npos)
      << EscapeBytes(link.sent.substr(at, file + 7 - at));
}

// A caller who goes quiet: the byte Pause stands for 200 seconds in which
// nothing arrives, long enough for the screens' 180-second key input to give
// up and well inside the keyboard's 240-second idle limit.
constexpr char Pause = '\x01';

class PausingLink : public FakeLink {
 public:
  int ReadByte() override {
    if (SecondsSinceMidnight() < quietUntil_) return 0;
    if (!incoming.empty() && incoming.front() == Pause) {
      incoming.erase(0, 1);
      quietUntil_ = SecondsSinceMidnight() + 200;
      return 0;
    }
    return FakeLink::ReadByte();
  }
  // Nothing is held back from the wait: each pass sleeps to the next second.
  bool HasBufferedInput() const override { return false; }

 private:
  std::int32_t quietUntil_ = 0;
};

// The local screen, for a failure message.
std::string AllRows() {
  std::string all;
  for (int r = 1; r <= 25; ++r) all += LocalScreen().RowText(r) + "\n";
  return all;
}

class InputTimeoutTest : public DoorTestWith<PausingLink> {
 protected:
  void SetUp() override {
    DoorTestWith::SetUp();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.UserName = "John Smith";
    CallerInfo.SysopName = "Jane Sysop";
    CallerInfo.Node = 3;
    CallerInfo.LocalMode = 0;
    CallerInfo.LocalDisplay = -1;
    CallerInfo.TimeLimit = 60;
    CallerInfo.TimeLeft = 60;
    CallerInfo.ComPort = 1;
    DoorState.KeyboardTimeout = 240;
    // The quiet port is reset after a minute; it must open again on the driver.
    DoorState.UseFossil = 1;
    DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
    OpenLink();
    SetDropWriterForTest(+[](DropFileKind) {});
  }

  // Runs `screen` on what the caller types; false when the visit ended.
  bool Run(void (*screen)(), const std::string& typed) {
    link.incoming = typed;
    const int status = RunToEnd(screen);
    if (status >= 0) ADD_FAILURE() << "the visit ended with " << status << ":\n" << AllRows();
    return status < 0;
  }
};

// The time-out text of the line input is what the caller "typed": it is kept.
TEST_F(InputTimeoutTest, TimedOutCommentLineIsStored) {
  ASSERT_TRUE(Run(LeaveComment, std::string(1, Pause) + "\rS"));
  EXPECT_TRUE(SameBytes("-1\r\n", dir.Read("msg.3")));
}

// "Add which file?" answered by the time-out selects nothing, while a key that
// is no digit selects the required file's entry. A returning caller with an
// empty queue tells the two apart.
TEST_F(InputTimeoutTest, TimedOutAddSelectsNoFile) {
  struct Case {
    const char* name;
    std::string answer;
    std::int16_t count;
  } cases[] = {{"letter", "x", 1}, {"time-out", std::string(1, Pause), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program = ProgramStateRecord{};
    Program.ReturningCaller = 1;
    FileList = {};
    FileList[0].Name = "RULES.TXT";
    FileList[1].Name = "EXTRA.ZIP";
    FileQueue = {};
    QueueCount = 0;

    ASSERT_TRUE(Run(EditFileQueue, "A" + c.answer + "Q"));

    EXPECT_EQ(QueueCount, c.count);
    EXPECT_EQ(FileQueue[1], c.count == 1 ? "RULES.TXT" : "");
  }
}

}  // namespace
