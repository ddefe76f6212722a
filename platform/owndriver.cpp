// Finding the door's own protocol driver from the door's own executable.
#include "owndriver.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

std::string Folder(std::string_view path) {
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
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string OwnDriverDirectory(std::string_view executable) {
  if (executable.empty()) return {};
  const std::string folder = Folder(executable);
  for (const std::string& candidate : {folder + "/driver", folder + "/../libexec/vantrel"}) {
    if (HoldsDriver(candidate)) {
      char resolved[PATH_MAX];
      return realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
    }
  }
  return {};
}
