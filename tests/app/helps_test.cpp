// The introduction, the three menu help pages and the queue editor's command
// bar: what the caller and the sysop see, kept as screen snapshots.
#include "helps.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "callerrecord.h"
#include "clock.h"
#include "display.h"
#include "doorfixture.h"
#include "doorstate.h"
#include "input.h"
#include "screenmodel.h"
#include "screensnapshot.h"
#include "seriallink.h"
#include "status.h"
#include "testsupport.h"
#include "vtermscreen.h"

namespace {

// The sysop's Up key: a hot key that ends no wait, used here to look at the
// screens while a page waits for its key.
constexpr int LookKey = 18432;

// The local screen and the caller's terminal each time the sysop looked.
struct Look {
  std::string local;
  ::testing::AssertionResult same = ::testing::AssertionSuccess();
};
std::vector<Look> looks;
FakeLink* watchedLink = nullptr;

std::string lookTitle;

void LookAtTheScreens(int code) {
  if (code != LookKey) return;
  const std::string title = lookTitle + " " + std::to_string(looks.size() + 1);
  looks.push_back(
      {RenderScreen(LocalScreen(), title), CallerSees(LocalScreen(), watchedLink->sent, 1, 23)});
}

class HelpsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SampleDoorSysCaller();
    // The introduction names the BBS without its blanks.
    CallerInfo.BbsName = "  Example BBS ";
    OpenLink();
    SetSysopKeyHandler(&LookAtTheScreens);
    looks.clear();
    watchedLink = &link;
  }
  void TearDown() override {
    DoorTest::TearDown();
    watchedLink = nullptr;
  }

  // Looks at the screens, then presses a key, once for each page.
  void LookAndPressOnEachOf(int pages) {
    for (int n = 0; n < pages; ++n) {
      console.PushKey(LookKey);
      console.PushKey('x');
    }
  }
};

TEST_F(HelpsTest, IntroductionWaitsForAKeyOnItsOwnScreen) {
  LookAndPressOnEachOf(1);
  lookTitle = "the introduction waiting for its key, screen";

  ShowIntroScreen();

  ASSERT_EQ(looks.size(), 1u);
  EXPECT_TRUE(MatchesSnapshot(looks[0].local, ScreenFixture("help_intro")));
  EXPECT_TRUE(looks[0].same);
  EXPECT_TRUE(console.keys.empty());
  // Each line is padded to 75 characters so it covers its row; the BBS name
  // is not padded and has lost its blanks.
  EXPECT_NE(link.sent.find("\x1b[2;3f\x1b[0;37;40m Vantrel is an online utility to  allow the "
                           "sysop of this BBS to           \x1b[0m"),
            std::string::npos);
  EXPECT_NE(link.sent.find("\x1b[21;3f\x1b[0;37;40m at Example BBS\x1b[0m"), std::string::npos);
  // The prompt is gone again once the key came.
  EXPECT_EQ(LocalScreen().RowText(23), std::string(80, ' '));
}

TEST_F(HelpsTest, MenuHelpShowsThreePagesEachWaitingForAKey) {
  LookAndPressOnEachOf(3);
  lookTitle = "menu help waiting for its key, page";

  ShowMenuHelp();

  ASSERT_EQ(looks.size(), 3u);
  for (int page = 1; page <= 3; ++page) {
    const Look& look = looks[static_cast<size_t>(page - 1)];
    EXPECT_TRUE(MatchesSnapshot(look.local, ScreenFixture("help_page" + std::to_string(page))));
    EXPECT_TRUE(look.same) << "page " << page;
  }
  EXPECT_TRUE(console.keys.empty());
}

// Wherever the introduction or the menu help names a key beside what it does,
// it is the key the main menu takes for that: comments are E, not C (which
// chooses the protocol).
TEST_F(HelpsTest, TheHelpNamesTheKeysTheMenuTakes) {
  const struct {
    const char* word;
    char key;
  } items[] = {{"omment", 'E'}, {"protocol", 'C'}, {"download file queue", 'D'}, {"log off", 'F'},
               {"return to bbs", 'G'}, {"edit file queue", 'A'}, {"file information", 'B'}};
  LookAndPressOnEachOf(4);
  ShowIntroScreen();
  ShowMenuHelp();
  ASSERT_EQ(looks.size(), 4u);
  int named = 0;
  for (const Look& look : looks) {
    std::string text = look.local;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::istringstream rows(text);
    for (std::string row; std::getline(rows, row);) {
      const std::size_t open = row.find('[');
      if (open == std::string::npos || open + 2 >= row.size() || row[open + 2] != ']') continue;
      const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(row[open + 1])));
      for (const auto& item : items) {
        if (row.find(item.word) == std::string::npos) continue;
        ++named;
        EXPECT_EQ(key, item.key) << "the help names " << item.word << " with [" << key << "]: " << row;
      }
    }
  }
  EXPECT_GE(named, 7) << "every item is named with its key somewhere";
}

TEST_F(HelpsTest, CommandBarBracketsTheFourLetters) {
  LocalScreen().PutText(18, 1, std::string(80, '.'), 0x07);
  LocalScreen().PutText(17, 1, std::string(80, '-'), 0x07);

  ShowQueueCommandBar();

  EXPECT_EQ(LocalScreen().RowText(18),
            std::string(10, '.') + "[A] Add File   [C] Clear List   [R] Remove File   [Q] Quit " +
                std::string(11, '.'));
  EXPECT_EQ(LocalScreen().RowText(17), std::string(80, '-'));
  for (int col : {11, 13, 26, 28, 43, 45, 61, 63}) {
    EXPECT_EQ(LocalScreen().Read(18, col).Attr, 0x09) << "column " << col;
  }
  for (int col : {12, 27, 44, 62, 15, 69}) {
    EXPECT_EQ(LocalScreen().Read(18, col).Attr, 0x0B) << "column " << col;
  }
  ReferenceTerminal caller;
  caller.Feed(link.sent);
  EXPECT_EQ(caller.RowText(18),
            std::string(10, ' ') + "[A] Add File   [C] Clear List   [R] Remove File   [Q] Quit " +
                std::string(11, ' '));
}

}  // namespace
