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

#include "callerinfo.h"
#include "clock.h"
#include "console.h"
#include "display.h"
#include "dosfiles.h"
#include "errors.h"
#include "input.h"
#include "runerror.h"
#include "screenmodel.h"
#include "seriallink.h"
#include "trap.h"
#include "trelis.h"

namespace {

// Small enough that an abort key is seen after at most one chunk.
constexpr std::int64_t ChunkSize = 256;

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
  explicit InputFile(const std::string& dosPath) : name_(dosPath) {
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

void SendFile(const std::string& name) {
  FullScreenWindow window;
  InputFile file(name);
  const std::int64_t length = file.Length();

  std::int64_t position = 0;  // bytes already shown
  char chunk[ChunkSize];
  while (position < length) {
    if (CallerInfo.LocalMode == 0 && CallerStops(TheLink().ReadByte())) break;
    if (TheConsole().ReadKey() != 0) break;

    // The final chunk is read to the very end of the file on purpose: stopping
    // one byte short would lose the closing colour reset or line end of the
    // art, so every byte of the file goes out.
    const std::int64_t want = std::min(ChunkSize, length - position);
    const size_t got = file.Read(chunk, static_cast<size_t>(want));
    if (got == 0) break;
    position += static_cast<std::int64_t>(got);
    const std::string_view bytes(chunk, got);

    if (CallerInfo.LocalDisplay == -1) {
      LocalScreen().Write(bytes);
      TheConsole().Present(LocalScreen());
    }
    // Send blocks in the operating system while a slow caller's line drains.
    if (CallerInfo.LocalMode == 0) TheLink().Send(bytes);
    // A caller who hangs up during a long file: the rest is shown locally only.
    TakeCarrierEvent();
    if (got < static_cast<size_t>(want)) break;  // the file shrank under us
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
