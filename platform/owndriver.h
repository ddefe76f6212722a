// The door's own protocol driver, found beside the door's binary, so that a
// sysop need not put it on PATH by hand.
#pragma once

#include <string>
#include <string_view>

// The search path for the transfer script: `sysopPath` itself when a program
// named `driver` (case ignored) is on it, else `sysopPath` with the folder of
// the door's own driver added at its end. That folder is looked for beside
// `doorBinary` (a host path): `driver/` next to it in a build tree, then
// `../libexec/vantrel/` in an installed layout. Without either, `sysopPath`.
std::string SearchPathWithOwnDriver(std::string_view driver, std::string_view sysopPath,
                                    std::string_view doorBinary);

// The running door's own binary (from /proc/self/exe); empty when unknown.
std::string DoorBinary();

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
