// The sysop's status line and help line, and the time counters behind them.
#include "status.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "callerrecord.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "screenmodel.h"
#include "testsupport.h"

namespace {

// Black on light grey, yellow on red, and the bar's colours with the blink bit added.
constexpr std::uint8_t Bar = 0x70, NodeColours = 0x4E, BlinkingBlack = 0xF0;

// The characters of one row of the local screen.
std::string Row(int row) {
  // Taken cell by cell, so the text has 80 characters, with trailing blanks and the arrow codes
  // below 0x20 kept.
  std::string text;
  for (int c = 1; c <= 80; ++c) text += static_cast<char>(LocalScreen().Read(row, c).Char);
  return text;
}

std::string At(int row, int col, size_t length) {
  return Row(row).substr(static_cast<size_t>(col - 1), length);
}

std::uint8_t AttrAt(int row, int col) { return LocalScreen().Read(row, col).Attr; }

// An 80-column row of blanks with texts placed at their columns.
struct RowBuilder {
  // Starts as a full blank row, so a comparison with Row also proves that nothing stands between
  // the fields.
  std::string text = std::string(80, ' ');
  RowBuilder& Put(int col, std::string_view s) {
    // Replaces as many characters as it puts in, so the row stays 80 long. A text that ran past
    // column 80 would lengthen it and make the comparison fail.
    text.replace(static_cast<size_t>(col - 1), s.size(), s);
    return *this;
  }
};

class StatusTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // 10:05 is minute 605. With logon at 580, door start at 600 and a limit of 60, the caller has
    // used 25 minutes, spent 5 in the door and has 55 left.
    clock.Set({2026, 12, 22, 10, 5, 0});
    // The whole screen as the window, so that handing the door rows back shows.
    LocalScreen() = ScreenModel();

    // A caller as DOOR.SYS describes one.
    CallerInfo.Kind = DropFileKind::DoorSys;
    CallerInfo.Node = 3;
    CallerInfo.ConnectSpeed = "14400";
    CallerInfo.ErrorCorrected = 1;
    CallerInfo.UserName = "JOHN DOE";
    // The shown text and the minute used for the sums are separate fields; cases that change
    // LogonMinute leave the 09:40 on the line as it is.
    CallerInfo.LogonTime = "09:40";
    CallerInfo.LogonMinute = 9 * 60 + 40;
    CallerInfo.LastDateOn = "12-20-26";
    CallerInfo.SecurityLevel = 110;
    CallerInfo.TimesOn = 12345;
    CallerInfo.Uploads = 4;
    CallerInfo.Downloads = 27;
    CallerInfo.TimeLimit = 60;
    CallerInfo.AnsiEnabled = -1;
    CallerInfo.ColorEnabled = -1;
    CallerInfo.LocalDisplay = -1;
    // -1 is on and 0 is off; these three switches give the Y, N and Y in HelpKeysRow.
    CallerInfo.PrinterOn = -1;
    CallerInfo.PageBell = 0;
    CallerInfo.CallerAlarm = -1;
    DoorState.ProgramName = "Vantrel";
    // The leading blank parts the version from the name, as the two are shown one right after the
    // other.
    DoorState.ProgramVersion = " v1.6";
    DoorState.DoorStartMinute = 10 * 60;
    // A position the status line does not use itself, so ExpectScreenHandedBack can tell that the
    // cursor was really brought back.
    Terminal.CursorRow = 7;
    Terminal.CursorCol = 9;
    OpenLink();
  }

  // The date stays the same also for times past midnight, so the counters must get along with the
  // minute of the day alone.
  void SetTime(int hour, int minute) { clock.Set({2026, 12, 22, hour, minute, 0}); }

  // Cursor back at the door's position, visible, door rows 1-23, white on black.
  void ExpectScreenHandedBack() {
    EXPECT_EQ(LocalScreen().CursorRow(), Terminal.CursorRow);
    EXPECT_EQ(LocalScreen().CursorCol(), Terminal.CursorCol);
    EXPECT_TRUE(LocalScreen().CursorVisible());
    EXPECT_EQ(LocalScreen().WindowTop(), 1);
    EXPECT_EQ(LocalScreen().WindowBottom(), 23);
    EXPECT_EQ(LocalScreen().Attr(), 0x0F);
  }
};

// ---- The status line ------------------------------------------------------

TEST_F(StatusTest, EveryFieldInItsColumn) {
  DrawStatusLine();
  // Column 33 holds the program, 72 the minutes used, right-aligned to column 73, and 75 the logon
  // time.
  EXPECT_EQ(Row(24), RowBuilder()
                         .Put(1, "3 ")
                         .Put(3, "(14400E) JOHN DOE")
                         .Put(33, "Vantrel v1.6")
                         .Put(72, "25")
                         .Put(75, "09:40")
                         .text);
  // The second row ends with the minutes left and the present time, in the same columns as the
  // pair above.
  EXPECT_EQ(Row(25), RowBuilder()
                         .Put(1, "G")
                         .Put(3, "(12-20-26)  ")
                         .Put(15, "Sec(0)=110")
                         .Put(27, "Times On=12,345  Up:Dn=4:27")
                         .Put(60, "HOME=Help")
                         .Put(72, "55")
                         .Put(75, "10:05")
                         .text);

  EXPECT_EQ(AttrAt(24, 1), NodeColours);
  EXPECT_EQ(AttrAt(24, 2), NodeColours);  // the blank after a one-digit node
  for (int c = 3; c <= 80; ++c) ASSERT_EQ(AttrAt(24, c), Bar) << c;
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(AttrAt(25, c), Bar) << c;

  EXPECT_EQ(Status.HelpLineShown, 0);
  EXPECT_TRUE(link.sent.empty());  // the caller never sees it
  ExpectScreenHandedBack();
}

TEST_F(StatusTest, LeavesTheDoorRowsAlone) {
  // With the window closed at row 23 as in normal use, text in its first and last rows would show
  // a scroll by even one line.
  LocalScreen().SetWindow(1, 23);
  LocalScreen().Write("\x1b[1;1fhello\x1b[23;1fbottom");
  DrawStatusLine();
  EXPECT_EQ(At(1, 1, 5), "hello");
  EXPECT_EQ(At(23, 1, 6), "bottom");
}

struct LayoutCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; they change the globals
  // that SetUp has filled.
  void (*setup)();
  int row, col;
  std::string expected;
  // Compared only with the first cell of the expected text.
  std::uint8_t attr;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// With "(14400E) " before it the name starts in column 12. 21 letters end in column 32 and the
// program keeps column 33; with 22 letters it moves to column 36, after two blanks. For the
// thousand minutes used, logon is 605 - 1000 + 1440 = 1045, later in the day than 605, so it
// counts as yesterday's.
const LayoutCase LayoutCases[] = {
    {"TwoDigitNodeHasNoBlank", [] { CallerInfo.Node = 12; }, 24, 1, "12(14400E)", NodeColours},
    {"NodeBlankIsNodeColoured", [] {}, 24, 2, " ", NodeColours},
    {"NoErrorCorrection", [] { CallerInfo.ErrorCorrected = 0; }, 24, 3, "(14400) JOHN", Bar},
    {"ErrorCorrectionFromMinusOne", [] { CallerInfo.ErrorCorrected = -1; }, 24, 3, "(14400E)", Bar},
    {"LocalCallerHasNoE",
     [] {
       // ErrorCorrected is still 1 from SetUp, so it is the local mode that suppresses the E.
       CallerInfo.LocalMode = 1;
       CallerInfo.ConnectSpeed = "LOCAL";
     },
     24, 3, "(LOCAL) JOHN", Bar},
    {"ProgramPushedRightOfALongName",
     [] { CallerInfo.UserName = "ALEXANDRA MONTGOMERY-WHITFIELD"; }, 24, 35,
     "ITFIELD  Vantrel v1.6 ", Bar},
    {"ProgramJustFitsAfterName", [] { CallerInfo.UserName = "ABCDEFGHIJKLMNOPQRSTU"; }, 24, 33,
     "Vantrel", Bar},
    {"ProgramPushedByOneColumn", [] { CallerInfo.UserName = "ABCDEFGHIJKLMNOPQRSTUV"; }, 24, 33,
     "V  Vantrel", Bar},
    {"TimeUsedOfThousandFromColumn70", [] { CallerInfo.LogonMinute = 10 * 60 + 5 - 1000 + 1440; },
     24, 69, " 1000", Bar},
    {"TimeUsedOneDigit", [] { CallerInfo.LogonMinute = 10 * 60 + 2; }, 24, 70, "   3", Bar},
    {"TimeLeftOfThousandFromColumn70", [] { CallerInfo.TimeLimit = 1005; }, 25, 69, " 1000 ", Bar},
    {"TimeLeftZero", [] { CallerInfo.TimeLimit = 2; }, 25, 70, "   0 ", Bar},
    {"PlainTerminalShowsA", [] { CallerInfo.AnsiEnabled = 0; }, 25, 1, "A (", Bar},
    {"SecurityLevelWithoutBlanks", [] { CallerInfo.SecurityLevel = 10000; }, 25, 15,
     "Sec(0)=10000T", Bar},
    {"SysopFlagIgnoredOutsidePcboard", [] { CallerInfo.SysopFlag = "X"; }, 24, 74, " ", Bar},
    {"PcboardSysopFlagBlinks",
     [] {
       // The flag needs both a PCBoard kind and a text. The case before this one sets the text
       // alone and expects column 74 blank.
       CallerInfo.Kind = DropFileKind::PcboardSys;
       CallerInfo.SysopFlag = "X";
     },
     24, 74, "X", BlinkingBlack},
    {"UsersSysSysopFlagBlinks",
     [] {
       CallerInfo.Kind = DropFileKind::UsersSys;
       CallerInfo.SysopFlag = "N";
     },
     24, 74, "N", BlinkingBlack},
    {"ClockAtColumn75", [] {}, 25, 74, " 10:05 ", Bar},
};

class StatusLayout : public StatusTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StatusLayout, FieldShown) {
  const LayoutCase& c = GetParam();
  // Must run before the drawing, as the line is built from the globals at that moment.
  c.setup();
  DrawStatusLine();
  EXPECT_EQ(At(c.row, c.col, c.expected.size()), c.expected);
  EXPECT_EQ(AttrAt(c.row, c.col), c.attr);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLayout, ::testing::ValuesIn(LayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimesOnCase {
  int timesOn;
  std::string shown;
};

void PrintTo(const TimesOnCase& c, std::ostream* os) { *os << c.timesOn; }

class TimesOnFormat : public StatusTest, public ::testing::WithParamInterface<TimesOnCase> {};

TEST_P(TimesOnFormat, AfterTheLabel) {
  CallerInfo.TimesOn = static_cast<std::int16_t>(GetParam().timesOn);
  DrawStatusLine();
  // The text after the number is included because it moves with the number's width; a stray blank
  // or a missing one would shift it.
  std::string expected = "Times On=" + GetParam().shown + "  Up:Dn=4:27 ";
  EXPECT_EQ(At(25, 27, expected.size()), expected);
}

// From 1,000 on there is a comma. A one-digit number has a blank on each side, and longer ones
// have none.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimesOnFormat,
    ::testing::Values(TimesOnCase{12345, "12,345"}, TimesOnCase{10000, "10,000"},
                      TimesOnCase{9999, "9,999"}, TimesOnCase{1000, "1,000"},
                      TimesOnCase{999, "999"}, TimesOnCase{100, "100"}, TimesOnCase{99, "99"},
                      TimesOnCase{10, "10"}, TimesOnCase{7, " 7 "}, TimesOnCase{0, " 0 "}),
    [](const auto& info) { return "TimesOn" + std::to_string(info.param.timesOn); });

// ---- Time counters ----------------------------------------------------------

struct TimeCase {
  const char* name;
  // The start and logon are minutes of the day, 0 to 1439; the present time is given as hour and
  // minute.
  int startMinute, nowHour, nowMinute, logonMinute;
  // In minutes. A positive sysop adjustment takes time away, and a negative time adjustment is a
  // credit.
  int timeLimit, sysopAdjust, timeAdjustment;
  int minutesInDoor, timeUsed, timeLeft;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

// Time left is the limit less the minutes in the door, less both adjustments, and not below 0: for
// DownloadCredit 30 - 12 + 10 = 28. It does not depend on the time used: in the last case 80
// minutes are used since logon, but only the 10 in the door count against the 60.
const TimeCase TimeCases[] = {
    {"Plain", 600, 10, 5, 580, 60, 0, 0, 5, 25, 55},
    {"StartedBeforeMidnight", 23 * 60 + 50, 0, 5, 23 * 60 + 40, 60, 0, 0, 15, 25, 45},
    {"DownloadCredit", 600, 10, 12, 600, 30, 0, -10, 12, 12, 28},
    {"CreditOfFiveWritesTwentyFive", 600, 10, 10, 600, 30, 0, -5, 10, 10, 25},
    {"SysopTookTime", 600, 10, 12, 600, 30, 5, 0, 12, 12, 13},
    {"SysopGaveTime", 600, 10, 12, 600, 30, -5, 0, 12, 12, 23},
    {"NeverBelowZero", 600, 10, 12, 600, 10, 0, 0, 12, 12, 0},
    {"ExactlyZeroShowsZero", 600, 10, 12, 600, 12, 0, 0, 12, 12, 0},
    {"OneMinuteLeft", 600, 10, 12, 600, 13, 0, 0, 12, 12, 1},
    {"LoggedOnBeforeMidnightDoorAfter", 10, 0, 20, 23 * 60, 60, 0, 0, 10, 80, 50},
};

class TimeCounters : public StatusTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeCounters, Computed) {
  const TimeCase& c = GetParam();
  DoorState.DoorStartMinute = static_cast<std::int16_t>(c.startMinute);
  DoorState.SysopTimeAdjust = static_cast<std::int16_t>(c.sysopAdjust);
  CallerInfo.LogonMinute = static_cast<std::int16_t>(c.logonMinute);
  CallerInfo.TimeLimit = static_cast<std::int16_t>(c.timeLimit);
  CallerInfo.TimeAdjustment = static_cast<std::int16_t>(c.timeAdjustment);
  SetTime(c.nowHour, c.nowMinute);
  // Drawing the line also brings the counters up to date, so no separate call is needed.
  DrawStatusLine();
  EXPECT_EQ(Status.MinutesInDoor, c.minutesInDoor);
  EXPECT_EQ(CallerInfo.TimeUsed, c.timeUsed);
  EXPECT_EQ(CallerInfo.TimeLeft, c.timeLeft);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeCounters, ::testing::ValuesIn(TimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, NowMinuteCountsOnPastMidnight) {
  DoorState.DoorStartMinute = 23 * 60 + 50;
  SetTime(0, 5);
  UpdateTimeCounters();
  // 00:05 is minute 5, and 1440 is added because it lies before the door's start at 1430. The
  // difference is then 15, not a negative number.
  EXPECT_EQ(Status.NowMinute, 1445);
}

TEST_F(StatusTest, LocalDisplayOffDrawsNothingButCounts) {
  CallerInfo.LocalDisplay = 0;
  // A full copy of the screen, to compare cell by cell afterwards.
  ScreenModel before = LocalScreen();
  DrawStatusLine();
  EXPECT_EQ(CallerInfo.TimeLeft, 55);
  EXPECT_EQ(CallerInfo.TimeUsed, 25);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(LocalScreen().Read(r, c), before.Read(r, c));
  }
  // The window stays whole: with the display off the drawing does not even set the door rows.
  EXPECT_EQ(LocalScreen().WindowBottom(), before.WindowBottom());
}

TEST_F(StatusTest, RefreshFollowsTheClock) {
  DrawStatusLine();
  SetTime(10, 35);
  DrawStatusLine();
  // At 10:35 the caller has used 55 minutes since 09:40 and has 60 - 35 = 25 left, the reverse of
  // the first drawing, so a stale field would be seen.
  EXPECT_EQ(At(24, 72, 2), "55");
  EXPECT_EQ(At(25, 72, 2), "25");
  EXPECT_EQ(At(25, 75, 5), "10:35");
}

// ---- The help line ------------------------------------------------------------

const std::string Up = "\x18", Down = "\x19", Right = "\x1a", Left = "\x1b";
const std::string HelpKeysRow =
    "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[Y]  F8=Dump  F9=Display  F10=Chat";

TEST_F(StatusTest, HelpLineForOtherKinds) {
  // The status line is drawn first, so that any of it left standing behind the help texts would
  // fail the row comparison.
  DrawStatusLine();
  StatusHelp();
  EXPECT_EQ(Status.HelpLineShown, 1);
  EXPECT_EQ(Row(24), RowBuilder()
                         .Put(1, "3 ")
                         .Put(3, " " + Up + " = Add Time     " + Down + " = Subtract Time     " +
                                     Right + " = Add Level     " + Left + " = Subtract Level ")
                         .text);
  EXPECT_EQ(Row(25), RowBuilder().Put(1, HelpKeysRow).text);
  EXPECT_EQ(AttrAt(24, 1), NodeColours);
  EXPECT_EQ(AttrAt(24, 2), NodeColours);
  for (int c = 3; c <= 80; ++c) ASSERT_EQ(AttrAt(24, c), Bar) << c;
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(AttrAt(25, c), Bar) << c;
  EXPECT_TRUE(link.sent.empty());
  ExpectScreenHandedBack();
}

TEST_F(StatusTest, HelpLineForPcboardKinds) {
  for (DropFileKind kind : {DropFileKind::PcboardSys, DropFileKind::UsersSys}) {
    // StatusHelp switches between the two lines, so without this the second kind would get the
    // status line back.
    Status.HelpLineShown = 0;
    CallerInfo.Kind = kind;
    // Two digits fill both node columns, so no blank follows, and the help text starts in column 3
    // without one of its own.
    CallerInfo.Node = 10;
    StatusHelp();
    EXPECT_EQ(Row(24), RowBuilder()
                           .Put(1, "10")
                           .Put(3, "ALT-N = NEXT   ALT-X = DOS    " + Up + " = Time+   " + Down +
                                       " = Time-   " + Right + " = Level+   " + Left + " = Level-")
                           .text);
    EXPECT_EQ(AttrAt(24, 3), Bar);
  }
}

TEST_F(StatusTest, HelpLineBracketsShowTheSwitches) {
  CallerInfo.PrinterOn = 0;
  CallerInfo.PageBell = -1;
  CallerInfo.CallerAlarm = 1;  // only -1 counts as on
  StatusHelp();
  // Columns 12, 24 and 47 are the places inside the brackets of Print, Page and Alarm. Each switch
  // is the opposite of SetUp's or a value that is not -1, so the letters all change.
  EXPECT_EQ(At(25, 12, 1), "N");
  EXPECT_EQ(At(25, 24, 1), "Y");
  EXPECT_EQ(At(25, 47, 1), "N");
}

TEST_F(StatusTest, HelpTogglesBackToTheStatusLine) {
  StatusHelp();
  // The second call finds HelpLineShown at 1 and redraws the status line instead.
  StatusHelp();
  EXPECT_EQ(Status.HelpLineShown, 0);
  EXPECT_EQ(At(25, 60, 9), "HOME=Help");
  ExpectScreenHandedBack();
}

TEST_F(StatusTest, ClearScreenBringsTheStatusLineBack) {
  StatusHelp();
  // Makes sure that the help line really is up, or the checks after ClearScreen would prove
  // nothing.
  ASSERT_EQ(At(25, 1, 5), "  F3=");
  // Clearing the screen also resets HelpLineShown, so the next StatusHelp shows the help again and
  // does not switch it off.
  ClearScreen(0);
  EXPECT_EQ(Status.HelpLineShown, 0);
  EXPECT_EQ(At(25, 60, 9), "HOME=Help");
  EXPECT_EQ(At(24, 3, 8), "(14400E)");
}

TEST_F(StatusTest, HelpWithLocalDisplayOffOnlyFlips) {
  CallerInfo.LocalDisplay = 0;
  ScreenModel before = LocalScreen();
  StatusHelp();
  // The flag follows the key even though nothing is drawn, so it stays in step with the number of
  // calls.
  EXPECT_EQ(Status.HelpLineShown, 1);
  StatusHelp();
  EXPECT_EQ(Status.HelpLineShown, 0);
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(LocalScreen().Read(24, c), before.Read(24, c));
}

}  // namespace
