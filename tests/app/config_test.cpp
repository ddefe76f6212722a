// The configuration file: the header's substitutions and kinds, the input
// fields, and the program settings with their rules.
#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "config.h"
#include "configfile.h"
#include "console.h"
#include "display.h"
#include "reward.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "getsys.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "testsupport.h"
#include "startup.h"

namespace {

// The last line gets its CR LF too, so an empty list makes an empty file, while a list holding one
// empty string makes a file with one blank line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Rows count from 1 and are searched one at a time, so text that wraps from one row to the next is
// not found.
bool LocalScreenHas(const std::string& text) {
  for (int row = 1; row <= ScreenModel::Rows; ++row) {
    if (LocalScreen().RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// The thirteen settings of a typical installation, one per line.
std::vector<std::string> TypicalSettings() {
  // Setting n stands at index n - 1: tests change lines[3] for the minutes and lines[10] for the
  // port switch. The closing N leaves that switch off, so no port lines have to follow.
  return {"reserved", "NEWUSER", "Validated", "15", "RULES.TXT", "Y", "DSZ",
          "Y",        "N",       "files\\",   "N"};
}

// Tests reach the settings in two ways. OpenSettings and ReadSettings skip the header and begin at
// the first setting; Start runs the whole start-up, which takes the header lines first and leaves
// the settings for ReadProgramConfig.
class ConfigTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ReadyForStartUp();
  }

  // Opens `lines` as the configuration file, positioned at its first line.
  void OpenSettings(const std::vector<std::string>& lines) {
    // The same file name is rewritten on every call, which lets a test loop over cases. The write
    // has to come before the reader is made, or the reader would find the previous case's text.
    dir.Write("SETTINGS.CFG", Lines(lines));
    // Ownership of the reader passes to SetConfigFile; from here on tests reach it through the
    // pointer ConfigFile() returns.
    SetConfigFile(std::make_unique<ConfigReader>("SETTINGS.CFG"));
  }

  // Reads the settings from `lines`.
  void ReadSettings(const std::vector<std::string>& lines) {
    OpenSettings(lines);
    // Reading starts wherever the open reader stands and stops right after the last setting used.
    // ReadRewardSettings depends on that position.
    ReadProgramConfig();
  }

  // Runs StartDoor; true when it returned (false when it ended the process or
  // a drop-file failure ended it).
  bool Start(const std::string& tail) {
    // StartDoor takes no argument, so the command line must be in place before the call.
    SetCommandLineTail(tail);
    try {
      StartDoor();
    } catch (const ProcessExit&) {
      return false;
    } catch (const RunError&) {
      // Both endings give the same false, so a caller of Start cannot tell them apart. Any other
      // exception passes through and fails the test.
      return false;
    }
    return true;
  }
};

// ---- Header --------------------------------------------------------------

struct HeaderCase {
  const char* line1;
  // Variables set for this case. A token whose variable is not listed is expected to vanish: with
  // no PCBDIR, %PCBDIR%PCBOARD.SYS becomes PCBOARD.SYS.
  std::vector<std::pair<const char*, const char*>> env;
  const char* path;
  DropFileKind kind;
};

// The path the header gives, its backslashes shown as slashes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  // GoogleTest finds this overload through the namespace of HeaderCase and prints parameters with
  // it. The replacement works on a copy, so the expected path keeps its backslashes for the
  // comparison.
  std::string path = c.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  *os << "gives " << path;
}

// ConfigTest already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in that base a second time.
class HeaderTest : public ConfigTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, DropFilePathIsUpperCasedThenSubstituted) {
  const HeaderCase& c = GetParam();
  // Substitution happens inside StartDoor, so the variables have to be set before Start is called.
  for (auto [name, value] : c.env) env.Set(name, value);
  dir.Write("DOOR.CFG", Lines({c.line1, "BBS", "Sam", "Sysop"}));
  // The drop file is missing, so start-up stops at the reader; the path is kept.
  Start("DOOR.CFG");
  EXPECT_EQ(CallerInfo.DropFilePath, c.path);
  EXPECT_EQ(SelectDropFileKind(CallerInfo.DropFilePath), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(
        HeaderCase{"%PCBDRIVE%%PCBDIR%\\PCBOARD.SYS",
                   {{"PCBDRIVE", "C:"}, {"PCBDIR", "\\PCB"}},
                   "C:\\PCB\\PCBOARD.SYS",
                   DropFileKind::PcboardSys},
        HeaderCase{"c:\\wc\\userinfo.dat", {}, "C:\\WC\\USERINFO.DAT", DropFileKind::UserinfoDat},
        HeaderCase{"  door.sys  ", {}, "DOOR.SYS", DropFileKind::DoorSys},
        // Tokens are found after upper-casing; the value goes in as it is set.
        HeaderCase{"%pcbdir%\\pcboard.sys",
                   {{"PCBDIR", "c:\\pcb"}},
                   "c:\\pcb\\PCBOARD.SYS",
                   DropFileKind::PcboardSys},
        // Only the first occurrence of a token is replaced.
        HeaderCase{"%PCBDIR%%PCBDIR%DOOR.SYS",
                   {{"PCBDIR", "X\\"}},
                   "X\\%PCBDIR%DOOR.SYS",
                   DropFileKind::DoorSys},
        HeaderCase{"C:\\NODE%PCBNODE%\\%WCNODEID%CHAIN.TXT",
                   {{"PCBNODE", "2"}, {"WCNODEID", "7"}},
                   "C:\\NODE2\\7CHAIN.TXT",
                   DropFileKind::ChainTxt},
        HeaderCase{"%PCBDIR%PCBOARD.SYS", {}, "PCBOARD.SYS", DropFileKind::PcboardSys}));

// The header as editors save it: a UTF-8 byte-order mark is nothing, UTF-8
// text reaches the screens in code page 437, code page 437 stays as it is, and
// UTF-16 is refused with what to do.
TEST_F(ConfigTest, HeaderTextIsTakenAsTheEditorSavedIt) {
  const std::string Bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string bytes;
    std::string bbsName;
    ConfigReader::TextKind kind;
    std::string dropFilePath = "DOOR.SYS";
  } cases[] = {
      {"plain", Lines({"DOOR.SYS", "Cafe BBS", "Pat", "Sysop"}), "Cafe BBS", ConfigReader::TextKind::Ascii},
      {"byte-order mark", Bom + Lines({"DOOR.SYS", "Cafe BBS", "Pat", "Sysop"}), "Cafe BBS",
       ConfigReader::TextKind::Ascii},
      {"UTF-8 with a mark", Bom + Lines({"DOOR.SYS", "Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF BBS", "Pat", "Sysop"}),
       "Caf\x82 \x9An\x8B BBS", ConfigReader::TextKind::Utf8},
      // The names on the screens are converted; a path must match the disk.
      {"UTF-8 in the drop-file path", Lines({"n\xC5\x93ud/DOOR.SYS", "Caf\xC3\xA9", "Pat", "Sysop"}),
       "Caf\x82", ConfigReader::TextKind::Utf8, "N\xC5\x93UD/DOOR.SYS"},
      {"UTF-8 without a code page 437 form", Lines({"DOOR.SYS", "\xE2\x82\xAC BBS \xE2\x94\x80", "Pat", "Sysop"}),
       "? BBS \xC4", ConfigReader::TextKind::Utf8},
      {"code page 437", Lines({"DOOR.SYS", "Caf\x82 BBS", "Pat", "Sysop"}), "Caf\x82 BBS",
       ConfigReader::TextKind::Cp437},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("SETTINGS.CFG", c.bytes);
    EXPECT_EQ(ReadConfigurationHeader("SETTINGS.CFG"), DropFileKind::DoorSys);
    EXPECT_EQ(CallerInfo.DropFilePath, c.dropFilePath);
    EXPECT_EQ(CallerInfo.BbsName, c.bbsName);
    EXPECT_EQ(ConfigFile()->Kind(), c.kind);
    CloseConfigFile();
  }

  dir.Write("SETTINGS.CFG", Lines({"DOOR.SYS", "BBS", "Ren\xC3\xA9", "M\xC3\xBCller"}));
  ReadConfigurationHeader("SETTINGS.CFG");
  EXPECT_EQ(CallerInfo.SysopName, "Ren\x82 M\x81ller");
  CloseConfigFile();

  std::string wide = "\xFF\xFE";
  for (const char ch : Lines({"DOOR.SYS", "Cafe BBS", "Pat", "Sysop"})) wide += std::string{ch, '\0'};
  dir.Write("SETTINGS.CFG", wide);
  try {
    ReadConfigurationHeader("SETTINGS.CFG");
    ADD_FAILURE() << "a UTF-16 file was read";
  } catch (const ConfigurationProblem& problem) {
    EXPECT_EQ(problem.Text, "The file is saved as UTF-16 (\"Unicode\"): save it as plain text.");
  }
}

TEST_F(ConfigTest, HeaderNamesAreWholeTrimmedLines) {
  // Header lines are not split into fields: the comma and quotes of the BBS name stay and only the
  // outer blanks go. The sysop's two names are trimmed separately and joined with one blank.
  dir.Write("DOOR.CFG", Lines({"DOOR.SYS", "  Joe's BBS, \"Inc.\"  ", " Pat ", " Smith"}));
  // Here the drop file exists, so start-up can run to its end and Start is expected to return
  // true.
  dir.Write("DOOR.SYS", Lines({"COM0:", "", "", "1"}));
  EXPECT_TRUE(Start("DOOR.CFG"));
  EXPECT_EQ(CallerInfo.BbsName, "Joe's BBS, \"Inc.\"");
  EXPECT_EQ(CallerInfo.SysopName, "Pat Smith");
}

TEST_F(ConfigTest, GtuserSettingsFollowThePortAndNodeLines) {
  const std::string gtuser = "A JOHN SMITH X 19200,LOCAL ANSI 12-22-26 60 45 09:50\r\n";
  dir.Write("GTUSER.BBS", gtuser);
  // The 2 and 3 after the four header lines are the port and the node. Start-up must use up both,
  // so that the next line read is the first setting.
  std::vector<std::string> lines = {"GTUSER.BBS", "BBS", "Sam", "Sysop", "2", "3"};
  for (const std::string& s : TypicalSettings()) lines.push_back(s);
  dir.Write("DOOR.CFG", Lines(lines));
  // Port, node and the file's position are settled before the reader runs.
  Start("DOOR.CFG");
  // Start's result is not checked, so this stops the test if no reader is open. ReadProgramConfig
  // would otherwise give empty settings without any error.
  ASSERT_NE(ConfigFile(), nullptr);
  ReadProgramConfig();
  EXPECT_EQ(CallerInfo.ComPort, 2);
  EXPECT_EQ(CallerInfo.Node, 3);
  // The second and the tenth setting both being in place shows that nothing has shifted.
  EXPECT_EQ(DoorConfig.UpgradeFromProfile, "NEWUSER");
  EXPECT_EQ(DoorConfig.FileDirectory, "files\\");
}

TEST_F(ConfigTest, GtuserWithoutPortAndNodeLinesMisplacesEverySetting) {
  dir.Write("GTUSER.BBS", "A JOHN SMITH X 19200,LOCAL ANSI 12-22-26 60 45 09:50\r\n");
  std::vector<std::string> lines = {"GTUSER.BBS", "BBS", "Sam", "Sysop"};
  for (const std::string& s : TypicalSettings()) lines.push_back(s);
  // Port and node use up the first two settings, so two more lines keep the count at eleven and
  // avoid Input Past End. Setting 11 is then "extra", which does not start with Y, so no port
  // lines are asked for.
  lines.push_back("extra");
  lines.push_back("extra");
  dir.Write("DOOR.CFG", Lines(lines));
  Start("DOOR.CFG");
  ASSERT_NE(ConfigFile(), nullptr);
  ReadProgramConfig();
  EXPECT_EQ(CallerInfo.ComPort, 1);  // "reserved" is no number
  EXPECT_EQ(CallerInfo.Node, 1);     // nor is "NEWUSER"
  EXPECT_EQ(DoorConfig.Reserved, "Validated");
  EXPECT_EQ(DoorConfig.UpgradeFromProfile, "15");
}

// ---- Input fields ----------------------------------------------------------

TEST_F(ConfigTest, InputFields) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> fields;
  };
  // The list of cases lives as long as the loop, so the reference stays valid. Blanks outside
  // quotes are dropped and those inside are kept: a quoted " a,b " followed by a blank and ,c
  // gives " a,b " with its blanks, then "c".
  for (const Case& c : {
           Case{"leading blanks", {"   value"}, {"value"}},
           Case{"trailing blanks", {"value   "}, {"value"}},
           Case{"comma splits a line", {"NEWUSER,Validated", "next"},
                {"NEWUSER", "Validated", "next"}},
           Case{"quoted comma", {"\"NEW, USER\"", "next"}, {"NEW, USER", "next"}},
           Case{"quoted then comma", {"  \" a,b \" ,c"}, {" a,b ", "c"}},
           Case{"empty line", {"", "next"}, {"", "next"}},
           Case{"comma at the end", {"a,", "next"}, {"a", "", "next"}},
           Case{"unclosed quote", {"\"open, still"}, {"open, still"}},
       }) {
    SCOPED_TRACE(c.name);
    OpenSettings(c.lines);
    for (const std::string& expected : c.fields) EXPECT_EQ(ConfigFile()->ReadField(), expected);
    // This catches a surplus field, such as an empty one made from the blanks after "value".
    EXPECT_TRUE(ConfigFile()->AtEnd());
  }
}

TEST_F(ConfigTest, ReadingPastTheEndIsInputPastEnd) {
  OpenSettings({"only"});
  EXPECT_EQ(ConfigFile()->ReadField(), "only");
  try {
    ConfigFile()->ReadField();
    // FAIL returns from the test and throws nothing by default, so the handler below does not take
    // it for the expected error.
    FAIL() << "expected Input Past End";
  } catch (const RunError& e) {
    EXPECT_EQ(e.Number, 62);
  }
}

TEST_F(ConfigTest, WholeLinesKeepCommasAndQuotes) {
  // ReadField would split this line into three fields. The outer blanks also stay, so the trimming
  // seen in the header names is not done by ReadWholeLine.
  OpenSettings({"  a, \"b\", c  "});
  EXPECT_EQ(ConfigFile()->ReadWholeLine(), "  a, \"b\", c  ");
}

// ---- Program settings --------------------------------------------------------

TEST_F(ConfigTest, TypicalSettings) {
  std::vector<std::string> lines = TypicalSettings();
  // Blanks and mixed case are put in on purpose: the names used for matching must come out trimmed
  // and in upper case, while UpgradeToProfileText keeps the spelling of the file.
  lines[1] = " newUser ";
  lines[2] = "VaLiDated";
  lines[4] = " rules.txt ";
  lines.push_back("not read");
  ReadSettings(lines);
  const DoorConfigRecord& d = DoorConfig;
  EXPECT_EQ(d.Reserved, "reserved");
  EXPECT_EQ(d.UpgradeFromProfile, "NEWUSER");
  EXPECT_EQ(d.UpgradeToProfile, "VALIDATED");
  EXPECT_EQ(d.UpgradeToProfileText, "VaLiDated");
  EXPECT_EQ(d.MinutesToAdd, 15);
  EXPECT_EQ(d.MinutesToAddText, "15");
  EXPECT_EQ(d.RequiredFile, "RULES.TXT");
  EXPECT_EQ(d.CommentsEnabled, 1);
  EXPECT_EQ(d.TransferDriver, "DSZ");
  EXPECT_EQ(d.ReturnToBbsEnabled, 1);
  EXPECT_EQ(d.ReadmitLoggedCallers, 0);
  EXPECT_EQ(d.FileDirectory, "files\\");
  EXPECT_EQ(d.UsePortx, 0);
  EXPECT_EQ(d.PortxBase, "");
  EXPECT_EQ(d.PortxIrq, "");
  // Nothing after setting 11 is read when it is off.
  EXPECT_EQ(ConfigFile()->ReadField(), "not read");
}

TEST_F(ConfigTest, YesNoIsDecidedByTheFirstCharacter) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading blanks are dropped before the first character is looked at, so "  yes" counts as yes.
  // An empty text has no first character and means no, and so does "1".
  for (const Case& c : {Case{"y", 1}, Case{"Yes", 1}, Case{"Y", 1}, Case{"  yes", 1},
                        Case{"N", 0}, Case{"n", 0}, Case{"0", 0}, Case{"", 0},
                        Case{"1", 0}}) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = TypicalSettings();
    // Settings 6, 8 and 9 share one rule and are tested together. Setting 11 is left alone,
    // because a Y there would ask for two more lines and end in Input Past End.
    lines[5] = lines[7] = lines[8] = c.text;
    ReadSettings(lines);
    EXPECT_EQ(DoorConfig.CommentsEnabled, c.value);
    EXPECT_EQ(DoorConfig.ReturnToBbsEnabled, c.value);
    EXPECT_EQ(DoorConfig.ReadmitLoggedCallers, c.value);
  }
}

TEST_F(ConfigTest, TransferDriverIsGszOnlyWhenItSaysSo) {
  struct Case {
    const char* text;
    const char* driver;
  };
  // The whole trimmed, upper-cased text is compared, so " GSZ " matches and GSZ32 does not.
  // Everything else, even an empty setting, falls back to DSZ.
  for (const Case& c : {Case{"gsz", "GSZ"}, Case{" GSZ ", "GSZ"}, Case{"DSZ", "DSZ"},
                        Case{"ZMODEM", "DSZ"}, Case{"", "DSZ"}, Case{"GSZ32", "DSZ"}}) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = TypicalSettings();
    lines[6] = c.text;
    ReadSettings(lines);
    EXPECT_EQ(DoorConfig.TransferDriver, c.driver);
  }
}

TEST_F(ConfigTest, MinutesToAddIsTheRoundedLeadingNumber) {
  struct Case {
    const char* text;
    int minutes;
    const char* shown;
  };
  // The number ends at the first character that cannot belong to it: "30 minutes" gives 30 and
  // "abc" gives 0. " 15.6 " is rounded to 16, while the text kept beside it is trimmed but not
  // rounded.
  for (const Case& c : {Case{"15", 15, "15"}, Case{" 15.6 ", 16, "15.6"},
                        Case{"30 minutes", 30, "30 minutes"}, Case{"abc", 0, "abc"},
                        Case{"", 0, ""}, Case{"-5", -5, "-5"}}) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = TypicalSettings();
    lines[3] = c.text;
    ReadSettings(lines);
    EXPECT_EQ(DoorConfig.MinutesToAdd, c.minutes);
    EXPECT_EQ(DoorConfig.MinutesToAddText, c.shown);
  }
}

TEST_F(ConfigTest, PortSettingsAreReadOnlyWhenAsked) {
  std::vector<std::string> lines = TypicalSettings();
  lines[10] = "Y";
  lines.push_back(" 3F8 ");
  lines.push_back("IRQ4");
  ReadSettings(lines);
  EXPECT_EQ(DoorConfig.UsePortx, 1);
  // Unlike the profile names, the port settings are turned to lower case: " 3F8 " becomes 3f8.
  EXPECT_EQ(DoorConfig.PortxBase, "3f8");
  EXPECT_EQ(DoorConfig.PortxIrq, "irq4");
}

TEST_F(ConfigTest, ShortSettingsAreInputPastEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  // One setting is missing at the end, so the read of setting 11 is the one that fails. In the
  // next list setting 11 is there and says Y, and the read of setting 12 fails.
  std::vector<std::string> ten = TypicalSettings();
  ten.pop_back();
  std::vector<std::string> portxWithoutBase = TypicalSettings();
  portxWithoutBase[10] = "Y";
  for (const Case& c : {Case{"ten settings", ten}, Case{"port asked, none given", portxWithoutBase},
                        Case{"empty", {}}}) {
    SCOPED_TRACE(c.name);
    try {
      ReadSettings(c.lines);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test at
      // the first one.
      ADD_FAILURE() << "expected Input Past End";
    } catch (const RunError& e) {
      EXPECT_EQ(e.Number, 62);
    }
  }
}

TEST_F(ConfigTest, CommaInAnUnquotedSettingShiftsTheRest) {
  std::vector<std::string> lines = TypicalSettings();
  // This line now fills settings 2 and 3, so the old third line, Validated, lands in the minutes
  // and 15 in the required file. Setting 11 becomes files\, which is not a yes, so no port lines
  // are read.
  lines[1] = "NEWUSER,Validated";
  lines.push_back("N");
  ReadSettings(lines);
  EXPECT_EQ(DoorConfig.UpgradeFromProfile, "NEWUSER");
  EXPECT_EQ(DoorConfig.UpgradeToProfile, "VALIDATED");
  EXPECT_EQ(DoorConfig.MinutesToAddText, "Validated");
  EXPECT_EQ(DoorConfig.RequiredFile, "15");
}

TEST_F(ConfigTest, QuotedSettingMayHoldACommaAndKeepsItsCase) {
  std::vector<std::string> lines = TypicalSettings();
  lines[2] = "\"Full Access, Level 2\"";
  ReadSettings(lines);
  EXPECT_EQ(DoorConfig.UpgradeToProfile, "FULL ACCESS, LEVEL 2");
  EXPECT_EQ(DoorConfig.UpgradeToProfileText, "Full Access, Level 2");
  // The minutes still being 15 shows that the quoted comma did not start a new field.
  EXPECT_EQ(DoorConfig.MinutesToAdd, 15);
}

// ---- The reward settings after the designed ones ---------------------------

struct RewardLinesCase {
  const char* name;
  std::vector<std::string> after;  // lines after the eleven typical settings
  bool portx = false;              // setting 11 on (settings 12 and 13 follow)
  std::int32_t level = -1;
  const char* flags = "";
  std::int16_t timeCredit = 0;
  std::int16_t escape = -1;  // ESCAPE: 1 Y, 0 N, -1 not given
};

void PrintTo(const RewardLinesCase& c, std::ostream* os) { *os << c.name; }

class RewardLinesTest : public ConfigTest, public ::testing::WithParamInterface<RewardLinesCase> {};

TEST_P(RewardLinesTest, AreReadByNameAfterTheLastDesignedSetting) {
  const RewardLinesCase& c = GetParam();
  std::vector<std::string> lines = TypicalSettings();
  if (c.portx) lines[10] = "Y";
  lines.insert(lines.end(), c.after.begin(), c.after.end());
  ReadSettings(lines);
  ReadRewardSettings();
  EXPECT_EQ(DoorConfig.RewardLevel, c.level);
  EXPECT_EQ(DoorConfig.RewardFlags, c.flags);
  EXPECT_EQ(DoorConfig.TimeCredit, c.timeCredit);
  EXPECT_EQ(DoorConfig.EscapeSetting, c.escape);
  EXPECT_EQ(DoorConfig.FileDirectory, "files\\") << "the designed settings are read as before";
  EXPECT_FALSE(LocalScreenHas("Configuration error!"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewardLinesTest,
    ::testing::Values(
        RewardLinesCase{"none", {}},
        // Lines that were never read before stay unread: the port lines of a
        // file with setting 11 off, a note, an empty line.
        RewardLinesCase{"old_lines_only", {"3f8", "4", "", "set up by Pat"}},
        RewardLinesCase{"all_three", {"LEVEL=50", "FLAGS=V", "TIMECREDIT=Y"}, false, 50, "V", 1},
        RewardLinesCase{"any_case_and_blanks",
                        {"  level =  50 ", "Flags= vbV", "timecredit = yes"}, false, 50, "VB", 1},
        RewardLinesCase{"after_the_port_lines", {"3f8", "4", "LEVEL=0"}, false, 0},
        RewardLinesCase{"after_settings_12_and_13", {"3f8", "4", "FLAGS=AZ", "TIMECREDIT=n"}, true,
                        -1, "AZ"},
        RewardLinesCase{"the_last_one_counts", {"LEVEL=20", "LEVEL=255"}, false, 255},
        RewardLinesCase{"empty_flags", {"FLAGS="}, false, -1, ""},
        // The transfer's escaping, either way, beside the reward lines.
        RewardLinesCase{"escape_yes", {"LEVEL=50", "ESCAPE=Y"}, false, 50, "", 0, 1},
        RewardLinesCase{"escape_no_any_case", {" escape = no "}, false, -1, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, ABadRewardLineIsAConfigurationErrorThatNamesTheLine) {
  struct Case {
    const char* line;  // line 12, after the eleven typical settings
    const char* message;
  };
  for (const Case& c : {
           Case{"LEVL=50", "Line 12: unknown setting \"LEVL\"."},
           Case{" = 50", "Line 12: unknown setting \"\"."},
           Case{"LEVEL=256", "Line 12: LEVEL takes a whole number from 0 to 255."},
           Case{"LEVEL=-1", "Line 12: LEVEL takes a whole number from 0 to 255."},
           Case{"LEVEL=50 minutes", "Line 12: LEVEL takes a whole number from 0 to 255."},
           Case{"LEVEL=", "Line 12: LEVEL takes a whole number from 0 to 255."},
           Case{"FLAGS=A1", "Line 12: FLAGS takes letters A to Z."},
           Case{"FLAGS=A B", "Line 12: FLAGS takes letters A to Z."},
           Case{"TIMECREDIT=maybe", "Line 12: TIMECREDIT takes Y or N."},
           Case{"TIMECREDIT=", "Line 12: TIMECREDIT takes Y or N."},
           Case{"REWARDCOMMAND=tool \"{user}", "Line 12: REWARDCOMMAND: a double quote is not closed."},
           Case{"REWARDCOMMAND={user}", "Line 12: REWARDCOMMAND: placeholder in the program name."},
           Case{"REWARDCOMMAND=tool {usr}", "Line 12: REWARDCOMMAND: unknown placeholder {usr}."},
           Case{"ESCAPE=1", "Line 12: ESCAPE takes Y or N."},
           Case{"Escape=", "Line 12: ESCAPE takes Y or N."},
       }) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = TypicalSettings();
    lines.push_back(c.line);
    lines.push_back("LEVEL=20");
    ReadSettings(lines);
    const int bells = LocalScreen().BellCount();
    const std::int64_t before = clock.SteadyMs();
    EXPECT_EQ(RunToEnd(ReadRewardSettings), 0);
    EXPECT_EQ(LocalScreen().BellCount(), bells + 1);
    EXPECT_TRUE(LocalScreenHas(std::string("Configuration error!  ") + c.message));
    EXPECT_GE(clock.SteadyMs() - before, 2900);
    LocalScreen() = ScreenModel();
  }
}

// The whole line after the first "=" is the command: commas, further "="
// and quotes are its own.
TEST_F(ConfigTest, RewardCommandIsReadWholeAndSplitIntoWordsOnce) {
  std::vector<std::string> lines = TypicalSettings();
  lines.push_back("RewardCommand = /opt/wwiv/wwivutil --bbsdir=/opt/wwiv users asv --user={number} --asv=2");
  ReadSettings(lines);
  ReadRewardSettings();
  EXPECT_EQ(DoorConfig.RewardCommand,
            (std::vector<std::string>{"/opt/wwiv/wwivutil", "--bbsdir=/opt/wwiv", "users", "asv", "--user={number}",
                                      "--asv=2"}));
  lines.back() = "REWARDCOMMAND=\"/opt/my bbs/oputil.js\" user group -- {alias} +{profile},x";
  ReadSettings(lines);
  ReadRewardSettings();
  EXPECT_EQ(DoorConfig.RewardCommand,
            (std::vector<std::string>{"/opt/my bbs/oputil.js", "user", "group", "--", "{alias}", "+{profile},x"}));
  EXPECT_FALSE(LocalScreenHas("Configuration error!"));
}

TEST_F(ConfigTest, NoConfigurationFileGivesEmptySettings) {
  // Having no reader differs from having an empty file, which raises Input Past End. Here each
  // setting checked reads as empty, and the usual rules for empty text then give DSZ, no and 0.
  CloseConfigFile();
  ReadProgramConfig();
  EXPECT_EQ(DoorConfig.RequiredFile, "");
  EXPECT_EQ(DoorConfig.TransferDriver, "DSZ");
  EXPECT_EQ(DoorConfig.CommentsEnabled, 0);
  EXPECT_EQ(DoorConfig.MinutesToAdd, 0);
}

TEST_F(ConfigTest, ExampleInstallationRunsLocally) {
  // Binary mode keeps the example's line endings as they are, so the copy written to the test's
  // folder has the same bytes as the installed file.
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/example/vantrel.cfg", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  dir.Write("vantrel.cfg", text.str());
  // LOCAL after the file name starts the door without a caller, so the test needs to write no drop
  // file.
  ASSERT_TRUE(Start("vantrel.cfg LOCAL"));
  ReadProgramConfig();
  // The checks below run after the file is closed: the settings stay in DoorConfig, and
  // ConfigFile() is expected to be null again.
  CloseConfigFile();
  EXPECT_EQ(CallerInfo.LocalMode, 1);
  EXPECT_EQ(CallerInfo.BbsName, "Example BBS");
  EXPECT_EQ(DoorConfig.RequiredFile, "RULES.TXT");
  EXPECT_EQ(DoorConfig.FileDirectory, "files\\");
  EXPECT_EQ(DoorConfig.MinutesToAdd, 15);
  EXPECT_EQ(ConfigFile(), nullptr);
}

}  // namespace
