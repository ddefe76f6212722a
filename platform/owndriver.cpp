// Finding the door's own DSZ/GSZ driver beside its binary.
#include "owndriver.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "process.h"

namespace {

// The default search path when PATH is not set, as the program search uses.
constexpr std::string_view DefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Folders, relative to the folder of the door's binary, that hold its driver.
constexpr std::string_view OwnDriverFolders[] = {"driver", "../libexec/vantrel"};

bool OnPath(std::string_view name, std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;  // as the program search: never the working directory
    if (!FindInFolder(std::string(dir), name).empty()) return true;
  }
  return false;
}

}  // namespace

std::string SearchPathWithOwnDriver(std::string_view driver, std::string_view sysopPath,
                                    std::string_view doorBinary) {
  const std::string name(driver.substr(0, driver.find_first_of(" \t")));
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || OnPath(name, sysopPath)) {
    return std::string(sysopPath);
  }
  const std::size_t slash = doorBinary.rfind('/');
  if (slash == std::string_view::npos) return std::string(sysopPath);
  const std::string binaryFolder(doorBinary.substr(0, slash == 0 ? 1 : slash));
  for (std::string_view relative : OwnDriverFolders) {
    const std::string folder = (binaryFolder == "/" ? "" : binaryFolder) + "/" + std::string(relative);
    if (OnPath(name, folder)) return sysopPath.empty() ? folder : std::string(sysopPath) + ":" + folder;
  }
  return std::string(sysopPath);
}

std::string DoorBinary() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

OwnDriverOnPath::OwnDriverOnPath(std::string_view driver) {
  const char* old = std::getenv("PATH");
  hadPath_ = old != nullptr;
  if (hadPath_) oldPath_ = old;
  const std::string sysopPath = hadPath_ ? oldPath_ : std::string(DefaultPath);
  const std::string path = SearchPathWithOwnDriver(driver, sysopPath, DoorBinary());
  if (path != sysopPath) changed_ = setenv("PATH", path.c_str(), 1) == 0;
}

OwnDriverOnPath::~OwnDriverOnPath() {
  if (!changed_) return;
  if (hadPath_) {
    setenv("PATH", oldPath_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}
