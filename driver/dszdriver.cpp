// The protocol driver for Linux: takes the DSZ/GSZ command line the door's
// transfer script writes and sends the listed files with lrzsz over standard
// input and output (the caller's connection).
//
//   dsz port 2 sz -r @C:TMP.LST      Zmodem (lrzsz sz)
//   dsz portx 3e8,5 sb -k @C:TMP.LST Ymodem (lrzsz sb)
//   dsz port 1 sx @C:TMP.LST         Xmodem (lrzsz sx, one file at a time)
//
// Exits 0 only when every listed file was sent.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dosfiles.h"
#include "process.h"
#include "runerror.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "dsz: %s\n", why);
  std::fprintf(stderr,
               "usage: dsz port N|portx BASE,IRQ sz|sb|sx [options] @LIST|FILE...\n");
  return 2;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The files a list names: one DOS path per line, blank lines ignored.
bool ReadList(const std::string& dosList, std::vector<std::string>& files) {
  try {
    for (const std::string& line : ReadTextLines(dosList)) {
      size_t a = line.find_first_not_of(' ');
      if (a == std::string::npos) continue;
      size_t b = line.find_last_not_of(' ');
      files.push_back(HostPath(line.substr(a, b - a + 1)));
    }
    return true;
  } catch (const RunError& e) {
    std::fprintf(stderr, "dsz: cannot read the list %s: %s\n", dosList.c_str(), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // The port words tell a DOS driver where the modem is; the connection is
  // already our standard input and output, so they are accepted and skipped.
  if (i < args.size() && (Lower(args[i]) == "port" || Lower(args[i]) == "portx")) {
    i += 2;
  }
  if (i >= args.size()) return Usage("no command");
  const std::string command = Lower(args[i++]);
  if (command != "sz" && command != "sb" && command != "sx") {
    return Usage("only sz, sb and sx are supported");
  }

  std::vector<std::string> options;
  std::vector<std::string> files;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      options.push_back(a);
    } else if (a.size() > 1 && a[0] == '@') {
      if (!ReadList(a.substr(1), files)) return 1;
    } else {
      files.push_back(HostPath(a));
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "dsz: no files to send\n");
    return 1;
  }
  for (const std::string& f : files) {
    if (access(f.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "dsz: cannot read %s\n", f.c_str());
      return 1;
    }
  }

  // Xmodem carries no file names: send one file per run.
  std::vector<std::vector<std::string>> runs;
  if (command == "sx") {
    for (const std::string& f : files) runs.push_back({f});
  } else {
    runs.push_back(files);
  }
  for (const auto& run : runs) {
    std::vector<std::string> argvRun{command, "-q"};
    argvRun.insert(argvRun.end(), options.begin(), options.end());
    argvRun.insert(argvRun.end(), run.begin(), run.end());
    int status = SystemRunner().Run(argvRun, ProgramIo{});
    if (status == -1) {
      // Some systems install lrzsz's programs as lsz, lsb and lsx.
      argvRun[0] = "l" + command;
      status = SystemRunner().Run(argvRun, ProgramIo{});
    }
    if (status == -1) {
      std::fprintf(stderr, "dsz: %s not found (install lrzsz)\n", command.c_str());
      return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
