// This visit's folder for its transfer files: made exclusively, named by the
// process that owns it, removed at the end of the visit; the folders of
// visits that were killed are removed by the next visit that makes one.
#include "transferfiles.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "dosfiles.h"
#include "runerror.h"

namespace {

constexpr std::string_view Prefix = "transfer-";
// Tries before giving up on names that are taken (only a folder left by an
// earlier process of the same number can take one).
constexpr int NameTries = 100;

// The number of the process that made a folder named "transfer-<pid>-<n>",
// or 0 when the name is not of that form.
pid_t OwnerOf(std::string_view name) {
  if (!name.starts_with(Prefix)) return 0;
  name.remove_prefix(Prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  for (char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool Running(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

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
  const std::string pid = std::to_string(getpid());
  for (int n = 1; n <= NameTries; ++n) {
    const std::string name = std::string(Prefix) + pid + "-" + std::to_string(n);
    if (mkdir((door + "/" + name).c_str(), 0700) == 0) {
      visit.door = door;
      visit.name = name;
      return visit.name;
    }
    if (errno != EEXIST) RaiseSystemError(errno, 0, door + "/" + name);
  }
  RaiseSystemError(EEXIST, 0, door + "/" + std::string(Prefix) + pid + "-*");
}

std::string VisitFile(std::string_view name) { return VisitFolderName() + "\\" + std::string(name); }

void RemoveVisitFolder() { visit.Remove(); }

void RemoveStaleVisitFolders() {
  const std::string door = WorkingDirectory();
  DIR* d = opendir(door.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const pid_t owner = OwnerOf(name);
    if (owner == 0) continue;
    // A folder of this very process that is not the current one was left by
    // an earlier process that had the same number.
    const bool ours = owner == getpid() && visit.door == door && visit.name == name;
    if (ours || (owner != getpid() && Running(owner))) continue;
    const std::string path = door + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveFolder(path);
  }
  closedir(d);
}
