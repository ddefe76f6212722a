// Where the door's own protocol driver lives: beside the door in a build tree,
// in the installed libexec folder otherwise; and the search path that lets
// the transfer script find it when the sysop put no driver on PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The door's own executable as the kernel names it; empty when unknown.
std::string OwnExecutablePath();

// The folder of the door's own DSZ/GSZ driver for the door at `executable`:
// `driver/` beside it (the build tree: build/vantrel, build/driver/dsz), else
// `../libexec/vantrel/` from it (installed: bin/vantrel,
// libexec/vantrel/dsz). Empty when neither folder holds a driver.
std::string OwnDriverDirectory(std::string_view executable);
// The two folders OwnDriverDirectory looks in, in its order.
std::vector<std::string> OwnDriverCandidates(std::string_view executable);

// The search path for the transfer script: `sysopPath` itself when a program
// named `driver` (case ignored) is on it, else `sysopPath` with the folder of
// the door's own driver (OwnDriverDirectory of `doorBinary`) added at its
// end, when that folder holds a program of that name. Otherwise `sysopPath`.
std::string SearchPathWithOwnDriver(std::string_view driver, std::string_view sysopPath,
                                    std::string_view doorBinary);

// Sets PATH to SearchPathWithOwnDriver for the running door for the life of
// the object, and puts the sysop's PATH (or its absence) back afterwards.
class OwnDriverOnPath {
 public:
  explicit OwnDriverOnPath(std::string_view driver);
  ~OwnDriverOnPath();
  OwnDriverOnPath(const OwnDriverOnPath&) = delete;
  OwnDriverOnPath& operator=(const OwnDriverOnPath&) = delete;

 private:
  bool changed_ = false;
  bool hadPath_ = false;
  std::string oldPath_;
};
