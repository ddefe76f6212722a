// The file lists and the download queue: the optional-file list, the queue
// editor's commands and screens, compacting, and the information screen.
#include "queue.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "download.h"
#include "input.h"
#include "program.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "exitdoor.h"
#include "callerwatch.h"

namespace {

using Queue = std::vector<std::string>;

// The sysop's Up key: a hot key that ends no input, used to look at the screens
// while the door waits for a key.
constexpr int LookKey = 18432;

// Holds both sides at one moment. The screen is copied whole, so what the door draws later cannot
// change a look, and tests can check it after the door function has ended.
struct Look {
  ScreenModel local;
  // Everything sent since the link was opened, not just since the last look. It can therefore be
  // replayed from the start in CallerSees, and subtracting the sizes of two looks gives the bytes
  // sent between them.
  std::string sent;  // what the caller had received by then
};
// Kept outside the fixture because the key handler is a plain function with no access to the test
// object. SetUp empties it, so the first '^' of a test gives looks[0], the second looks[1].
std::vector<Look> looks;
// Must point at the fixture's link before a look key is handled, since the handlers dereference it
// without a check.
FakeLink* watchedLink = nullptr;

void LookAtTheScreens(int code) {
  if (code == LookKey) looks.push_back({LocalScreen(), watchedLink->sent});
}

// Entries 1 to 10 as a list without the empty tail.
Queue QueueNow() {
  // Entry 0 of FileQueue is not part of the queue, hence the start at 1. Only the tail is trimmed:
  // gaps further down stay visible as "", which the compacting tests depend on.
  Queue q(FileQueue.begin() + 1, FileQueue.end());
  while (!q.empty() && q.back().empty()) q.pop_back();
  return q;
}

// Wipes all entries first so nothing from an earlier queue survives. QueueCount is left alone; a
// test whose code relies on the count has to set it as well.
void SetQueue(const Queue& q) {
  FileQueue = {};
  for (size_t i = 0; i < q.size(); ++i) FileQueue[i + 1] = q[i];
}

// Text of `length` cells of a row.
std::string Cells(const ScreenModel& s, int row, int col, int length) {
  // Screen columns count from 1 and string positions from 0, so column 49 is position 48.
  return s.RowText(row).substr(col - 1, length);
}

class QueueTest : public DoorTest {
 protected:
  // Puts an ANSI caller with 60 minutes left at an open link, with a queue holding just the
  // required file. The base SetUp has to run first, as the values here are laid over its state.
  void SetUp() override {
    DoorTest::SetUp();
    AnsiColourCaller();
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.UserName = "Jane Doe";
    CallerInfo.FirstName = "JANE";
    CallerInfo.ConnectSpeed = "38400";
    CallerInfo.TimeLimit = 60;
    CallerInfo.TimeLeft = 60;
    CallerInfo.LogonTime = "10:00";
    DoorState.KeyboardTimeout = 240;
    // The visit starts at the clock's current minute, to go with a time limit that is still
    // unused.
    DoorState.DoorStartMinute = static_cast<std::int16_t>(MinuteOfDay());
    OpenLink();
    SetSysopKeyHandler(&LookAtTheScreens);
    ArmCarrierWatch();
    looks.clear();
    watchedLink = &link;

    // FileList counts from 0, and its index is the digit typed to pick a file, while the queue
    // counts from 1. Entries 5 to 9 get no name here; the cases that pick 5 or 7 as an unnamed
    // number depend on that.
    FileList[0].Name = "RULES.TXT";
    FileList[1].Name = "ONE.ZIP";
    FileList[2].Name = "TWO.ZIP";
    FileList[3].Name = "THREE.ZIP";
    FileList[4].Name = "FOUR.ZIP";
    SetQueue({"RULES.TXT"});
    QueueCount = 1;
  }

  void TearDown() override {
    DoorTest::TearDown();
    watchedLink = nullptr;
  }

  // Queues all keys before the door code runs. '^' stands for the look key, so "A^2" looks at the
  // screens between the command and its digit. The cast keeps bytes above 127 from turning into
  // negative key codes.
  void Keys(std::string_view keys) {
    for (char c : keys) console.PushKey(c == '^' ? LookKey : static_cast<unsigned char>(c));
  }

};

// ---- The optional-file list ---------------------------------------------

struct ListCase {
  const char* name;
  // The list's raw bytes. Each useful line is an entry digit, then N for a name or D for a
  // description, then the text.
  const char* list;
  // Expected (entry, name) and (entry, description line, text) facts.
  std::vector<std::pair<int, std::string>> names;
  // The complete set of stored lines in order of entry, then line, unlike names, which checks just
  // the entries it mentions.
  std::vector<std::tuple<int, int, std::string>> descriptions;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of a
// dump of its bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FileListTest : public QueueTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(FileListTest, LoadsTheListAsWritten) {
  const ListCase& c = GetParam();
  DoorConfig.RequiredFile = "RULES.TXT";
  dir.Write("VANTREL1.LST", c.list);  // found whatever the case of its name

  LoadFileLists();

  for (const auto& [entry, name] : c.names) EXPECT_EQ(FileList[entry].Name, name) << entry;
  // Gathers every description line that is filled, so the comparison below also fails on a line
  // stored in the wrong entry or one that should have been dropped.
  std::vector<std::tuple<int, int, std::string>> stored;
  for (int n = 0; n < 10; ++n) {
    for (int line = 1; line <= 6; ++line) {
      if (!FileList[n].Description[line].empty()) {
        stored.emplace_back(n, line, FileList[n].Description[line]);
      }
    }
    // Description lines count from 1; slot 0 has to stay empty.
    EXPECT_TRUE(FileList[n].Description[0].empty());
  }
  EXPECT_EQ(stored, c.descriptions);
}

const std::string Required = "The Vantrel file required by this BBS!";

INSTANTIATE_TEST_SUITE_P(
    Lists, FileListTest,
    ::testing::Values(
        ListCase{"typical",
                 "1NRULES.ZIP\r\n1D  The house rules \r\n1Dsecond\r\n2Nnew.txt \r\n2Dhello\r\n",
                 {{0, "RULES.TXT"}, {1, "RULES.ZIP"}, {2, "NEW.TXT"}, {3, ""}},
                 {{0, 1, Required}, {1, 1, "  The house rules "}, {1, 2, "second"},
                  {2, 1, "hello"}}},
        ListCase{"lower-case name line",
                 "3n  lower.zip  \r\n3dfirst\r\n",
                 {{3, "LOWER.ZIP"}},
                 {{0, 1, Required}, {3, 1, "first"}}},
        ListCase{"seventh description line dropped",
                 "1NA.ZIP\r\n1D1\r\n1D2\r\n1D3\r\n1D4\r\n1D5\r\n1D6\r\n1D7\r\n1D8\r\n"
                 "2NB.ZIP\r\n2Dnext\r\n",
                 {{1, "A.ZIP"}, {2, "B.ZIP"}},
                 {{0, 1, Required}, {1, 1, "1"}, {1, 2, "2"}, {1, 3, "3"}, {1, 4, "4"},
                  {1, 5, "5"}, {1, 6, "6"}, {2, 1, "next"}}},
        ListCase{"short lines skipped",
                 "\r\n1NA.ZIP\r\n1\r\n\r\n1Done\r\nx\r\n1Dtwo\r\n\r\n",
                 {{0, "RULES.TXT"}, {1, "A.ZIP"}},
                 {{0, 1, Required}, {1, 1, "one"}, {1, 2, "two"}}},
        ListCase{"descriptions before any name line count from 1",
                 "4Dalpha\r\n4Dbeta\r\n4NLATE.ZIP\r\n",
                 {{4, "LATE.ZIP"}},
                 {{0, 1, Required}, {4, 1, "alpha"}, {4, 2, "beta"}}},
        // The count belongs to the last name line, not to the entry.
        ListCase{"count runs on across entries",
                 "1NA.ZIP\r\n1Dx\r\n2Dy\r\n",
                 {{1, "A.ZIP"}, {2, ""}},
                 {{0, 1, Required}, {1, 1, "x"}, {2, 2, "y"}}},
        ListCase{"name line 0 and a non-digit address the required entry",
                 "0NOTHER.TXT\r\nXDreplaced\r\n-Dline two\r\n",
                 {{0, "OTHER.TXT"}},
                 {{0, 1, "replaced"}, {0, 2, "line two"}}},
        ListCase{"last line without line end, bytes kept",
                 "9Nz.zip\r\n9D\xB0\xB1 colour ^codes^ stay",
                 {{9, "Z.ZIP"}},
                 {{0, 1, Required}, {9, 1, "\xB0\xB1 colour ^codes^ stay"}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so "lower-case
      // name line" becomes "lower_case_name_line". Names within a suite must still differ after
      // this change.
      std::string n = info.param.name;
      for (char& ch : n) {
        // isalnum is undefined for negative values other than EOF, hence the cast.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(QueueTest, LoadingWithoutAListOffersOnlyTheRequiredFile) {
  DoorConfig.RequiredFile = "  rules.txt ";
  // A leftover from an earlier load, which has to be gone afterwards even though no list
  // overwrites it.
  FileList[5].Name = "STALE.ZIP";
  // Anything but the expected ZMODEM, to show that loading sets the protocol too.
  CurrentProtocol = "XMODEM";

  LoadFileLists();

  EXPECT_EQ(CurrentProtocol, "ZMODEM");
  EXPECT_EQ(FileList[0].Name, "RULES.TXT");
  EXPECT_EQ(FileList[0].Description[1], Required);
  for (int n = 1; n < 10; ++n) EXPECT_EQ(FileList[n].Name, "") << n;
  EXPECT_TRUE(dir.Read("VanTrel1.LST").empty());
  // An empty file would also read as empty, so the check for existence is needed to tell it from
  // no file at all.
  EXPECT_NE(access((dir / "VanTrel1.LST").c_str(), F_OK), 0) << "the probe created the list";
}

TEST_F(QueueTest, AnEmptyListIsDeletedByTheProbe) {
  dir.Write("VanTrel1.LST", "");
  LoadFileLists();
  EXPECT_NE(access((dir / "VanTrel1.LST").c_str(), F_OK), 0);
  // SetUp had named this entry ONE.ZIP, so the empty name shows that the old entries are cleared
  // here as well.
  EXPECT_EQ(FileList[1].Name, "");
}

// ---- Compacting -------------------------------------------------------------

struct CompactCase {
  const char* name;
  // The expected queue is written without its empty tail, because QueueNow trims it.
  Queue before, after;
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

class CompactTest : public QueueTest, public ::testing::WithParamInterface<CompactCase> {};

// Compares the entries alone; QueueCount plays no part here and is covered by NormalizeTest.
TEST_P(CompactTest, ClosesGapsFromEntryTwo) {
  SetQueue(GetParam().before);
  CompactQueue();
  EXPECT_EQ(QueueNow(), GetParam().after);
}

// With three gaps, D goes from entry 5 to 2 and E from 6 to 3. With four, E gets from entry 6 only
// to 3, so entry 2 stays empty. An entry of blanks is treated like an empty one, and an empty
// entry 1 is left for the required file.
INSTANTIATE_TEST_SUITE_P(
    Gaps, CompactTest,
    ::testing::Values(
        CompactCase{"one gap", {"R", "A", "", "C", "D"}, {"R", "A", "C", "D"}},
        CompactCase{"entry 1 is never filled", {"", "A", "B"}, {"", "A", "B"}},
        CompactCase{"blank entry counts as a gap", {"R", "  ", "B"}, {"R", "B"}},
        CompactCase{"three gaps", {"R", "", "", "", "D", "E"}, {"R", "D", "E"}},
        // Three passes move a file down by three places at most.
        CompactCase{"four gaps", {"R", "", "", "", "", "E"}, {"R", "", "E"}},
        CompactCase{"gap below entry 10", {"R", "A", "B", "C", "D", "E", "F", "G", "", "J"},
                    {"R", "A", "B", "C", "D", "E", "F", "G", "J"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

struct NormalizeCase {
  const char* name;
  // 1 for a returning caller, who may do without the required file; 0 for a new one, whose entry 1
  // is reserved for it.
  int returning;
  Queue before;
  Queue after;
  int count;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class NormalizeTest : public QueueTest, public ::testing::WithParamInterface<NormalizeCase> {};

TEST_P(NormalizeTest, CountsWhatIsQueued) {
  const NormalizeCase& c = GetParam();
  Program.ReturningCaller = static_cast<std::int16_t>(c.returning);
  SetQueue(c.before);
  // Wrong for every case on purpose, so the right count can only come from looking at the entries.
  QueueCount = 10;
  NormalizeQueue();
  EXPECT_EQ(QueueNow(), c.after);
  EXPECT_EQ(QueueCount, c.count);
}

// A new caller's {"", "A", "", "B"} closes to {"", "A", "B"} and counts 3, the empty entry 1
// included; with nothing queued the count is still 1. A returning caller has no reserved entry: A
// moves down to entry 1, and a queue of blanks is emptied and counts 0.
INSTANTIATE_TEST_SUITE_P(
    States, NormalizeTest,
    ::testing::Values(
        NormalizeCase{"new caller keeps the required file's place", 0, {"", "A", "", "B"},
                      {"", "A", "B"}, 3},
        NormalizeCase{"new caller, everything dropped", 0, {"", "", ""}, {}, 1},
        NormalizeCase{"returning caller moves down to entry 1", 1, {"", "A", "", "", "B"},
                      {"A", "B"}, 2},
        NormalizeCase{"returning caller, nothing left", 1, {"", " "}, {}, 0},
        NormalizeCase{"consistent queue unchanged", 0, {"R", "A"}, {"R", "A"}, 2}));

// ---- The queue editor -------------------------------------------------------

struct EditCase {
  const char* name;
  int returning;
  Queue before;
  // Without the final Q the editor would go on waiting for keys after the last one.
  const char* keys;  // ending in Q
  Queue after;
  int count;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditTest : public QueueTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, CommandsChangeTheQueue) {
  const EditCase& c = GetParam();
  Program.ReturningCaller = static_cast<std::int16_t>(c.returning);
  SetQueue(c.before);
  // The editor starts from a count that agrees with the entries, as adding and the full-queue
  // check work with it.
  QueueCount = static_cast<std::int16_t>(c.before.size());
  Keys(c.keys);

  // RunToEnd gives -1 when the function simply returns; an exit from the door would give its exit
  // status instead.
  EXPECT_EQ(RunToEnd(EditFileQueue), -1);

  EXPECT_EQ(QueueNow(), c.after);
  EXPECT_EQ(QueueCount, c.count);
  // A key left over means that a command took fewer keys than the case assumes.
  EXPECT_TRUE(console.keys.empty()) << "keys left over";
}

const Queue Four = {"RULES.TXT", "ONE.ZIP", "TWO.ZIP", "THREE.ZIP"};

INSTANTIATE_TEST_SUITE_P(
    Commands, EditTest,
    ::testing::Values(
        EditCase{"add", 0, {"RULES.TXT"}, "a2a1q", {"RULES.TXT", "TWO.ZIP", "ONE.ZIP"}, 3},
        EditCase{"add already queued", 0, {"RULES.TXT", "ONE.ZIP"}, "A1A0Q",
                 {"RULES.TXT", "ONE.ZIP"}, 2},
        EditCase{"add number without a name", 0, {"RULES.TXT"}, "A7Q", {"RULES.TXT"}, 1},
        // A key that is no digit picks entry 0, which is queued already.
        EditCase{"add a letter", 0, {"RULES.TXT"}, "AxQ", {"RULES.TXT"}, 1},
        EditCase{"new caller cannot remove the required file", 0, {"RULES.TXT", "ONE.ZIP"},
                 "R0RxQ", {"RULES.TXT", "ONE.ZIP"}, 2},
        EditCase{"returning caller removes it", 1, {"RULES.TXT", "ONE.ZIP", "TWO.ZIP"}, "R0Q",
                 {"ONE.ZIP", "TWO.ZIP"}, 2},
        EditCase{"and adds it back at the end", 1, {"RULES.TXT", "ONE.ZIP"}, "R0A3A0Q",
                 {"ONE.ZIP", "THREE.ZIP", "RULES.TXT"}, 3},
        EditCase{"remove number 2 of four", 0, Four, "R2Q",
                 {"RULES.TXT", "ONE.ZIP", "THREE.ZIP"}, 3},
        EditCase{"remove an empty number", 0, {"RULES.TXT", "ONE.ZIP"}, "R5Q",
                 {"RULES.TXT", "ONE.ZIP"}, 2},
        EditCase{"new caller clears", 0, Four, "CQ", {"RULES.TXT"}, 1},
        EditCase{"returning caller clears", 1, Four, "cQ", {}, 0},
        EditCase{"returning caller clears then adds", 1, Four, "CA4Q", {"FOUR.ZIP"}, 1},
        EditCase{"other keys do nothing", 0, {"RULES.TXT"}, "xz9\rQ", {"RULES.TXT"}, 1}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST_F(QueueTest, AFullQueueTakesNoEleventhFile) {
  SetQueue({"RULES.TXT", "A", "B", "C", "D", "E", "F", "G", "H", "I"});
  QueueCount = 10;
  // Gives number 5 a real file, so the refusal cannot be put down to a number without a name.
  FileList[5].Name = "NEW.ZIP";
  // No number is asked for: the 5 is read as a command, and does nothing.
  Keys("A^5Q");

  EXPECT_EQ(RunToEnd(EditFileQueue), -1);

  EXPECT_EQ(QueueCount, 10);
  // The last entry must not be overwritten by the refused file.
  EXPECT_EQ(FileQueue[10], "I");
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(Cells(looks[0].local, 19, 11, 15), "Queue is Full!!");
  EXPECT_EQ(looks[0].local.Read(19, 11).Attr, 0x0F);
}

TEST_F(QueueTest, PromptsAskAndAreBlankedOut) {
  SetQueue({"RULES.TXT", "ONE.ZIP"});
  QueueCount = 2;
  // The looks fall at the add prompt, after the add, at the remove prompt and after the removal,
  // in that order.
  Keys("A^2^R^1^Q");

  EXPECT_EQ(RunToEnd(EditFileQueue), -1);

  ASSERT_EQ(looks.size(), 4u);
  const ScreenModel& asking = looks[0].local;
  EXPECT_EQ(Cells(asking, 19, 11, 15), "Add which file?");
  EXPECT_EQ(asking.Read(19, 11).Attr, 0x0F);
  EXPECT_EQ(asking.CursorRow(), 19);
  // The cursor waits right behind the prompt: column 11 plus 15 characters is 26. The 18
  // characters of the remove prompt give 29 in the same way.
  EXPECT_EQ(asking.CursorCol(), 26);
  // After the add the prompt is gone and the queue shows the new file.
  EXPECT_EQ(Cells(looks[1].local, 19, 1, 80), std::string(80, ' '));
  // Queue number n is drawn in row 6 + n with its name from column 18, so number 2 is in row 8.
  EXPECT_EQ(Cells(looks[1].local, 8, 18, 12), "TWO.ZIP     ");
  EXPECT_EQ(Cells(looks[2].local, 19, 11, 18), "Remove which file?");
  EXPECT_EQ(looks[2].local.CursorCol(), 29);
  EXPECT_EQ(Cells(looks[3].local, 19, 1, 80), std::string(80, ' '));
  // The removed file's line is blanked: the redraw covers twelve columns.
  EXPECT_EQ(Cells(looks[3].local, 7, 18, 12), "TWO.ZIP     ");
  EXPECT_EQ(Cells(looks[3].local, 8, 18, 12), std::string(12, ' '));
  EXPECT_EQ(QueueNow(), (Queue{"RULES.TXT", "TWO.ZIP"}));
}

TEST_F(QueueTest, EditorScreenShowsBothBoxes) {
  SetQueue({"RULES.TXT", "ONE.ZIP"});
  QueueCount = 2;
  Keys("^Q");

  EXPECT_EQ(RunToEnd(EditFileQueue), -1);

  ASSERT_EQ(looks.size(), 1u);
  const ScreenModel& s = looks[0].local;
  // Files list box: frame, raised white edge and corners, title, lines.
  EXPECT_EQ(s.Read(3, 44), (Cell{201, 0x78}));
  // Character codes are those of the PC's code page 437: 187 and 188 are the right-hand
  // double-line corners, 186 the vertical and 205 the horizontal line. Attribute 0x7F is bright
  // white on light grey.
  EXPECT_EQ(s.Read(3, 69), (Cell{187, 0x7F}));
  EXPECT_EQ(s.Read(16, 69), (Cell{188, 0x7F}));
  EXPECT_EQ(s.Read(10, 69), (Cell{186, 0x7F}));
  EXPECT_EQ(s.Read(16, 45), (Cell{205, 0x7F}));
  EXPECT_EQ(Cells(s, 4, 49, 10), "Files List");
  EXPECT_EQ(s.Read(4, 49).Attr, 0x70);
  // Number n stands in row 6 + n, here 0 in row 6 and 9 in row 15. Numbers without a name are
  // listed all the same.
  EXPECT_EQ(Cells(s, 6, 47, 14), " [0] RULES.TXT");
  EXPECT_EQ(Cells(s, 15, 47, 6), " [9]  ");
  // The text starts with a blank in column 47, which puts the digit in column 49 and the name in
  // column 52, each in its own colour.
  EXPECT_EQ(s.Read(6, 49).Attr, 0x75);
  EXPECT_EQ(s.Read(6, 52).Attr, 0x71);
  // Queue box, shown under the numbers 0 to 9.
  EXPECT_EQ(s.Read(3, 35), (Cell{187, 0x7F}));
  EXPECT_EQ(Cells(s, 4, 17, 10), "File Queue");
  EXPECT_EQ(Cells(s, 7, 13, 12), " [1] ONE.ZIP");
  EXPECT_EQ(Cells(s, 15, 13, 4), " [9]");
  // The command bar and the cursor parked for the key.
  EXPECT_NE(s.RowText(18).find("Add File"), std::string::npos);
  // One row above the command bar, in the column of its letter Q.
  EXPECT_EQ(s.CursorRow(), 17);
  EXPECT_EQ(s.CursorCol(), 62);
  // The caller sees what the sysop sees.
  EXPECT_TRUE(CallerSees(s, looks[0].sent, 1, 23));
}

// A name longer than DOS's twelve characters is shown as far as the box's
// inner frame in both boxes of the editor and on the information screen; the
// frames stay whole, a removed long name leaves no rest behind, and the queue
// keeps the whole name for the transfer.
TEST_F(QueueTest, LongNamesEndAtTheFrames) {
  // Twenty characters, of which the 17 columns before the frame can show "HOUSE-RULES-2024.".
  const std::string name = "HOUSE-RULES-2024.TXT";
  FileList[5].Name = name;
  // The added file becomes entry 2, shown as number 1, which is why R1 takes it out again.
  Keys("A5^R1^Q");

  EXPECT_EQ(RunToEnd(EditFileQueue), -1);
  EXPECT_EQ(QueueNow(), Queue{"RULES.TXT"});
  ASSERT_EQ(looks.size(), 2u);
  const ScreenModel& added = looks[0].local;
  // Files list box: name from column 52, frame in column 69.
  EXPECT_EQ(Cells(added, 11, 52, 17), name.substr(0, 17));
  EXPECT_EQ(added.Read(11, 68).Attr, 0x71);
  // Queue box: queue number 1 (row 7) from column 18, frame in column 35.
  EXPECT_EQ(Cells(added, 7, 18, 17), name.substr(0, 17));
  // The rows between the corners in rows 3 and 16. Row 5 lies above the first file line, so its
  // cell right of the frame serves as the pattern for a shadow no name has touched.
  for (int row = 4; row <= 15; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(added.Read(row, 35), (Cell{186, 0x7F}));
    EXPECT_EQ(added.Read(row, 69), (Cell{186, 0x7F}));
    EXPECT_EQ(added.Read(row, 36), added.Read(5, 36)) << "the shadow";
    EXPECT_EQ(added.Read(row, 70), added.Read(5, 70)) << "the shadow";
  }
  EXPECT_TRUE(CallerSees(added, looks[0].sent, 1, 23));
  // Removed again: the whole field is blank up to the frame.
  const ScreenModel& removed = looks[1].local;
  // All 17 columns are checked, since blanking only a DOS name's twelve would leave "2024."
  // standing.
  EXPECT_EQ(Cells(removed, 7, 18, 17), std::string(17, ' '));
  EXPECT_EQ(removed.Read(7, 34).Attr, 0x70);
  EXPECT_EQ(removed.Read(7, 35), (Cell{186, 0x7F}));
  EXPECT_TRUE(CallerSees(removed, looks[1].sent, 1, 23));
}

TEST_F(QueueTest, ALongNameOnTheInformationScreenEndsAtTheFrame) {
  FileList[5].Name = "HOUSE-RULES-2024.TXT";
  Keys("^\r");
  RunToEnd(ShowFileInfo);
  ASSERT_EQ(looks.size(), 1u);
  const ScreenModel& s = looks[0].local;
  // Names start in column 35 here, so 17 characters fill the line up to the frame in column 52.
  EXPECT_EQ(Cells(s, 11, 35, 17), std::string("HOUSE-RULES-2024.TXT").substr(0, 17));
  EXPECT_EQ(s.Read(11, 52), (Cell{186, 0x7F}));
  EXPECT_TRUE(CallerSees(s, looks[0].sent, 1, 23));
}

TEST_F(QueueTest, CarrierLossAtAPromptLeavesTheDoor) {
  // Static because a lambda passed as a plain function pointer cannot capture a local variable. It
  // is set to 0 separately, as the initial value would not come back if the test ran again in the
  // same process.
  static int writes;
  writes = 0;
  SetDropWriterForTest(+[](DropFileKind) { ++writes; });
  // The caller hangs up while the door asks for the number.
  SetSysopKeyHandler(+[](int code) {
    // Replaces the fixture's handler, so in this test '^' hangs up and records no look.
    if (code == LookKey) watchedLink->carrier = false;
  });
  Keys("A^1");

  // The exit status of the door, not the -1 of an editor that returned to its caller.
  EXPECT_EQ(RunToEnd(EditFileQueue), 0);

  SetDropWriterForTest(nullptr);
  EXPECT_EQ(DoorState.CarrierDropped, 1);
  EXPECT_EQ(writes, 1) << "a silent exit still writes the drop file back";
  EXPECT_EQ(QueueNow(), Queue{"RULES.TXT"});
  // The key left is the 1 meant as the file number.
  EXPECT_EQ(console.keys.size(), 1u) << "no key is read after the hang-up";
}

// ---- The information screen -------------------------------------------------

TEST_F(QueueTest, InfoScreenKeys) {
  FileList[1].Description[1] = "First line";
  FileList[1].Description[2] = "   ";
  FileList[1].Description[3] = "  Third, indented";
  FileList[1].Description[6] = "Sixth";
  // 5 has no name: the door waits for another key, without a redraw. 1 shows
  // the description; the key ends its prompt; the box comes back; Enter quits.
  Keys("^5^1^x^\r");

  EXPECT_EQ(RunToEnd(ShowFileInfo), -1);

  // In order: the box, the wait after the unnamed 5, the description of file 1, and the box drawn
  // again.
  ASSERT_EQ(looks.size(), 4u);
  const ScreenModel& box = looks[0].local;
  EXPECT_EQ(Cells(box, 4, 31, 19), "Info on Which File?");
  EXPECT_EQ(box.Read(3, 52), (Cell{187, 0x7F}));
  EXPECT_EQ(box.Read(16, 52), (Cell{188, 0x7F}));
  EXPECT_EQ(Cells(box, 7, 30, 12), " [1] ONE.ZIP");
  EXPECT_EQ(Cells(box, 17, 28, 14), "Enter Quits...");
  EXPECT_EQ(box.CursorRow(), 16);
  EXPECT_EQ(box.CursorCol(), 42);
  // 5 redrew nothing: only the next key's cursor placement went out.
  EXPECT_LT(looks[1].sent.size() - looks[0].sent.size(), 40u);

  const ScreenModel& info = looks[2].local;
  // The name and each description line are shown with a blank on either side, so the text begins
  // in column 2, where the colours are read.
  EXPECT_EQ(Cells(info, 1, 1, 9), " ONE.ZIP ");
  EXPECT_EQ(info.Read(1, 2).Attr, 0x0F);
  EXPECT_EQ(Cells(info, 2, 1, 12), " First line ");
  EXPECT_EQ(info.Read(2, 2).Attr, 0x07);
  EXPECT_EQ(Cells(info, 3, 1, 19), "   Third, indented ");
  EXPECT_EQ(Cells(info, 4, 1, 7), " Sixth ");
  EXPECT_NE(info.RowText(23).find("Press"), std::string::npos);
  // After the prompt the box is drawn again.
  EXPECT_EQ(Cells(looks[3].local, 4, 31, 19), "Info on Which File?");
}

TEST_F(QueueTest, InfoScreenQuitsOnAnyKeyButADigit) {
  for (const char* key : {"\r", "q", "-", " "}) {
    // Each round starts with an empty key queue, as the check at the end of the round before
    // confirms; a leftover key would otherwise answer for the next one.
    Keys(key);
    // EscapeBytes makes keys such as Enter readable in a failure message.
    EXPECT_EQ(RunToEnd(ShowFileInfo), -1) << EscapeBytes(key);
    EXPECT_TRUE(console.keys.empty()) << EscapeBytes(key);
  }
}

}  // namespace
