// Shows a prepared screen file (plain text or ANSI art) to the caller and on
// the local screen, byte for byte, in chunks that either side can cut short.
#include "showfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "dospath.h"
#include "errors.h"
#include "input.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "trap.h"

namespace {

// The chunk of the display: an abort key is seen after at most one chunk's time on
// the line, and the caller's other bytes are swallowed one per chunk.
constexpr std::int64_t ChunkSize = 256;
// What is read from the file at once. A line that takes the bytes as fast as
// they come gets them in parts this big; on a full line the link hands back
// what is left as soon as a key arrives, so the chunk's promise still holds.
constexpr std::int64_t BlockSize = 128 * 1024;

// A caller stops the display with Q, X or the space bar.
bool CallerStops(int byte) {
  return byte == 'Q' || byte == 'q' || byte == 'X' || byte == 'x' || byte == ' ';
}

// The file may draw over the status-line rows while it is shown; the door's
// own text window (rows 1-23) comes back however the display ends.
class FullScreenWindow {
 public:
  FullScreenWindow() { LocalScreen().SetWindow(1, ScreenModel::Rows); }
  ~FullScreenWindow() { LocalScreen().SetWindow(1, 23); }
  FullScreenWindow(const FullScreenWindow&) = delete;
  FullScreenWindow& operator=(const FullScreenWindow&) = delete;
};

class InputFile {
 public:
  explicit InputFile(const std::string& dosPath) : name_(FileDetailName(dosPath, HostPath(dosPath))) {
    // Never a FIFO or a device: the display would wait on it for ever.
    const int fd = OpenDosFile(dosPath, O_RDONLY);
    file_ = fdopen(fd, "rb");
    if (!file_) {
      const int err = errno;
      close(fd);
      Fail(err);
    }
  }
  ~InputFile() { std::fclose(file_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The length as seeking to the end reports it; a pipe or device that has
  // no length cannot be shown.
  std::int64_t Length() {
    if (fseeko(file_, 0, SEEK_END) != 0) Fail(errno);
    const off_t length = ftello(file_);
    if (length < 0 || fseeko(file_, 0, SEEK_SET) != 0) Fail(errno);
    return length;
  }

  // Up to `count` bytes; fewer only when the file has shrunk meanwhile.
  size_t Read(char* into, size_t count) {
    const size_t got = std::fread(into, 1, count, file_);
    if (got < count && std::ferror(file_)) Fail(errno != 0 ? errno : EIO);
    return got;
  }

 private:
  [[noreturn]] void Fail(int err) { RaiseSystemError(err, 0, name_); }

  std::string name_;
  std::FILE* file_ = nullptr;
};

void ShowMissing() {
  NewLines(1);
  Display("File not found!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 0);
  TheConsole().Present(LocalScreen());
  DelaySeconds(2);
}

// Looks at up to `count` of the caller's bytes (one per chunk sent since the
// last look); true when one of them stops the display.
bool CallerStopsAmong(std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    const int byte = TheLink().ReadByte();
    if (byte == 0 && !TheLink().HasBufferedInput()) return false;
    if (CallerStops(byte)) return true;
  }
  return false;
}

void SendFile(const std::string& name) {
  FullScreenWindow window;
  InputFile file(name);
  const std::int64_t length = file.Length();

  std::string block(static_cast<std::size_t>(std::min(BlockSize, std::max<std::int64_t>(length, 1))), '\0');
  std::size_t held = 0, next = 0;  // block[next, held): read, not yet shown
  bool shrank = false;
  std::int64_t position = 0;  // bytes shown
  std::int64_t looks = 1;     // caller bytes to look at before the next part
  while (position < length) {
    if (CallerInfo.LocalMode == 0 && CallerStopsAmong(looks)) break;
    if (TheConsole().ReadKey() != 0) break;

    if (next == held) {
      if (shrank) break;  // the file shrank under us
      // The final part is read to the very end of the file on purpose:
      // stopping one byte short would lose the closing colour reset or line
      // end of the art, so every byte of the file goes out.
      const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), length - position);
      held = file.Read(block.data(), static_cast<size_t>(want));
      next = 0;
      shrank = held < static_cast<size_t>(want);
      if (held == 0) break;
    }
    std::string_view bytes(block.data() + next, held - next);
    // Send blocks in the operating system while a slow caller's line drains.
    if (CallerInfo.LocalMode == 0) {
      bytes = bytes.substr(0, TheLink().SendUntilInput(bytes, ChunkSize));
    }
    // The local screen shows exactly what went to the caller, and is kept
    // while the sysop's display is off too, so that a chat or a shell can
    // give the caller this screen back.
    if (!bytes.empty()) {
      WriteLocal(bytes);
      TheConsole().Present(LocalScreen());
    }
    const std::int64_t before = position;
    position += static_cast<std::int64_t>(bytes.size());
    next += bytes.size();
    looks = std::max<std::int64_t>(1, position / ChunkSize - before / ChunkSize);
    // A caller who hangs up during a long file: the rest is shown locally only.
    TakeCarrierEvent();
  }
}

}  // namespace

// The door always passes noPause 0 and canAbort 1: there is never a pause
// after the file, and both sides can always stop it.
void ShowFile(std::string_view fileName, int /*noPause*/, int /*canAbort*/) {
  RunTrapped([fileName] {
    const std::string name = TrimBlanks(fileName);
    if (FileExists(name) != -1) {
      // A name that is there but no readable file (a FIFO, a device, no
      // permission) is the sysop's to know about; a missing one is designed.
      struct stat st {};
      if (!name.empty() && lstat(HostPath(name).c_str(), &st) == 0) NoteForSysop({DosFileProblem(name)});
      ShowMissing();
      return;
    }
    SendFile(name);
    // The caller may have watched a long file without typing; the idle
    // windows count from here, not from the last key before it.
    NoteActivity();
  });
}
