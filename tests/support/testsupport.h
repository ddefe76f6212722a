// Helpers shared by the tests: byte-stream comparison and scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

// Bytes with control characters and bytes >= 0x7F spelled out (\x1b, \r, \n).
std::string EscapeBytes(std::string_view bytes);

// Compares two byte streams; on a difference names the first differing offset
// and shows both streams escaped.
::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual);

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `name` inside the directory.
  std::string operator/(std::string_view name) const;
  // Writes a file (relative name) with the given bytes.
  void Write(std::string_view name, std::string_view bytes) const;
  // Reads a file (relative name); empty when missing.
  std::string Read(std::string_view name) const;

 private:
  std::string path_;
};

// True when process `pid` has gone, or is only left to be reaped.
bool ProcessGone(int pid);

// Runs `body` in a child process after `prepare`: the run-time error number
// the body raised, 0 when it returned, 254 for another exception,
// `unprepared` when `prepare` said false, -1 when the child could not be
// started or did not exit.
int RunInChild(const std::function<bool()>& prepare, const std::function<void()>& body,
               int unprepared);

// Runs `body` in a child process as an ordinary user, so that file
// permissions apply even to a test run as root. Returns the run-time error
// number the body raised, 0 when it returned, or -1 when the child could not
// give up its privileges.
int RunUnprivileged(const std::function<void()>& body);

// The bytes of a file of the source tree (`relative` to its top); empty when
// missing.
std::string SourceFile(const std::string& relative);
// A file of the end-to-end fixtures (tests/fixtures/e2e).
std::string EndToEndFixture(const std::string& name);
// The folder of the door's own protocol driver in the build.
std::string DriverDirectory();
