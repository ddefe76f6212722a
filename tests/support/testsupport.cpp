// Helpers shared by the tests: byte-stream comparison and scratch directories.
#include "testsupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"
#include "runerror.h"

// Makes byte streams readable and comparable, gives a test its own directory, runs code without
// root's privileges and reads files of the source tree. SameBytes shows both streams through
// EscapeBytes, so control bytes in a failure message cannot disturb the terminal. A ScratchDir
// lives as long as its object, and its reads and writes resolve their names through operator/. The
// reading helpers return empty text for a missing file, so a caller that must tell missing from
// empty has to check separately.
std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

::testing::AssertionResult SameBytes(std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Stops at the first mismatch, or at the end of the shorter stream when it is a prefix of the
  // other: "abc" against "abcd" reports offset 3.
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  return ::testing::AssertionFailure()
         << "streams differ at offset " << i << " (expected " << expected.size()
         << " bytes, got " << actual.size() << ")\n  Expected: " << EscapeBytes(expected)
         << "\n  Actual:   " << EscapeBytes(actual);
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which afterwards holds the
  // real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  std::string p = *this / name;
  // `name` may contain folders: "a/b.txt" creates "a" first.
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDir::Read(std::string_view name) const {
  std::ifstream f(*this / name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ProcessGone(int pid) {
  ProcessStat stat;
  return !ReadProcessStat(std::to_string(pid), stat) || stat.State == 'Z';
}

int RunInChild(const std::function<bool()>& prepare, const std::function<void()>& body,
               int unprepared) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!prepare()) _exit(unprepared);
    try {
      body();
    } catch (const RunError& e) {
      _exit(e.Number & 0xFF);
    } catch (...) {
      _exit(254);
    }
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunUnprivileged(const std::function<void()>& body) {
  const int status = RunInChild([] { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); },
                                body, 255);
  return status == -1 ? -2 : status == 255 ? -1 : status;
}

std::string SourceFile(const std::string& relative) {
  std::ifstream f(std::string(VANTREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string EndToEndFixture(const std::string& name) { return SourceFile("tests/fixtures/e2e/" + name); }

std::string DriverDirectory() { return std::filesystem::path(VANTREL_BINARY).parent_path() / "driver"; }
