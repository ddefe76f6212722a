// The files of one visit's transfer (the list, the script and the failure
// marker) live in a folder of that visit's own in the door folder, so that
// the nodes of a BBS, which all run the door in that one folder, never touch
// each other's, even when two of them were given the same node number or run
// on different machines that share the folder.
#pragma once

#include <string>
#include <string_view>

// The folder's name (a DOS path relative to the door folder). The folder is
// made on first use, after the folders that visits which are gone left
// behind have been removed.
const std::string& VisitFolderName();

// `name` in this visit's folder, as a DOS path relative to the door folder.
std::string VisitFile(std::string_view name);

// Removes this visit's folder with what is in it; nothing when none was made.
// Also done when the process ends.
void RemoveVisitFolder();

// Removes the folders of this machine's and namespace's visits whose process
// no longer runs, and those of other machines (or containers) that share the
// door folder once they are a day old, with a note in the error log.
void RemoveStaleVisitFolders();
