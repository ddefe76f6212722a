// Running other programs: external commands found on PATH, batch files run by
// our own small interpreter, and the sysop's shell.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A go-between for a program that must not have the caller's connection
// itself (a telnet socket needs its framing both ways): the program gets one
// end of a socket pair as its standard input and output, and while the runner
// waits for it the relay moves bytes between the other end and the connection.
class ProgramRelay {
 public:
  virtual ~ProgramRelay() = default;
  // Before the program starts.
  virtual void Begin() = 0;
  // Moves what can be moved between `programFd` and the connection, waiting
  // at most `timeoutMs`, or less when `wakeFd` (if not -1) becomes readable.
  virtual void Pump(int programFd, int wakeFd, int timeoutMs) = 0;
  // After the program has ended: what it wrote last goes out.
  virtual void End(int programFd) = 0;
};

// Where a started program's standard input and output go: -1 inherits the
// door's own descriptors. With a relay, In and Out are not used.
struct ProgramIo {
  int In = -1;
  int Out = -1;
  int Err = -1;
  ProgramRelay* Relay = nullptr;
  // The program leads a process group of its own, which a hang-up ends as a
  // whole. False keeps it in the runner's group: a program run by such a
  // program (the driver's sz) then ends with the group it belongs to.
  bool OwnGroup = true;
};

// Collects what started programs write to their standard error (the
// protocol driver's complaints), so that it reaches the sysop and never the
// caller's screen. Give Fd() as ProgramIo::Err.
class ErrorOutput {
 public:
  ErrorOutput();  // an unnamed temporary file; /dev/null when none can be made
  ~ErrorOutput();
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  int Fd() const { return fd_; }
  // The lines written so far (blank ones dropped, at most `maxLines`, then a
  // line saying more was left out), and starts afresh.
  std::vector<std::string> TakeLines(std::size_t maxLines = 20);

 private:
  static constexpr std::size_t MaxBytes = 16384;
  std::FILE* file_ = nullptr;
  int fd_ = -1;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (found on PATH without regard to case) with the rest as its
  // arguments, never through a shell. Returns its exit status, or -1 when the
  // program was not found.
  virtual int Run(const std::vector<std::string>& argv, const ProgramIo& io) = 0;
};

// The runner that starts real processes.
ProcessRunner& SystemRunner();

// What the kernel records of process `pid` ("self" for the door) in
// /proc/<pid>/stat: its state letter, parent, process group, session and
// controlling terminal (tty_nr, 0 for none). False when it is gone.
struct ProcessStat {
  char State = 0;
  long Parent = 0, Group = 0, Session = 0;
  unsigned long Terminal = 0;
};
bool ReadProcessStat(const std::string& pid, ProcessStat& stat);

// Finds a program on PATH (case-insensitively); empty when not found.
std::string FindOnPath(std::string_view name);
// The program `name` in the host folder `dir`, found as on PATH; empty when none.
std::string FindInFolder(const std::string& dir, std::string_view name);
// The search path when PATH is not set.
inline constexpr std::string_view DefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// The program `name` in the folders of `path` (as PATH is written), found as
// on PATH; empty when none. An empty entry is skipped, never the working folder.
std::string FindOnSearchPath(std::string_view name, std::string_view path);

// Runs a DOS batch file with our own interpreter: blank lines, REM, :label,
// GOTO, IF [NOT] EXIST name command, IF [NOT] ERRORLEVEL n command, COPY,
// DEL, CD, ECHO; any other first word is an external program run through
// `runner` with `io`. Text the batch shows locally ("Bad command or file
// name", ECHO) goes to `localOut`. Returns the final error level.
int RunBatchFile(std::string_view dosPath, ProcessRunner& runner, const ProgramIo& io,
                 const std::function<void(std::string_view)>& localOut);

// What tells a wait for the sysop's shell that the caller has gone: the
// host's hang-up signal always; the end of the caller's line `LineFd` (a
// socket, pipe or terminal: watched for its hang-up, never read); and
// `CallerGone` (a carrier line that dropped), asked at least twice a second.
struct CallerWatch {
  int LineFd = -1;
  std::function<bool()> CallerGone;
  bool Gone = false;  // set once the caller was seen gone
};

// Runs the sysop's $SHELL (else /bin/sh) on the terminal device `tty` (empty:
// the door's own terminal) and waits for it. Returns its exit status. When
// `watch` tells that the caller has gone, the shell is ended (hung up, then
// killed after a moment) and the console's modes come back, so that the door
// can write the drop file back before the host's kill.
int RunSysopShell(const std::string& tty, const CallerWatch& watch = {});

// ---- Programs run for the sysop with a time limit ------------------------

// How long such a program may take, from its start.
struct TimeBound {
  int LimitMs = 10000;   // its whole time
  int HangUpMs = 500;    // what is left of it once the host hangs up
  int KillGraceMs = 200;  // between the request to end (SIGTERM) and SIGKILL
  bool HungUp = false;   // the caller was gone already when it started
};

struct BoundedRun {
  bool Started = false;  // false: not there, or it cannot be run (Problem says why)
  int Status = 0;        // its exit status, or 128 + the signal that ended it
  bool OutOfTime = false;  // the door ended it when its time was up
  std::string Problem;
};

class BoundedRunner {
 public:
  virtual ~BoundedRunner() = default;
  // Runs argv[0] (a host path, or a name found on PATH as Run finds it) with
  // the rest as its arguments, each exactly as given: never through a shell.
  // It gets the door's environment and working folder, /dev/null as standard
  // input and `outFd` as standard output and error, and runs in a session of
  // its own without a controlling terminal, so neither it nor what it starts
  // can reach the caller's terminal. When its time is up the whole process
  // group is ended.
  virtual BoundedRun Run(const std::vector<std::string>& argv, int outFd, const TimeBound& bound) = 0;
};

BoundedRunner& SystemBoundedRunner();
