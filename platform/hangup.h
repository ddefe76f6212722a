// Hang-up signals from the host. A BBS that ends a call sends its door SIGHUP
// and/or SIGTERM (and kills it a few seconds later); for the door that is the
// caller's carrier going away. The handler only notes the signal; the door
// acts on it at its next safe point.
#pragma once

// Catches SIGHUP and SIGTERM, and ignores SIGINT and SIGQUIT, which only a
// terminal's line discipline would send and which would end the visit
// without its write-back. Call once, first thing in main().
void InstallHangUpSignals();

// True once SIGHUP or SIGTERM has come (it stays true).
bool HangUpSignalled();

// A descriptor that becomes readable when a hang-up signal comes, so that a
// wait in poll wakes at once (and a signal just before the wait is not
// missed); -1 before InstallHangUpSignals.
int HangUpWakeFd();
// Empties HangUpWakeFd after a wait saw it readable, so the next wait blocks
// again. HangUpSignalled is not changed.
void DrainHangUpWake();

// Tests: behave as if the host had sent a hang-up signal, or forget it.
void SignalHangUpForTest();
void ResetHangUpForTest();
