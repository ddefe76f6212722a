// The comment to the sysop: what the editor stores from what the caller
// types, the full buffer, the choice bar, and the message and poster files
// with names that must not reach the command line as commands.
#include "comment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"

namespace {

void NoWriteBack(DropFileKind) {}

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\r\n";
  return all;
}

std::string Trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

const std::string Divider(77, '-');
const std::string Bar = " [A]bort  [S]ave  [C]ontinue";

// The door runs in <scratch>/DOOR on drive C, whose root is the scratch
// directory; the BBS keeps its files in C:\BBS.
class CommentTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ASSERT_EQ(mkdir((dir / "DOOR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "BBS").c_str(), 0755), 0);
    env.Set("VANTREL_DRIVE_C", dir.Path());
    Reset();
  }

  // A new visit in the same installation, without the files of the last one;
  // the link, the clock and the console go on.
  void Reset() {
    for (const char* name : {"BBS/msg.3", "DOOR/msg.3", "DOOR/batch3.BAT"}) {
      unlink((dir / name).c_str());
    }
    DoorVisitTest::SetUp();
    Install(link, clock, console);
    ASSERT_EQ(chdir((dir / "DOOR").c_str()), 0);

    SampleDoorSysCaller();
    CallerInfo.UserName = "John Smith";
    CallerInfo.FirstName = "John";
    CallerInfo.SysopName = "  Jane Sysop ";
    CallerInfo.GenDirectory = "C:\\BBS\\";
    CallerInfo.Node = 3;
    OpenLink();
    SetDropWriterForTest(&NoWriteBack);
  }

  // The caller types `bytes`; the editor runs until it returns (true) or the
  // visit ends (false).
  bool Comment(const std::string& bytes) {
    link.incoming = bytes;
    return RunToEnd(LeaveComment) == -1;
  }

  std::string Message() const { return dir.Read("BBS/msg.3"); }
  std::string Batch() const { return dir.Read("DOOR/batch3.BAT"); }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return stat((dir / name).c_str(), &st) == 0;
  }
};

TEST_F(CommentTest, WhatIsStored) {
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> stored;
  } cases[] = {
      {"Enter alone, then save", "\rS", {}},
      {"blanks at both ends go", "  the download failed  \r\rS", {"the download failed"}},
      {"a line of blanks is an empty line", "     \rok\r\rS", {"", "ok"}},
      {"100 characters become 80 and 20", hundred + "\r\rS",
       {hundred.substr(0, 80), hundred.substr(80)}},
      {"wrapped on the screen, kept whole", std::string(60, 'x') + " " + std::string(39, 'y') +
                                                "\r\rs",
       {std::string(60, 'x') + " " + std::string(19, 'y'), std::string(20, 'y')}},
      {"continue adds below", "one\r\rCtwo\r\rS", {"one", "two"}},
      {"other keys are ignored at the bar", "one\r\rx?S", {"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_TRUE(Comment(c.typed));
    EXPECT_TRUE(SameBytes(Lines(c.stored), Message()));
  }
}

// The sysop reads the comment in code page 437, so a UTF-8 caller's
// characters are stored as their code page 437 bytes; one that code page 437
// lacks (the euro sign) is left out.
TEST_F(CommentTest, Utf8CallersCommentIsStoredInCodePage437) {
  link.SetUtf8Output(true);
  ASSERT_TRUE(Comment("Gr\xc3\xbc\xc3\x9f" "e, caf\xc3\xa9 5\xe2\x82\xac\r\rS"));
  EXPECT_TRUE(SameBytes(Lines({"Gr\x81\xe1" "e, caf\x82 5"}), Message()));
}

TEST_F(CommentTest, EnterOnTheFirstLineShowsTheBarAtOnce) {
  ASSERT_TRUE(Comment("\rS"));
  EXPECT_EQ(Trimmed(LocalScreen().RowText(1)), " Please enter your comment...  Enter alone quits!");
  EXPECT_EQ(LocalScreen().Read(1, 77).Attr, 0x70);
  EXPECT_EQ(Trimmed(LocalScreen().RowText(3)), Divider);
  EXPECT_EQ(Trimmed(LocalScreen().RowText(4)), Bar);
  EXPECT_EQ(Trimmed(LocalScreen().RowText(6)), " Saving your message...");
  EXPECT_TRUE(Exists("BBS/msg.3"));
  EXPECT_EQ(Message(), "");
}

TEST_F(CommentTest, TheFilesOnNodeThree) {
  ASSERT_TRUE(Comment("hello\r\rS"));
  EXPECT_TRUE(SameBytes("hello\r\n", Message()));
  EXPECT_TRUE(SameBytes(Lines({"cd\\wc30",
                               "POSTMSTR /I:MSG.3 /C:0 /T:Jane Sysop /F:John Smith "
                               "/S:Vantrel_Mail /P /X",
                               "del msg.3", "cd\\DOOR"}),
                        Batch()));
}

TEST_F(CommentTest, WithoutABbsDirectoryTheMessageIsBesideTheDoor) {
  CallerInfo.GenDirectory = "";
  ASSERT_TRUE(Comment("hi\r\rS"));
  EXPECT_EQ(dir.Read("DOOR/msg.3"), "hi\r\n");
  EXPECT_FALSE(Exists("BBS/msg.3"));
}

TEST_F(CommentTest, ContinueTypesWhereTheDividerStood) {
  ASSERT_TRUE(Comment("one\r\rCtwo\r\rS"));
  EXPECT_EQ(Trimmed(LocalScreen().RowText(4)), "two");
  EXPECT_EQ(Trimmed(LocalScreen().RowText(5)), Divider);
  EXPECT_EQ(Trimmed(LocalScreen().RowText(6)), Bar);
}

// A line of 80 characters that wrapped on the screen took two rows: the next
// line goes below both, and the divider and bar below that.
TEST_F(CommentTest, ALineThatWrappedOnTheScreenKeepsItsRows) {
  const std::string wraps = std::string(60, 'x') + " " + std::string(19, 'y');
  ASSERT_TRUE(Comment(wraps + "\rnext\r\rS"));
  EXPECT_TRUE(SameBytes(Lines({wraps, "next"}), Message()));
  EXPECT_EQ(Trimmed(LocalScreen().RowText(3)), std::string(60, 'x'));
  EXPECT_EQ(Trimmed(LocalScreen().RowText(4)), std::string(19, 'y'));
  EXPECT_EQ(Trimmed(LocalScreen().RowText(5)), "next");
  EXPECT_EQ(Trimmed(LocalScreen().RowText(6)), Divider);
  EXPECT_EQ(Trimmed(LocalScreen().RowText(7)), Bar);
  EXPECT_TRUE(CallerSees(LocalScreen(), link.sent, 1, 23));
}

TEST_F(CommentTest, AbortWritesNothing) {
  ASSERT_TRUE(Comment("a line\r\rA"));
  EXPECT_FALSE(Exists("BBS/msg.3"));
  EXPECT_FALSE(Exists("DOOR/batch3.BAT"));
}

// The buffer holds 15 lines: the editor then takes no more lines, says so,
// and offers only Abort and Save.
TEST_F(CommentTest, AFullBufferTakesNoSixteenthLine) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // lines typed before the last one
    std::string last;
    std::vector<std::string> stored;
  } cases[] = {
      {"fifteen lines", {}, "", {}},
      {"a long last line is cut at the buffer's end", {}, std::string(100, 'z'), {}},
  };
  std::vector<std::string> fourteen;
  for (int i = 1; i <= 14; ++i) fourteen.push_back("line " + std::to_string(i));
  cases[0].before = fourteen;
  cases[0].last = "line 15";
  cases[0].stored = fourteen;
  cases[0].stored.push_back("line 15");
  cases[1].before = fourteen;
  cases[1].stored = fourteen;
  cases[1].stored.push_back(std::string(80, 'z'));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::string typed;
    for (const std::string& l : c.before) typed += l + "\r";
    // No Enter alone is needed; "16" is refused at the bar, C shows it again.
    typed += c.last + "\r" + "16\rCS";
    ASSERT_TRUE(Comment(typed));
    EXPECT_TRUE(SameBytes(Lines(c.stored), Message()));
    EXPECT_EQ(Trimmed(LocalScreen().RowText(18)), Divider);
    EXPECT_EQ(Trimmed(LocalScreen().RowText(19)), Bar);
    EXPECT_EQ(Trimmed(LocalScreen().RowText(21)), " Saving your message...");
    EXPECT_NE(link.sent.find(" Your comment is full (15 lines)."), std::string::npos);
  }
}

// A name is the caller's own choice, and the BBS runs the batch file later:
// nothing in it may add a command or a redirection.
TEST_F(CommentTest, NamesCannotActOnTheBatchFile) {
  struct Case {
    const char* name;
    std::string caller, sysop;
    std::string line2;
  } cases[] = {
      {"hostile caller", "Bob & del *.* | x > y %PATH% \"", "Jane Sysop",
       "POSTMSTR /I:MSG.3 /C:0 /T:Jane Sysop /F:Bob   del *.*   x   y  PATH    "
       "/S:Vantrel_Mail /P /X"},
      {"a new line would start a command", "Bob\r\ndel *.*", "Jane Sysop",
       "POSTMSTR /I:MSG.3 /C:0 /T:Jane Sysop /F:Bob  del *.* /S:Vantrel_Mail /P /X"},
      {"escapes, pipes and back quotes", "A^B<C`D", " Sys<op& ",
       "POSTMSTR /I:MSG.3 /C:0 /T:Sys op /F:A B C D /S:Vantrel_Mail /P /X"},
      {"a slash would add a switch of the poster", "Bob /S:x", "Jane/Sysop",
       "POSTMSTR /I:MSG.3 /C:0 /T:Jane Sysop /F:Bob  S:x /S:Vantrel_Mail /P /X"},
      {"plain names stay as they are", "Mary-Ann O'Neil (Jr.)", "Jean-Luc",
       "POSTMSTR /I:MSG.3 /C:0 /T:Jean-Luc /F:Mary-Ann O'Neil (Jr.) /S:Vantrel_Mail /P /X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    CallerInfo.UserName = c.caller;
    CallerInfo.SysopName = c.sysop;
    ASSERT_TRUE(Comment("hi\r\rS"));
    EXPECT_TRUE(SameBytes(Lines({"cd\\wc30", c.line2, "del msg.3", "cd\\DOOR"}), Batch()));
  }
}

TEST_F(CommentTest, ACallerWhoHangsUpEndsTheVisit) {
  link.carrier = false;
  EXPECT_FALSE(Comment("never read\r"));
  EXPECT_FALSE(Exists("BBS/msg.3"));

  Reset();
  DoorState.CarrierDropped = 1;
  EXPECT_FALSE(Comment(""));
  EXPECT_TRUE(link.sent.empty());
}

}  // namespace
