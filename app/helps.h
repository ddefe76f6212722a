// The introduction, the menu help pages and the queue editor's command bar.
#pragma once

void ShowIntroScreen();
void ShowMenuHelp();
void ShowQueueCommandBar();
