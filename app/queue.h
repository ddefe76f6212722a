// The ten offered files and the caller's download queue.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct FileListEntry {
  std::string Name;                        // trimmed, upper-cased; empty: no file
  std::array<std::string, 7> Description;  // lines 1-6 (index 0 unused)
};

extern std::array<FileListEntry, 10> FileList;  // 0 required, 1-9 optional
extern std::array<std::string, 11> FileQueue;   // entries 1-10 (index 0 unused)
extern std::int16_t QueueCount;

void LoadFileLists();
void EditFileQueue();
void ShowFileInfo();
void CompactQueue();
// Makes QueueCount agree with the filled entries after entries were emptied
// out of order (a returning caller removing the required file, missing files
// dropped before a transfer): the filled entries are moved together in their
// order, from entry 1 for a returning caller and from entry 2 for anyone else
// (entry 1 stays the required file's place, filled or not), and QueueCount
// becomes the last entry that place and the files take. Adds then go to a free
// entry and a transfer of entries 1 to QueueCount covers every queued file.
void NormalizeQueue();
