// The small batch interpreter that runs the door's transfer script the way
// the DOS command interpreter would, without ever handing text to a shell.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "dospath.h"
#include "textfile.h"
#include "writeback.h"
#include "process.h"
#include "runerror.h"

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kCrLf = "\r\n";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string_view TrimLeft(std::string_view s) {
  size_t start = s.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  size_t end = s.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Splits off the first blank-separated word; `rest` keeps what follows it.
std::string_view FirstWord(std::string_view s, std::string_view* rest = nullptr) {
  s = TrimLeft(s);
  size_t end = s.find_first_of(kBlanks);
  if (end == std::string_view::npos) end = s.size();
  if (rest) *rest = s.substr(end);
  return s.substr(0, end);
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view rest = s, w = FirstWord(rest, &rest); !w.empty(); w = FirstWord(rest, &rest)) {
    out.emplace_back(w);
  }
  return out;
}

bool IsDrive(std::string_view word) {
  return word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]));
}

bool HostExists(std::string_view dosPath, bool wantDirectory) {
  struct stat st {};
  std::string host = HostPath(dosPath);
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == wantDirectory;
}

// The prompt DOS shows before an echoed command ($P$G).
std::string Prompt() { return std::string(1, CurrentDrive()) + ":\\" + CurrentDosDirectory() + ">"; }

class BatchRun {
 public:
  BatchRun(std::vector<std::string> lines, ProcessRunner& runner, const ProgramIo& io,
           const std::function<void(std::string_view)>& localOut)
      : lines_(std::move(lines)), runner_(runner), io_(io), out_(localOut) {}

  int Run() {
    while (next_ < lines_.size() && !stopped_) {
      std::string_view line = TrimLeft(lines_[next_++]);
      if (line.empty() || line[0] == ':') continue;  // labels are only jump targets
      bool quiet = line[0] == '@';
      if (quiet) line = TrimLeft(line.substr(1));
      line = Trim(line);
      if (line.empty()) continue;
      if (echo_ && !quiet) Show(std::string(kCrLf) + Prompt() + std::string(line));
      Execute(line);
    }
    return level_;
  }

 private:
  using Handler = void (BatchRun::*)(std::string_view args);
  struct Internal {
    std::string_view Name;
    Handler Run;
  };
  static const Internal kInternals[9];

  void Show(std::string_view text) { out_(std::string(text) + std::string(kCrLf)); }

  void Execute(std::string_view command) {
    command = TrimLeft(command);
    // An internal command's name may run straight into its argument, as in
    // "cd\wc30", "cd.." or "echo.".
    size_t nameEnd = 0;
    while (nameEnd < command.size() && std::isalpha(static_cast<unsigned char>(command[nameEnd]))) ++nameEnd;
    bool delimited = nameEnd == command.size() ||
                     std::string_view(" \t\\./;,=+").find(command[nameEnd]) != std::string_view::npos;
    if (delimited) {
      std::string name = Upper(command.substr(0, nameEnd));
      for (const auto& internal : kInternals) {
        if (internal.Name == name) {
          (this->*internal.Run)(command.substr(nameEnd));
          return;
        }
      }
    }
    std::string_view rest;
    std::string_view word = FirstWord(command, &rest);
    if (IsDrive(word) && TrimLeft(rest).empty()) {
      ChangeDrive(word);
      return;
    }
    RunProgram(command);
  }

  void Rem(std::string_view) {}

  void Echo(std::string_view args) {
    if (!args.empty() && args[0] == '.') {
      Show(args.substr(1));
      return;
    }
    std::string word = Upper(Trim(args));
    if (word.empty()) {
      Show(echo_ ? "ECHO is on" : "ECHO is off");
    } else if (word == "ON" || word == "OFF") {
      echo_ = word == "ON";
    } else {
      Show(args.substr(1));  // only the one blank after ECHO is a separator
    }
  }

  void Goto(std::string_view args) {
    std::string_view target = Trim(args);
    if (!target.empty() && target[0] == ':') target.remove_prefix(1);
    std::string label = Upper(FirstWord(target));
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string_view line = TrimLeft(lines_[i]);
      if (line.empty() || line[0] != ':') continue;
      if (Upper(FirstWord(line.substr(1))) == label && !label.empty()) {
        next_ = i + 1;
        return;
      }
    }
    // As in DOS, a jump to nowhere ends the batch file.
    Show("Label not found");
    stopped_ = true;
  }

  void If(std::string_view args) {
    std::string_view rest;
    std::string word = Upper(FirstWord(args, &rest));
    bool negate = word == "NOT";
    if (negate) word = Upper(FirstWord(rest, &rest));
    std::string_view operand = FirstWord(rest, &rest);
    std::string_view command = TrimLeft(rest);
    if (operand.empty() || command.empty()) return Show("Syntax error");

    bool condition;
    if (word == "EXIST") {
      condition = HostExists(operand, false);
    } else if (word == "ERRORLEVEL") {
      if (!std::all_of(operand.begin(), operand.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          operand.size() > 5) {
        return Show("Syntax error");
      }
      condition = level_ >= std::stoi(std::string(operand));
    } else {
      return Show("Syntax error");
    }
    if (condition != negate) Execute(command);
  }

  void Copy(std::string_view args) {
    std::vector<std::string> names;
    for (auto& w : Words(args)) {
      if (w[0] != '/') names.push_back(w);  // /B, /V, /Y change nothing here
    }
    if (names.empty()) return Show("Required parameter missing");
    const std::string& source = names[0];
    std::string target = names.size() > 1 ? names[1] : std::string(".");

    std::string sourceHost = HostPath(source);
    if (!HostExists(source, false)) {
      Show("File not found - " + source);
      return Show("        0 file(s) copied");
    }
    if (HostExists(target, true)) {
      // Into a directory: the file keeps its own name.
      if (target.back() != '\\' && target.back() != '/' && target.back() != ':') target += '\\';
      target += sourceHost.substr(sourceHost.rfind('/') + 1);
    }
    struct stat a {}, b {};
    std::string targetHost = HostPath(target);
    if (stat(sourceHost.c_str(), &a) == 0 && stat(targetHost.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      Show("File cannot be copied onto itself");
      return Show("        0 file(s) copied");
    }
    std::string bytes;
    try {
      bytes = ReadWholeFile(source);
    } catch (const RunError&) {
      Show("File not found - " + source);
      return Show("        0 file(s) copied");
    }
    try {
      ReplaceFile(target, bytes);
    } catch (const RunError&) {
      // A failed copy is a message in a batch file, not the end of the door.
      Show("File creation error");
      return Show("        0 file(s) copied");
    }
    Show("        1 file(s) copied");
  }

  void Del(std::string_view args) {
    std::string_view name = FirstWord(args);
    if (name.empty()) return Show("Required parameter missing");
    if (!DeleteDosFile(name)) Show("File not found");
  }

  void Cd(std::string_view args) {
    std::string_view target = Trim(args);
    char drive = CurrentDrive();
    if (target.size() >= 2 && target[1] == ':') {
      char named = UpperAscii(target[0]);
      if (named != drive) {
        // Only the current drive has a directory of its own; another drive
        // stays at its root.
        if (target.size() == 2) Show(std::string(1, named) + ":\\");
        return;
      }
      target.remove_prefix(2);
    }
    if (target.empty()) return Show(std::string(1, drive) + ":\\" + CurrentDosDirectory());
    std::string host = HostPath(target);
    if (!HostExists(target, true) || chdir(host.c_str()) != 0) Show("Invalid directory");
  }

  void ChangeDrive(std::string_view word) {
    std::string root = HostPath(std::string(word) + "\\");
    if (chdir(root.c_str()) != 0) Show("Invalid drive");
  }

  void RunProgram(std::string_view command) {
    std::vector<std::string> argv = Words(command);
    int status = runner_.Run(argv, io_);
    if (status < 0) {
      // DOS leaves the error level as it was here, so a transfer script whose
      // driver is missing would report success and reward a caller who got
      // nothing. A command that cannot run counts as a failure instead.
      Show("Bad command or file name");
      // The sysop hears why through the programs' error output, which the
      // door notes (error log, standard error): otherwise only the caller's
      // failure screen would tell that a transfer never started.
      TellErrorOutput(argv.empty() ? std::string() : argv[0],
                      "not found on PATH as a program that can be run");
      level_ = 1;
      return;
    }
    level_ = status;
  }

  void TellErrorOutput(const std::string& program, const std::string& why) {
    if (io_.Err < 0) return;
    WriteAll(io_.Err, "cannot start " + program + ": " + why + "\n");
  }

  std::vector<std::string> lines_;
  ProcessRunner& runner_;
  const ProgramIo& io_;
  const std::function<void(std::string_view)>& out_;
  size_t next_ = 0;
  int level_ = 0;
  bool echo_ = true;
  bool stopped_ = false;
};

// The commands the interpreter runs itself; any other word is a program.
const BatchRun::Internal BatchRun::kInternals[9] = {
    {"REM", &BatchRun::Rem},   {"ECHO", &BatchRun::Echo}, {"GOTO", &BatchRun::Goto},
    {"IF", &BatchRun::If},     {"COPY", &BatchRun::Copy}, {"DEL", &BatchRun::Del},
    {"ERASE", &BatchRun::Del}, {"CD", &BatchRun::Cd},     {"CHDIR", &BatchRun::Cd},
};

}  // namespace

int RunBatchFile(std::string_view dosPath, ProcessRunner& runner, const ProgramIo& io,
                 const std::function<void(std::string_view)>& localOut) {
  std::vector<std::string> lines;
  try {
    lines = ReadTextLines(dosPath);
  } catch (const RunError&) {
    localOut("Bad command or file name\r\n");
    return 0;
  }
  // DOS stops reading a batch file at its end-of-file mark (Ctrl-Z).
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t mark = lines[i].find('\x1a');
    if (mark != std::string::npos) {
      lines[i].resize(mark);
      lines.resize(i + 1);
      break;
    }
  }
  return BatchRun(std::move(lines), runner, io, localOut).Run();
}
