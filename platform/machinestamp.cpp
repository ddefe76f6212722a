// Names that say which machine and PID namespace made them: the door folder
// and the node folders may be shared by nodes on several machines or in
// several containers, where a process number alone names nobody.
#include "machinestamp.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

constexpr std::size_t HostPartLength = 16;
constexpr std::size_t HashDigits = 12;

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string PidNamespace() {
  char buf[128];
  const ssize_t n = readlink("/proc/self/ns/pid", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string HostName() {
  utsname u {};
  return uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::function<void(const std::string&)>& Reporter() {
  static std::function<void(const std::string&)> reporter;
  return reporter;
}

}  // namespace

std::string StampOf(std::string_view hostName, std::string_view bootId, std::string_view pidNamespace) {
  std::string host;
  for (char c : hostName.substr(0, hostName.find('.'))) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) host += c;
    if (host.size() == HostPartLength) break;
  }
  if (host.empty()) host = "host";
  // FNV-1a over the three facts, each ended by a NUL so that they cannot run
  // into each other.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::string_view part : {hostName, bootId, pidNamespace}) {
    for (unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0u) * 1099511628211ull;
  }
  char digits[HashDigits + 1];
  std::snprintf(digits, sizeof digits, "%012llx",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return host + "-" + digits;
}

const std::string& MachineStamp() {
  // Made for each process: a forked test child or a process in a namespace
  // of its own must not keep its parent's.
  static pid_t madeFor = 0;
  static std::string stamp;
  if (madeFor != getpid()) {
    stamp = StampOf(HostName(), ReadFirstLine("/proc/sys/kernel/random/boot_id"), PidNamespace());
    madeFor = getpid();
  }
  return stamp;
}

std::string OwnedNamePart(unsigned n) {
  return MachineStamp() + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
}

Maker MakerOf(std::string_view owned) {
  const std::size_t last = owned.rfind('-');
  if (last == std::string_view::npos || !AllDigits(owned.substr(last + 1))) return Maker::NotOwned;
  const std::string_view front = owned.substr(0, last);
  const std::size_t pidDash = front.rfind('-');
  const std::string_view pidText = pidDash == std::string_view::npos ? front : front.substr(pidDash + 1);
  long pid = 0;
  if (!AllDigits(pidText) || pidText.size() > 9) return Maker::NotOwned;
  std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (pid <= 0) return Maker::NotOwned;
  // The older form, "<pid>-<n>": made by a door that did not say where.
  if (pidDash == std::string_view::npos) return Maker::Elsewhere;
  const std::string_view stamp = front.substr(0, pidDash);
  const std::size_t hashDash = stamp.rfind('-');
  if (hashDash == std::string_view::npos || hashDash == 0 || stamp.size() - hashDash - 1 != HashDigits ||
      !AllHex(stamp.substr(hashDash + 1))) {
    return Maker::NotOwned;
  }
  if (stamp != MachineStamp()) return Maker::Elsewhere;
  if (pid == getpid()) return Maker::ThisProcess;
  // A process of another user still runs (EPERM).
  const bool running = kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  return running ? Maker::Running : Maker::Gone;
}

bool ForeignLeftoverExpired(std::time_t modified) {
  return std::time(nullptr) - modified >= ForeignLeftoverSeconds;
}

void SetLeftoverReporter(std::function<void(const std::string&)> reporter) {
  Reporter() = std::move(reporter);
}

void ReportForeignLeftover(const std::string& text) {
  if (Reporter()) Reporter()(text);
}
