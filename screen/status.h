// The sysop's status line on rows 24 and 25 of the local screen, and the time
// counters it keeps up to date.
#pragma once

#include <cstdint>

struct StatusRecord {
  std::int16_t NowMinute = 0;
  std::int16_t MinutesInDoor = 0;
  std::int16_t HelpLineShown = 0;
};

extern StatusRecord Status;

// Recomputes TimeUsed and TimeLeft; redraws rows 24-25 when the local display is on.
void DrawStatusLine();
// Swaps the status line for the sysop-key help line and back.
void StatusHelp();
// The time counters alone (what DrawStatusLine computes before drawing).
void UpdateTimeCounters();
