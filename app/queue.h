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
