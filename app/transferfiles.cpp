// This visit's folder for its transfer files: made exclusively, named by the
// machine, namespace and process that own it, removed at the end of the
// visit; the folders of visits of this machine that were killed are removed
// by the next visit here that makes one, those of other machines sharing the
// door folder only when a day old.
#include "transferfiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dospath.h"
#include "errors.h"
#include "machinestamp.h"
#include "runerror.h"

namespace {

constexpr std::string_view Prefix = "transfer-";
// Tries before giving up on names that are taken (only a folder left by an
// earlier process of the same number can take one).
constexpr int NameTries = 100;

// Removes the plain files in `folder`, then the folder. Nothing else is ever
// put there; a folder that still holds something else stays.
void RemoveFolder(const std::string& folder) {
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string path = folder + "/" + e->d_name;
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
  }
  rmdir(folder.c_str());
}

struct VisitFolder {
  std::string door;  // the door folder it was made in
  std::string name;  // its name there
  ~VisitFolder() { Remove(); }
  std::string Host() const { return door + "/" + name; }
  void Remove() {
    if (!name.empty()) RemoveFolder(Host());
    name.clear();
  }
};

VisitFolder visit;

}  // namespace

const std::string& VisitFolderName() {
  const std::string door = WorkingDirectory();
  struct stat st {};
  if (!visit.name.empty() && visit.door == door && lstat(visit.Host().c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return visit.name;
  }
  // A folder of this process in another door folder (or one that is gone)
  // is of no further use.
  visit.Remove();
  RemoveStaleVisitFolders();
  for (int n = 1; n <= NameTries; ++n) {
    const std::string name = std::string(Prefix) + OwnedNamePart(static_cast<unsigned>(n));
    if (mkdir((door + "/" + name).c_str(), 0700) == 0) {
      visit.door = door;
      visit.name = name;
      return visit.name;
    }
    if (errno != EEXIST) RaiseSystemError(errno, 0, door + "/" + name);
  }
  RaiseSystemError(EEXIST, 0, door + "/" + std::string(Prefix) + OwnedNamePart(1) + "...");
}

std::string VisitFile(std::string_view name) { return VisitFolderName() + "\\" + std::string(name); }

void RemoveVisitFolder() { visit.Remove(); }

void RemoveStaleVisitFolders() {
  const std::string door = WorkingDirectory();
  DIR* d = opendir(door.c_str());
  if (!d) return;
  std::vector<std::string> stale, foreign;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(Prefix)) continue;
    const std::string path = door + "/" + std::string(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    switch (MakerOf(name.substr(Prefix.size()))) {
      case Maker::ThisProcess:
        // Not the current one: left by an earlier process here that had the
        // same number.
        if (!(visit.door == door && visit.name == name)) stale.push_back(path);
        break;
      case Maker::Gone:
        stale.push_back(path);
        break;
      case Maker::Elsewhere:
        // Another machine or container sharing the door folder: whether its
        // visit still runs cannot be seen from here, but none takes a day.
        if (ForeignLeftoverExpired(st.st_mtime)) foreign.push_back(path);
        break;
      case Maker::Running:
      case Maker::NotOwned:
        break;
    }
  }
  closedir(d);
  for (const std::string& path : stale) RemoveFolder(path);
  for (const std::string& path : foreign) {
    RemoveFolder(path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      NoteForSysop({"Removed " + path + ", a transfer folder that another machine or container sharing "
                    "the door folder left more than a day ago."});
    }
  }
}
