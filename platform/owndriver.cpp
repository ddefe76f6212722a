// Finding the door's own protocol driver from the door's own executable, and
// putting it on the transfer script's search path.
#include "owndriver.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "process.h"

namespace {

std::string Folder(std::string_view path) {
  // A bare "vantrel" gives ".", "/vantrel" keeps the root as "/", and "/opt/bin/vantrel" gives
  // "/opt/bin".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool HoldsDriver(const std::string& folder) {
  for (const char* name : {"dsz", "gsz"}) {
    const std::string path = folder + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string OwnExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the string is built from the returned length.
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> OwnDriverCandidates(std::string_view executable) {
  const std::string folder = Folder(executable);
  return {folder + "/driver", folder + "/../libexec/vantrel"};
}

std::string OwnDriverDirectory(std::string_view executable) {
  if (executable.empty()) return {};
  for (const std::string& candidate : OwnDriverCandidates(executable)) {
    if (HoldsDriver(candidate)) {
      char resolved[PATH_MAX];
      return realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
    }
  }
  return {};
}

std::string SearchPathWithOwnDriver(std::string_view driver, std::string_view sysopPath,
                                    std::string_view doorBinary) {
  // Only the first word names the program: "dsz port 1" looks for "dsz".
  const std::string name(driver.substr(0, driver.find_first_of(" \t")));
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || !FindOnSearchPath(name, sysopPath).empty()) {
    return std::string(sysopPath);
  }
  const std::string own = OwnDriverDirectory(doorBinary);
  // The folder qualifies with either dsz or gsz in it, so the name actually asked for is checked
  // again.
  if (own.empty() || FindInFolder(own, name).empty()) return std::string(sysopPath);
  // Joining onto an empty path would leave an empty entry, which a shell reads as the working
  // directory.
  return sysopPath.empty() ? own : std::string(sysopPath) + ":" + own;
}

OwnDriverOnPath::OwnDriverOnPath(std::string_view driver) {
  const char* old = std::getenv("PATH");
  hadPath_ = old != nullptr;
  // Copied because setenv below may invalidate the pointer from getenv.
  if (hadPath_) oldPath_ = old;
  const std::string sysopPath = hadPath_ ? oldPath_ : std::string(DefaultSearchPath);
  const std::string path = SearchPathWithOwnDriver(driver, sysopPath, OwnExecutablePath());
  if (path != sysopPath) changed_ = setenv("PATH", path.c_str(), 1) == 0;
}

OwnDriverOnPath::~OwnDriverOnPath() {
  if (!changed_) return;
  if (hadPath_) {
    setenv("PATH", oldPath_.c_str(), 1);
  } else {
    // An empty PATH would not do here: SearchPath falls back to DefaultSearchPath only when PATH
    // is unset.
    unsetenv("PATH");
  }
}
