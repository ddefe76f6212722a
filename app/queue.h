// The ten offered files and the caller's download queue.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct FileListEntry {
  std::string Name;                        // trimmed, upper-cased; empty: no file
  std::array<std::string, 7> Description;  // lines 1-6 (index 0 unused)
};

extern std::array<FileListEntry, 10> FileList;  // 0 required, 1-9 optional
extern std::array<std::string, 11> FileQueue;   // entries 1-10 (index 0 unused)
extern std::int16_t QueueCount;

void LoadFileLists();
// The optional-file list as it is, read into FileList 1-9 without probing it
// first (nothing is deleted); a missing list raises its run-time error.
void ReadOptionalList();
// The list's file name, "VanTrel1.LST".
inline constexpr const char* OptionalFileList = "VanTrel1.LST";
void EditFileQueue();
void ShowFileInfo();
void CompactQueue();
// Brings the queue back into shape after entries were emptied out of order (a
// returning caller removing the required file, missing files dropped before a
// transfer). The filled entries move together in their order: from entry 1 for
// a returning caller; from entry 2 for anyone else, whose entry 1 stays the
// required file's place even when empty. QueueCount then ends at the last
// filled entry (at least 1 for a caller who is not returning), so an add goes
// to a free entry and entries 1 to QueueCount hold every queued file.
void NormalizeQueue();
// A name shown in a box from `nameCol` gets the room up to the box's right
// frame: a long file name is cut there, so the frame stays whole (the file
// itself keeps its whole name).
std::string_view Fitted(std::string_view name, int nameCol, int frameCol);
