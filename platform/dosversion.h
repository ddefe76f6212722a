// The DOS version the door reports and checks at start-up: Linux offers every
// DOS 3 service the door uses, so it reports what the last DOS did.
#pragma once

void DosVersion(int& major, int& minor);
// The DOS version start-up checks; tests inject an old one. A major number
// below 0 goes back to the real report.
void SetDosVersionForTest(int major, int minor);
