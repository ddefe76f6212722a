// The installation check: reads the installation with the door's own readers
// (configuration, drop file, optional-file list) and looks at every file and
// program a visit will need, without writing anything or running start-up.
#include "check.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "callerrecord.h"
#include "fieldtext.h"
#include "commandline.h"
#include "config.h"
#include "configfile.h"
#include "dospath.h"
#include "textfile.h"
#include "download.h"
#include "errors.h"
#include "getsys.h"
#include "owndriver.h"
#include "process.h"
#include "queue.h"
#include "recordlock.h"
#include "reward.h"
#include "rewardcommand.h"
#include "runerror.h"
#include "startup.h"

// Goes through an installation step by step and turns each finding into an OK or FAULT line.
// CheckInstallation builds one InstallationCheck and calls Run, whose steps share the
// configuration, the caller's data and the file list that the door's own readers fill in, so those
// readers must succeed before the steps that use their results. Look supplies the facts about a
// path without opening it, and a file goes to a reader only after its facts allow it. Report
// counts the lines, and its totals decide the summary and the exit status.
extern char** environ;

namespace {

// The longest file name the door's boxes and status panel have room for: a
// DOS name of eight characters, a dot and three more.
constexpr std::size_t LongestFileName = 12;
// A driver started without arguments only shows how it is used.
constexpr int DriverAnswerMs = 5000;
// The fewest lines a DOOR.SYS can hold and still name the caller (line 10)
// and the minutes left (line 19); BBSes write 31, 32 or 52.
constexpr std::size_t ShortestDoorSys = 20;

// What the thirteen settings are called in the check's lines.
constexpr const char* SettingNames[] = {
    "reserved",
    "profile that qualifies",
    "profile given",
    "minutes given",
    "required file",
    "comments allowed",
    "protocol driver",
    "return to the BBS allowed",
    "readmit logged callers",
    "files folder",
    "port address for the driver",
    "port base address",
    "port interrupt",
};

class Report {
 public:
  explicit Report(const TextOut& out) : out_(out) {}
  void Ok(const std::string& text) { Line("OK   ", text); }
  // What the sysop must know to read the lines after it; no check of its own.
  void Note(const std::string& text) { out_("NOTE  " + text + '\n'); }
  void Fault(const std::string& text) {
    ++faults_;
    Line("FAULT", text);
  }
  int Finish() {
    if (faults_ == 0) {
      out_("All " + std::to_string(checks_) + " checks hold: the door is ready for callers.\n");
      return 0;
    }
    out_(std::to_string(faults_) + " of " + std::to_string(checks_) +
         " checks fail: mend the lines marked FAULT and run vantrel --check again.\n");
    return 1;
  }

 private:
  void Line(const char* mark, const std::string& text) {
    ++checks_;
    out_(std::string(mark) + ' ' + text + '\n');
  }
  const TextOut& out_;
  int checks_ = 0, faults_ = 0;
};

// A file as the check finds it, without opening it (a FIFO or a device would
// block an open).
struct FileFacts {
  // Readable and Writable include the search right for a directory, since a folder that may be
  // listed but not entered is of no use to the door. All of these stay false when the look itself
  // fails.
  bool Exists = false, Directory = false, Regular = false, Readable = false, Writable = false;
  long long Size = 0;
  int Error = 0;  // errno of a failed look
};

// An empty path counts as not there, with ENOENT. Otherwise stat follows symbolic links, so the
// facts are those of the target, and access asks the system about the rights of the real user.
// Error keeps the first failure: a file that can be neither read nor written reports why it cannot
// be read, and a failed write test fills Error only while it is still 0.
FileFacts Look(const std::string& host) {
  FileFacts f;
  struct stat st {};
  // errno is read straight after the failed stat, before any other call can change it.
  if (host.empty() || stat(host.c_str(), &st) != 0) {
    f.Error = host.empty() ? ENOENT : errno;
    return f;
  }
  f.Exists = true;
  f.Directory = S_ISDIR(st.st_mode);
  f.Regular = S_ISREG(st.st_mode);
  f.Size = st.st_size;
  f.Readable = access(host.c_str(), f.Directory ? R_OK | X_OK : R_OK) == 0;
  if (!f.Readable) f.Error = errno;
  f.Writable = access(host.c_str(), f.Directory ? W_OK | X_OK : W_OK) == 0;
  if (!f.Writable && f.Error == 0) f.Error = errno;
  return f;
}

// A text as the sysop can see it: tabs and other control bytes, which a
// terminal shows as blanks or not at all, are spelled out.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "<TAB>";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      out += std::string("<0x") + Hex[byte >> 4] + Hex[byte & 15] + ">";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Why(int err) { return std::strerror(err); }

// Why a file that is there cannot be read, as the sysop's line says it.
std::string WhyUnreadable(const FileFacts& f) { return f.Regular ? Why(f.Error) : "not a plain file"; }

// Works on host paths, so only the forward slash separates. "/srv/bbs/DOOR.SYS" gives "/srv/bbs",
// "/DOOR.SYS" gives "/" and a bare "DOOR.SYS" gives ".".
std::string FolderOf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// A run-time error as the sysop reads it: its name and what it was about.
std::string Describe(const RunError& e) {
  std::string text = ErrorName(e.Number);
  if (!e.Detail.empty()) text += " (" + e.Detail + ")";
  return text;
}

std::string SettingLabel(const SettingField& field) {
  std::string label = "setting " + std::to_string(field.Number);
  if (field.Number >= 1 && field.Number <= static_cast<int>(std::size(SettingNames))) {
    label += " (" + std::string(SettingNames[field.Number - 1]) + ")";
  }
  if (field.FileLine > 0) label += " on line " + std::to_string(field.FileLine);
  return label;
}

// Every kind the door reads, as the sysop names it.
std::string KnownKinds() {
  std::string list;
  // Walks the numeric values instead of keeping a second list of kinds. A value whose name is the
  // same as that of None is passed over; a kind numbered 64 or higher would need a larger bound to
  // be listed.
  for (int k = 1; k < 64; ++k) {
    const std::string_view name = DropFileKindName(static_cast<DropFileKind>(k));
    if (name == DropFileKindName(DropFileKind::None)) continue;
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

CommandSwitches checkedSwitches;

// How a socket line will be spoken, as start-up decides it.
std::string Speech(bool connected) {
  switch (checkedSwitches.Speech) {
    case SocketSpeech::Raw: return "raw (/RAW)";
    case SocketSpeech::Telnet: return "telnet (/TELNET)";
    case SocketSpeech::Host: break;
  }
  if (connected) return "raw (the host speaks telnet to the caller; /TELNET if it does not)";
  return "telnet, or raw where SBBSNODE is set (Synchronet's own relay); /RAW or /TELNET force one";
}

// The machine's own accounts, read from /etc/passwd and /etc/group. The
// door is one static program, and the C library's name service would load
// shared libraries of its own at run time; BBS users are local accounts.
struct LocalAccount {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

template <typename Match>
std::optional<LocalAccount> FindLocalAccount(Match match) {
  FILE* file = std::fopen("/etc/passwd", "re");
  if (!file) return std::nullopt;
  std::optional<LocalAccount> found;
  while (const passwd* pw = fgetpwent(file)) {
    if (match(*pw)) {
      found = LocalAccount{pw->pw_name, pw->pw_uid, pw->pw_gid};
      break;
    }
  }
  std::fclose(file);
  return found;
}

std::optional<LocalAccount> LocalAccountNamed(const std::string& name) {
  return FindLocalAccount([&name](const passwd& pw) { return name == pw.pw_name; });
}

std::optional<LocalAccount> LocalAccountOf(uid_t uid) {
  return FindLocalAccount([uid](const passwd& pw) { return pw.pw_uid == uid; });
}

// The account's own group and every group of /etc/group that lists it.
std::vector<gid_t> LocalGroupsOf(const std::string& name, gid_t own) {
  std::vector<gid_t> groups{own};
  FILE* file = std::fopen("/etc/group", "re");
  if (!file) return groups;
  while (const group* gr = fgetgrent(file)) {
    for (char** member = gr->gr_mem; member && *member; ++member) {
      if (name == *member && gr->gr_gid != own) groups.push_back(gr->gr_gid);
    }
  }
  std::fclose(file);
  return groups;
}

class InstallationCheck {
 public:
  InstallationCheck(std::string_view configPath, std::string doorExecutable, const TextOut& out,
                    std::string_view user)
      : configPath_(configPath), doorExecutable_(std::move(doorExecutable)), user_(user), report_(out) {}

  int Run() {
    ElsewhereNote();
    if (!AsTheDoorsUser()) return report_.Finish();
    DoorFolder();
    DoorFolderLocks();
    DriveMappings();
    if (Configuration()) {
      Settings();
      DropFile();
      if (FilesFolder()) OfferedFiles();
    }
    TitleScreen();
    if (configRead_) Driver();
    if (configRead_) RewardCommand();
    if (configRead_) Escaping();
    Lrzsz();
    Logs();
    CloseConfigFile();
    return report_.Finish();
  }

 private:
  // A check run from another folder than the configuration's: the door runs
  // in the folder the BBS starts it in, so that is where files are looked for.
  void ElsewhereNote() {
    const std::size_t slash = configPath_.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? "/" : configPath_.substr(0, slash);
    struct stat here {}, there {};
    if (stat(".", &here) == 0 && stat(folder.c_str(), &there) == 0 && here.st_dev == there.st_dev &&
        here.st_ino == there.st_ino) {
      return;
    }
    report_.Note("the door runs in the folder the BBS starts it in, and looks for its files there: "
                 "this check looks in the working folder " + WorkingDirectory() + ", not in " +
                 folder + "; to check that installation, run cd " + folder + " && vantrel --check " +
                 configPath_.substr(slash + 1));
  }

  // Root passes every folder and file permission, which the BBS's user may
  // not: as root the check gives up root and checks as the owner of the door
  // folder, or as the user named with --user. False when it cannot.
  bool AsTheDoorsUser() {
    if (geteuid() != 0) {
      if (user_.empty()) return true;
      const std::optional<LocalAccount> own = LocalAccountNamed(user_);
      if (own && own->Uid == geteuid()) return true;
      report_.Fault("--user " + user_ + " needs root, or to be run as that user: run the check as "
                    "root, or log in as " + user_ + " and run it without --user");
      return false;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string whose;
    std::optional<LocalAccount> account;
    if (!user_.empty()) {
      account = LocalAccountNamed(user_);
      if (!account) {
        report_.Fault("--user " + user_ + ": no such user in /etc/passwd; name the user the BBS "
                      "runs doors as");
        return false;
      }
      uid = account->Uid;
      gid = account->Gid;
      name = account->Name;
      whose = "the user named by --user";
    } else {
      struct stat st {};
      if (stat(".", &st) != 0) return true;  // the door folder's own line says why
      uid = st.st_uid;
      account = LocalAccountOf(uid);
      gid = account ? account->Gid : st.st_gid;
      name = account ? account->Name : "uid " + std::to_string(uid);
      whose = "the owner of the door folder";
    }
    if (uid == 0) {
      report_.Ok(std::string("run as root, and ") +
                 (user_.empty() ? "the door folder belongs to root" : "--user names root") +
                 ": root passes every folder and file permission, so this check cannot see what "
                 "the BBS's user meets; for that, run vantrel --check " + configPath_ +
                 " --user NAME with the user the BBS runs doors as");
      return true;
    }
    const std::vector<gid_t> groups = account ? LocalGroupsOf(account->Name, gid) : std::vector<gid_t>{};
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      report_.Fault("run as root, but cannot check as " + name + " (" + Why(errno) +
                    "): run the check as the user the BBS runs doors as");
      return false;
    }
    report_.Ok("run as root: checking as " + name + " (uid " + std::to_string(uid) + "), " + whose +
               (user_.empty() ? "; if the BBS runs doors as another user, name it with --user NAME"
                              : ""));
    return true;
  }

  void DoorFolder() {
    doorFolder_ = WorkingDirectory();
    const FileFacts f = Look(doorFolder_);
    // Kept for LogFile, which stays silent about a log that is not there when the folder could not
    // take it anyway.
    doorFolderWritable_ = f.Writable;
    if (f.Writable) {
      report_.Ok("door folder " + doorFolder_ + " (the working folder the BBS starts the door in) "
                 "can be written");
    } else {
      report_.Fault("door folder " + doorFolder_ + " cannot be written (" + Why(f.Error) +
                    "): the door writes its transfer list, script, user log and error log there; "
                    "give the user the BBS runs doors as write access to it");
    }
  }

  // Nodes on several machines (or containers) may share the door folder;
  // the user log is kept whole by record locks, which only some mounts pass
  // on to the server.
  void DoorFolderLocks() {
    // A lock is tried on a file that is there (and only read): the logs,
    // else the configuration file when it lies in the door folder.
    std::string sample;
    for (const std::string& name : {std::string("VANTREL1.LOG"), std::string("TRELIS.ERR"), configPath_}) {
      const std::string host = HostPath(name);
      if (sample.empty() && Look(host).Regular && FolderOf(host) == doorFolder_) sample = host;
    }
    std::string where;
    const std::string problem = RecordLockProblem(doorFolder_, sample, &where);
    if (problem.empty()) {
      report_.Ok("door folder is on " + where + ", which takes the record locks that keep the user "
                 "log whole for every node sharing it (across machines on NFS or SMB mounted with "
                 "locking)");
    } else {
      report_.Fault("door folder is on " + where + ": " + problem + "; nodes on other machines that "
                    "share it could mix their lines in the user log: mount it with locking (NFS "
                    "without nolock or local_lock, SMB without nobrl)");
    }
  }

  void DriveMappings() {
    std::vector<std::string> sound;
    bool any = false;
    for (char** e = environ; e && *e; ++e) {
      const std::string entry = *e;
      // The prefix has 14 characters, so in "VANTREL_DRIVE_C=/srv/bbs" the letter is at index 14,
      // the equals sign at 15 and the value starts at 16. The size test comes before the index,
      // and a longer name such as VANTREL_DRIVE_CD fails because index 15 is not the equals sign.
      if (entry.rfind("VANTREL_DRIVE_", 0) != 0 || entry.size() < 16 || entry[15] != '=') continue;
      // Only what the door itself reads: drive letters A to Z, and a value
      // (an empty one is the same as none).
      const std::string value = entry.substr(16);
      if (entry[14] < 'A' || entry[14] > 'Z' || value.empty()) continue;
      any = true;
      const FileFacts f = Look(value);
      if (f.Directory) {
        sound.push_back(std::string(1, entry[14]) + ": " + value);
      } else {
        report_.Fault(entry.substr(0, 15) + " is " + Quoted(value) +
                      ", which is not a folder: DOS paths on drive " + entry[14] +
                      ": would lead nowhere; set it to the folder that drive stands for");
      }
    }
    // Three outcomes: no mapping at all gives one OK line, sound mappings share one OK line, and
    // when every mapping is bad only their FAULT lines appear.
    if (!any) {
      report_.Ok("no drive mappings (VANTREL_DRIVE_X): DOS drives stand for the filesystem root");
    } else if (!sound.empty()) {
      std::string list;
      for (const std::string& s : sound) list += (list.empty() ? "" : ", ") + s;
      report_.Ok("drive mappings point at folders: " + list);
    }
  }

  // The header and the settings, read by the door's own readers.
  bool Configuration() {
    const std::string name = Quoted(configPath_);
    bool inHeader = true;
    try {
      kind_ = ReadConfigurationHeader(configPath_);
      headerLines_ = ConfigFile()->LineNumber();
      inHeader = false;
      ReadProgramConfig();
      ReadRewardLines();
    } catch (const ConfigurationProblem& problem) {
      report_.Fault("configuration file " + name + ": " + problem.Text + UnsetVariableFix(problem.Text));
      return false;
    } catch (const RunError& e) {
      if (inHeader && e.Number == 70) {
        report_.Fault("configuration file " + name + " cannot be read: " + Describe(e) +
                      "; let the user the BBS runs doors as read it");
      } else if (inHeader && (e.Number == 53 || e.Number == 76 || e.Number == 64)) {
        report_.Fault("configuration file " + name + " cannot be read: " + Describe(e) +
                      "; name it, relative to the door folder, as the first word of the door's "
                      "command line");
      } else if (e.Number == 62 && inHeader) {
        const int lines = ConfigFile() ? ConfigFile()->LineNumber() : 0;
        report_.Fault("configuration file " + name + " ends after " + std::to_string(lines) +
                      " lines: it begins with the drop-file path, the BBS name and the sysop's "
                      "first and last name, one per line");
      } else if (e.Number == 62) {
        const int missing = static_cast<int>(SettingFieldsRead().size()) + 1;
        SettingField next;
        next.Number = missing;
        report_.Fault("configuration file " + name + " ends before " + SettingLabel(next) +
                      ": a visit would stop with \"Input Past End\"; add the missing settings");
      } else {
        report_.Fault("configuration file " + name + (inHeader ? " header" : "") +
                      " does not read: " + Describe(e));
      }
      return false;
    }
    configRead_ = true;
    std::string text = "plain ASCII text";
    switch (ConfigFile()->Kind()) {
      case ConfigReader::TextKind::Ascii: break;
      case ConfigReader::TextKind::Utf8:
        text = "UTF-8 text, shown to callers in code page 437";
        break;
      case ConfigReader::TextKind::Cp437:
        text = "code page 437 text (not UTF-8), shown to callers as it is";
        break;
    }
    report_.Ok("configuration file " + name + " reads: " + std::to_string(headerLines_) +
               " header lines and " + std::to_string(SettingFieldsRead().size()) + " settings, " +
               text);
    return true;
  }

  // A variable the BBS sets for each node is not set in the sysop's shell:
  // the check is run the way the host runs the door.
  std::string UnsetVariableFix(const std::string& problem) const {
    static constexpr std::string_view Lead = "environment variable ";
    const std::size_t at = problem.find(Lead);
    if (at == std::string::npos || problem.find(" is not set") == std::string::npos) return {};
    const std::size_t start = at + Lead.size();
    const std::string variable = problem.substr(start, problem.find(' ', start) - start);
    // The node folders the handbook's host pages use.
    static constexpr std::pair<std::string_view, std::string_view> Examples[] = {
        {"SBBSNODE", "/sbbs/node1/"}, {"WWIVTEMP", "/wwiv/e/1/temp/"}, {"PCBNODE", "1"}};
    std::string example = "/path/of/the/node/";
    for (const auto& [name, value] : Examples) {
      if (variable == name) example = value;
    }
    return " The BBS sets it when it starts the door; check as it would run the door, e.g. " +
           variable + "=" + example + " vantrel --check " + configPath_ +
           " (the handbook page of your BBS shows its line)";
  }

  void Settings() {
    bool doubtful = false;
    for (const SettingField& field : SettingFieldsRead()) {
      // An empty Expected marks a value that needs no correction. The others are reported with
      // what was written, what the door makes of it and what to write instead.
      if (field.Expected.empty()) continue;
      doubtful = true;
      report_.Fault(SettingLabel(field) + " is " + Quoted(field.Text) + ", which the door takes as " +
                    field.TakenAs + ": write " + field.Expected);
    }
    if (!doubtful) report_.Ok("every Y/N and number setting holds a valid value");
  }

  void DropFile() {
    const std::string path = CallerInfo.DropFilePath;
    if (kind_ == DropFileKind::None) {
      report_.Fault("drop-file path " + Quoted(path) + " (line 1) names no kind the door reads: "
                    "end it with the BBS's drop-file name, one of " + KnownKinds());
      return;
    }
    // A kind the door only reads says so wherever it is named: the reward
    // then reaches nothing but the user log.
    const std::string kindName =
        std::string(DropFileKindName(kind_)) + (HasWriter(kind_) ? "" : " (read only)");
    const std::string host = HostPath(path);
    const std::string folder = FolderOf(host);
    const FileFacts dir = Look(folder);
    if (!dir.Directory) {
      // Said in the sysop's own spelling of line 1, not the upper-cased path
      // the door looks up without regard to case.
      const std::string written = WrittenDropFilePath();
      const std::size_t cut = written.find_last_of("\\/:");
      const std::string writtenFolder = cut == std::string::npos ? "" : written.substr(0, cut + 1);
      const bool relative = !writtenFolder.empty() && writtenFolder[0] != '\\' &&
                            writtenFolder[0] != '/' && writtenFolder.find(':') == std::string::npos &&
                            writtenFolder.find('%') == std::string::npos;
      report_.Fault("drop file " + Quoted(written) + " (line 1) is a " + kindName + ", but its folder " +
                    Quoted(writtenFolder) + " does not exist" +
                    (relative ? " in the door folder " + doorFolder_ : " (looked for as " + folder + ")") +
                    ": make line 1 name the folder the BBS writes it in");
      return;
    }
    const bool sameAsDoor = folder == doorFolder_;
    if (HasWriter(kind_) && !dir.Writable && !sameAsDoor) {
      report_.Fault("drop file " + Quoted(path) + " is a " + kindName + " in " + folder +
                    ", which cannot be written (" + Why(dir.Error) +
                    "): the door writes the caller's new values back there; let the door's user "
                    "write in it");
      return;
    }
    if (kind_ == DropFileKind::PcboardSys || kind_ == DropFileKind::UsersSys) {
      if (!PcboardFiles()) return;
    }
    CallerInfo.Kind = DropFileKind::None;
    const FileFacts file = Look(host);
    std::string before;
    if (kind_ == DropFileKind::UserinfoDat) before = BesideFile(path, 12, "DOOR.SYS");
    if (kind_ == DropFileKind::UsersSys) before = BesideFile(path, 9, "PCBOARD.SYS");
    if (!file.Exists || (!before.empty() && !Look(HostPath(before)).Exists)) {
      report_.Ok("drop file " + Quoted(path) + " is a " + kindName + " in " + folder +
                 "; not there yet, the BBS writes it for each call");
      if (kind_ == DropFileKind::Door32Sys) Door32LineUnread();
      return;
    }
    // Every file the reader opens must open, or the reader would end in the
    // error report (and its log) instead of coming back here.
    for (const std::string& each : {host, before.empty() ? std::string() : HostPath(before)}) {
      if (each.empty()) continue;
      const FileFacts f = Look(each);
      if (!f.Regular || !f.Readable) {
        report_.Fault("drop file " + each + " is there but cannot be read (" +
                      WhyUnreadable(f) +
                      "): let the door's user read what the BBS writes");
        return;
      }
    }
    if (kind_ == DropFileKind::UsersSys && Look(HostPath(before)).Size < 128) {
      report_.Fault(HostPath(before) + " beside USERS.SYS is shorter than its 128-byte record: "
                    "the door reads the caller's connection from it");
      return;
    }
    try {
      RunReader(kind_);
      const std::size_t lines = kind_ == DropFileKind::DoorSys ? ReadTextLines(path).size() : 0;
      if (kind_ == DropFileKind::DoorSys && lines < ShortestDoorSys) {
        report_.Fault("drop file " + host + " has " + std::to_string(lines) + " line" +
                      (lines == 1 ? "" : "s") + ", too few for a DOOR.SYS (" +
                      std::to_string(ShortestDoorSys) + " to 52): a visit would find no caller or "
                      "time left in it; check that line 1 names the file this BBS writes");
        return;
      }
      if (TrimBlanks(CallerInfo.UserName).empty()) {
        report_.Fault("drop file " + host + " reads as " + kindName + " but names no caller: a "
                      "visit would greet nobody and log nobody; check that line 1 names the file "
                      "this BBS writes, and that the BBS writes it whole");
        return;
      }
      callerRead_ = true;
      report_.Ok("drop file " + host + " reads as " + kindName + ": caller " +
                 Quoted(TrimBlanks(CallerInfo.UserName)) + " on node " +
                 std::to_string(CallerInfo.Node));
      if (kind_ == DropFileKind::Door32Sys) Door32Line();
    } catch (const RunError& e) {
      report_.Fault("drop file " + host + " does not read as " + kindName + ": " + Describe(e) +
                    "; check that line 1 names the file this BBS writes");
    } catch (const ProcessExit&) {
      report_.Ok("drop file " + host + " reads as " + kindName +
                 " and names no caller (the node is idle): a visit would end at once");
    }
  }

  // The caller's line that a visit with this DOOR32.SYS and the door
  // entry's switches will use, as start-up chooses it.
  void Door32Line() {
    const CallerRecord& c = CallerInfo;
    const std::string fd = checkedSwitches.Fossil ? "; else standard input and output (/FD)" : "";
    if (!checkedSwitches.Connect.empty()) {
      report_.Ok("caller's line: the host's listening socket " + checkedSwitches.Connect +
                 ", connected at start-up (/CONNECT:), spoken " + Speech(true));
    } else if (c.Door32Handle >= 0) {
      report_.Ok("caller's line: descriptor " + std::to_string(c.Door32Handle) +
                 " (DOOR32.SYS line 2) when the BBS hands it over as a connected socket, spoken " +
                 Speech(false) + (c.Door32CommType == 1 ? ", or as a serial terminal" : "") + fd);
    } else if (checkedSwitches.Fossil) {
      report_.Ok("caller's line: standard input and output (/FD); DOOR32.SYS line 2 is " +
                 c.Door32HandleText + ", no descriptor");
    } else if (c.Door32CommType == 1 || c.Door32CommType == 2) {
      report_.Fault("DOOR32.SYS line 2 is " + c.Door32HandleText +
                    " and no /FD: no caller's line, every visit would be refused; add /FD to the "
                    "door's command line when the BBS runs the door on standard input and output "
                    "(ENiGMA, Synchronet's Standard I/O), or make the BBS hand over its socket");
    } else {
      report_.Ok("caller's line: none, DOOR32.SYS line 1 is " + std::to_string(c.Door32CommType) +
                 " and line 2 names no descriptor: a visit at the BBS's own keyboard (add /FD "
                 "when the BBS runs the door on standard input and output)");
    }
  }

  // The same before the BBS has written a DOOR32.SYS: what the switches
  // make of the lines it will hold.
  void Door32LineUnread() {
    if (!checkedSwitches.Connect.empty()) {
      report_.Ok("caller's line: the host's listening socket " + checkedSwitches.Connect +
                 ", connected at start-up (/CONNECT:), spoken " + Speech(true));
    } else if (checkedSwitches.Fossil) {
      report_.Ok("caller's line: the connected socket DOOR32.SYS line 2 will name, spoken " +
                 Speech(false) + "; else standard input and output (/FD)");
    } else {
      report_.Ok("caller's line: the connected socket DOOR32.SYS line 2 will name, spoken " +
                 Speech(false) + "; a visit whose line 2 names none (ENiGMA writes -1) is refused "
                 "unless the door's command line has /FD");
    }
  }

  // Line 1 of the configuration as the sysop wrote it.
  std::string WrittenDropFilePath() const {
    try {
      const std::vector<std::string> lines = ReadTextLines(configPath_);
      if (!lines.empty()) return TrimBlanks(lines[0]);
    } catch (const RunError&) {
    }
    return CallerInfo.DropFilePath;
  }

  // Keeps the folder part as it was written: "C:\BBS\USERS.SYS" has 16 characters, cutting 9
  // leaves "C:\BBS\", and the result is "C:\BBS\PCBOARD.SYS". A path shorter than the cut gives
  // the bare name.
  static std::string BesideFile(const std::string& path, std::size_t cut, const char* name) {
    return path.substr(0, path.size() < cut ? 0 : path.size() - cut) + name;
  }

  // PCBoard's own files, which its drop files lead to.
  bool PcboardFiles() {
    // Set before the reader is called, because DropFile has not run the drop-file reader at this
    // point. The USERS path tested further down is the one this reader puts into CallerInfo.
    CallerInfo.Kind = kind_;
    try {
      ReadPcboardDat();
    } catch (const RunError& e) {
      report_.Fault("PCBOARD.DAT does not read: " + Describe(e) +
                    "; set PCBDAT to its path, or keep it beside the drop file");
      return false;
    }
    const std::string users = HostPath(CallerInfo.UsersFilePath);
    const FileFacts f = Look(users);
    if (!f.Regular || !f.Readable || !f.Writable) {
      report_.Fault("PCBoard USERS file " + Quoted(CallerInfo.UsersFilePath) +
                    " from PCBOARD.DAT " +
                    (!f.Exists ? "is not there" : "cannot be read and written (" + Why(f.Error) + ")") +
                    ": the door reads and writes the caller's record in it; mend PCBOARD.DAT or "
                    "the file's permissions");
      return false;
    }
    report_.Ok("PCBOARD.DAT reads and names the USERS file " + users);
    return true;
  }

  // False when the files folder is unusable: every file in it would fail for
  // that one reason.
  bool FilesFolder() {
    const std::string& folder = DoorConfig.FileDirectory;
    if (folder.empty()) {
      report_.Ok("files folder: the door folder (setting 10 is empty)");
      return true;
    }
    const char last = folder.back();
    // The door joins folder and name without adding a separator, so "C:\FILES" with "A.ZIP" would
    // become "C:\FILESA.ZIP". This is tested before the folder's existence, which would hold here
    // and hide the mistake.
    if (last != '\\' && last != '/') {
      report_.Fault("setting 10 (files folder) " + Quoted(folder) +
                    " does not end with a backslash: the door puts it right in front of each "
                    "file name (" + folder + DoorConfig.RequiredFile + "); write " + folder + "\\");
      return false;
    }
    const std::string host = HostPath(folder);
    const FileFacts f = Look(host);
    if (!f.Directory) {
      report_.Fault("files folder " + Quoted(folder) + " (" + host +
                    ") does not exist: make it, or mend setting 10");
      return false;
    }
    report_.Ok("files folder " + Quoted(folder) + " is " + host);
    return true;
  }

  void OfferedFiles() {
    OfferedFile("required file", DoorConfig.RequiredFile, "mend setting 5");
    // Emptied so that only names from this reading are checked below.
    FileList = {};
    const std::string listHost = HostPath(OptionalFileList);
    const FileFacts list = Look(listHost);
    if (!list.Exists) {
      report_.Ok(std::string("no optional-file list ") + OptionalFileList +
                 ": callers get the required file only");
      return;
    }
    if (!list.Regular || !list.Readable) {
      report_.Fault(std::string("optional-file list ") + listHost + " cannot be read (" +
                    WhyUnreadable(list) + ")");
      return;
    }
    try {
      ReadOptionalList();
    } catch (const RunError& e) {
      report_.Fault(std::string("optional-file list ") + listHost + " does not read: " + Describe(e));
      return;
    }
    int named = 0;
    // Entries are numbered from 1, so index 0 is skipped. An empty name is a gap in the list, not
    // a fault, and the number in the label stays that of the entry.
    for (int n = 1; n < static_cast<int>(FileList.size()); ++n) {
      if (FileList[n].Name.empty()) continue;
      ++named;
      OfferedFile("optional file " + std::to_string(n), FileList[n].Name,
                  std::string("mend its line in ") + OptionalFileList);
    }
    if (named == 0) {
      report_.Ok(std::string("optional-file list ") + OptionalFileList +
                 " names no files: callers get the required file only");
    }
  }

  // One file a caller may download: a plain name inside the files folder that
  // the boxes can show, there and not empty.
  void OfferedFile(const std::string& label, const std::string& name, const std::string& mend) {
    if (name.empty()) {
      report_.Fault(label + " is not named: the queue would start with an empty entry; " + mend);
      return;
    }
    // A leading separator or a drive letter, as in "C:X.ZIP", makes the name a path of its own
    // instead of one below the files folder.
    const bool rooted = name[0] == '\\' || name[0] == '/' || (name.size() >= 2 && name[1] == ':');
    // The slashes added at both ends let one search find ".." as a whole part anywhere: "SUB\..\X"
    // becomes "/SUB/../X/" and is refused, while "A..B.ZIP" becomes "/A..B.ZIP/" and passes.
    std::string forward = "/" + name + "/";
    for (char& c : forward) {
      if (c == '\\') c = '/';
    }
    if (rooted || forward.find("/../") != std::string::npos) {
      report_.Fault(label + " " + Quoted(name) + " reaches outside the files folder: callers "
                    "could download any file the door can read, such as the drop file with their "
                    "password; name a file inside the files folder (" + mend + ")");
      return;
    }
    // Counts the whole setting, including a subfolder: "SUB\FILE.ZIP" has exactly 12 characters
    // and still passes.
    if (name.size() > LongestFileName) {
      report_.Fault(label + " " + Quoted(name) + " has " + std::to_string(name.size()) +
                    " characters, more than the " + std::to_string(LongestFileName) +
                    " the door's boxes show (a DOS 8.3 name): rename the file and " + mend);
      return;
    }
    const std::string host = HostPath(DoorConfig.FileDirectory + name);
    const FileFacts f = Look(host);
    if (!f.Exists) {
      report_.Fault(label + " " + Quoted(name) + " is not in the files folder (" + host +
                    "): put it there, or " + mend);
    } else if (!f.Regular || !f.Readable) {
      report_.Fault(label + " " + host + " cannot be read (" +
                    WhyUnreadable(f) +
                    "): let the door's user read it");
    } else if (f.Size == 0) {
      report_.Fault(label + " " + host + " is empty: the door leaves empty files out of a "
                    "download; put the real file there");
    } else {
      report_.Ok(label + " " + host + " (" + std::to_string(f.Size) + " bytes)");
    }
  }

  void TitleScreen() {
    const std::string host = HostPath("welcome.ans");
    const FileFacts f = Look(host);
    const std::string why = "callers see \"File not found!\" for the title, and a failed download "
                            "counts as a success, since the transfer script marks a failure with "
                            "a copy of it; put the title screen there";
    if (!f.Exists) {
      report_.Fault("welcome.ans is not in the door folder: " + why);
    } else if (!f.Regular || !f.Readable) {
      report_.Fault(host + " cannot be read (" +
                    WhyUnreadable(f) + "): " + why);
    } else if (f.Size == 0) {
      report_.Fault(host + " is empty: " + why);
    } else {
      report_.Ok("title screen " + host + " (" + std::to_string(f.Size) + " bytes)");
    }
  }

  // The driver setting 7 selects, found as the transfer script will find it:
  // the sysop's on PATH first, else the door's own.
  void Driver() {
    const std::string written =
        SettingFieldsRead().size() >= 7 ? UpperCase(TrimBlanks(SettingFieldsRead()[6].Text)) : "";
    const std::string& name = DoorConfig.TransferDriver;
    std::string where;
    std::string program = FindOnPath(name);
    if (!program.empty()) {
      where = program + " (on PATH)";
    } else {
      const std::string own = OwnDriverDirectory(doorExecutable_);
      // Found there as the door finds it when it puts that folder on PATH.
      const std::string candidate = own.empty() ? "" : FindInFolder(own, name);
      if (!candidate.empty()) {
        program = candidate;
        where = "the door's own " + candidate + " (none on PATH)";
      }
    }
    if (!written.empty() && written != "DSZ" && written != "GSZ") {
      report_.Fault("setting 7 (protocol driver) is " + Quoted(written) +
                    ", a driver the door cannot run: it runs " + name + " instead, " +
                    (where.empty() ? std::string("which is not there either") : where) +
                    "; write DSZ or GSZ");
      return;
    }
    if (program.empty()) {
      // One that is there but may not be run is named, with the way to mend it.
      const std::string blocked = NotExecutable(name);
      if (!blocked.empty()) {
        report_.Fault("protocol driver " + name + " is " + blocked + ", but it cannot be run (" +
                      Why(EACCES) + "): every download would fail; make it executable (chmod 755 " +
                      blocked + ") or reinstall the door");
        return;
      }
      report_.Fault("protocol driver " + name + " is neither on PATH nor beside the door (looked in " +
                    OwnDriverFolders() + "): every download would fail; install the door with its "
                    "driver, or put a " + name + " on PATH");
      return;
    }
    const std::string ran = Starts(program);
    if (!ran.empty()) {
      report_.Fault("protocol driver " + name + " is " + where + ", but it does not run (" + ran +
                    "): every download would fail; reinstall it");
      return;
    }
    report_.Ok("protocol driver " + name + ": " + where + "; it runs");
  }

  // How Zmodem will treat control characters on the line the door finds:
  // escaped (sz -e) they survive a host that rewrites them, at about a fifth
  // more bytes.
  void Escaping() {
    const auto says = [](const EscapeChoice& c) {
      return std::string(c.Escape ? "Zmodem escapes every control character (sz -e)"
                                  : "Zmodem sends control characters as they are (plain sz)");
    };
    const bool setting = DoorConfig.EscapeSetting >= 0;
    // The line start-up will choose: a host's listening socket wins over
    // every drop file, then the descriptor DOOR32.SYS hands over (while no
    // DOOR32.SYS is there yet, the one it will hand over).
    const bool connected = !checkedSwitches.Connect.empty();
    const bool handedOver = kind_ == DropFileKind::Door32Sys && (!callerRead_ || CallerInfo.Door32Handle >= 0);
    if (!setting && (connected || handedOver)) {
      const int type = CallerInfo.Door32CommType;
      const char* line = connected    ? "the host's listening socket (/CONNECT:)"
                         : type == 1 ? "the serial line DOOR32.SYS hands over"
                         : type == 2 ? "the socket DOOR32.SYS hands over"
                                     : "a serial line or socket DOOR32.SYS hands over";
      report_.Ok("transfers: " + says(ChooseEscaping(true)) + " on " + line +
                 ", which carries every byte; ESCAPE=Y after the settings would escape them");
      return;
    }
    // Standard input and output: the setting or a known host decides, else
    // the kind of line, which only the visit sees.
    const EscapeChoice c = ChooseEscaping(false);
    if (setting || !c.Escape) {
      report_.Ok("transfers: " + says(c) + ", since " + c.Reason);
      return;
    }
    report_.Ok("transfers: " + says(c) + " on standard input and output "
               "(/FD) unless it is a serial line, since " + c.Reason +
               "; on a serial port it sends them as they are; ESCAPE=N after the settings "
               "turns escaping off for a host that passes every byte");
  }

  // Where the door looks for its own driver: for an installed door only its
  // libexec folder, for a build tree its driver folder.
  std::string OwnDriverFolders() const {
    const std::vector<std::string> folders = OwnDriverCandidates(doorExecutable_);
    return Look(folders.front()).Directory ? folders.front() : folders.back();
  }

  // The driver file of that name (any case) on PATH or in the door's own
  // folders that exists but may not be run; empty when there is none.
  std::string NotExecutable(const std::string& name) const {
    // The folders the door's own search looks in (FindOnPath): PATH, or the
    // default path without one, an empty entry passed over.
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    const std::string rest = path ? path : std::string(DefaultSearchPath);
    for (std::size_t at = 0; at <= rest.size();) {
      const std::size_t colon = std::min(rest.find(':', at), rest.size());
      if (colon > at) folders.push_back(rest.substr(at, colon - at));
      at = colon + 1;
    }
    for (const std::string& own : OwnDriverCandidates(doorExecutable_)) folders.push_back(own);
    for (const std::string& folder : folders) {
      for (const std::string& spelling : {LowerCase(name), name}) {
        const std::string file = folder + "/" + spelling;
        const FileFacts f = Look(file);
        if (f.Regular && access(file.c_str(), X_OK) != 0) return file;
      }
    }
    return {};
  }

  static std::string LowerCase(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  // Starts the program without arguments and with nothing to read, as a
  // proof that it runs at all; empty when it did, else what went wrong.
  static std::string Starts(const std::string& program) {
    // Opened for reading and writing because it serves as input and as both outputs: the driver
    // finds end of file at once and its text does not mix with the check's lines. The
    // close-on-exec mark is not passed on to the copies dup2 makes.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return Why(errno);
    const pid_t pid = fork();
    if (pid < 0) {
      const int err = errno;
      close(null);
      return Why(err);
    }
    if (pid == 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. The statuses follow the shell's custom, 127 for not found
      // and 126 for not runnable, and the parent tests for them. _exit keeps the child from
      // flushing output buffers it copied from the parent, which would print lines twice.
      _exit(errno == ENOENT ? 127 : 126);
    }
    close(null);
    // A pidfd becomes readable when the process ends, which lets poll wait for it with a time
    // limit. If the system call is unknown or refused, the value stays below 0 and only the
    // waitpid loop below is used.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int ready;
      while ((ready = poll(&p, 1, DriverAnswerMs)) < 0 && errno == EINTR) {
      }
      close(pidfd);
      if (ready == 0) {
        // The child has not been reaped yet, so its number cannot belong to another process. The
        // waitpid after the kill collects it, so no zombie remains.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "it did not end within " + std::to_string(DriverAnswerMs / 1000) +
               " seconds of being started without arguments";
      }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Why(errno);
    }
    if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
    // Any lower status counts as running: a driver that shows its usage and exits with 1 has
    // proved that it starts.
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 126) {
      return "it cannot be started: exit status " + std::to_string(WEXITSTATUS(status));
    }
    return {};
  }

  // The reward command as a qualifying caller's visit would run it, filled
  // for the caller in the drop file (or for a sample caller while there is
  // none), and whether its program is there to be run. It is not run: that
  // would reward someone.
  void RewardCommand() {
    const std::vector<std::string>& words = DoorConfig.RewardCommand;
    if (words.empty()) return;
    std::string problem;
    const std::vector<std::string> argv =
        FillRewardCommand(words, callerRead_ ? RewardValuesOfCaller() : SampleRewardValues(), problem);
    const std::string shown = "reward command " + PrintableText(RewardCommandText(argv)) +
                              (callerRead_ ? " (for the caller in the drop file)"
                                           : " (for a sample caller: no drop file yet)");
    if (!problem.empty()) {
      report_.Fault(shown + " would not run: " + problem +
                    "; use the placeholders this BBS's drop file fills");
      return;
    }
    const std::string program = FindOnPath(argv[0]);
    if (program.empty()) {
      report_.Fault(shown + ": its program " + Quoted(PrintableText(argv[0])) +
                    " is not there or cannot be run by the door's user; name it by its full path, "
                    "or make it executable");
      return;
    }
    const std::string missing = MissingInterpreter(program);
    if (!missing.empty()) {
      report_.Fault(shown + ": " + program + " starts with \"#!\" naming " + missing +
                    ", which is not there; install it or mend the program's first line");
      return;
    }
    report_.Ok(shown + ": " + program + " is there and can be run");
  }

  // The interpreter a script's "#!" line names, when it is not there to run
  // it (for "/usr/bin/env NAME": NAME on PATH); empty otherwise.
  static std::string MissingInterpreter(const std::string& program) {
    const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char head[256];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n < 2 || head[0] != '#' || head[1] != '!') return {};
    std::string line(head + 2, static_cast<std::size_t>(n) - 2);
    line = line.substr(0, line.find('\n'));
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t\r", at);
      if (start == std::string::npos) break;
      const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
      words.push_back(line.substr(start, end - start));
      at = end;
    }
    if (words.empty()) return "no interpreter";
    if (access(words[0].c_str(), X_OK) != 0) return words[0];
    if (words[0].size() >= 4 && words[0].compare(words[0].size() - 4, 4, "/env") == 0) {
      for (std::size_t k = 1; k < words.size(); ++k) {
        if (words[k][0] == '-' || words[k].find('=') != std::string::npos) continue;
        return FindOnPath(words[k]).empty() ? words[k] + " (on PATH)" : std::string();
      }
    }
    return {};
  }

  void Lrzsz() {
    std::string found;
    for (const char* program : {"sz", "sb", "sx"}) {
      std::string path = FindOnPath(program);
      if (path.empty()) path = FindOnPath(std::string("l") + program);
      if (path.empty()) {
        // Installed where PATH does not look: the mend is the BBS's PATH.
        for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
          for (const std::string& spelling : {std::string(program), std::string("l") + program}) {
            const std::string there = std::string(folder) + "/" + spelling;
            if (access(there.c_str(), X_OK) == 0) {
              report_.Fault(std::string("lrzsz's ") + program + " is installed as " + there +
                            ", but PATH does not hold " + folder + ": the door's driver finds it "
                            "on PATH; add " + folder + " to the PATH the BBS starts doors with");
              return;
            }
          }
        }
        report_.Fault(std::string("lrzsz's ") + program + " is not on PATH: the door's driver "
                      "sends files with it; install lrzsz (apt-get install lrzsz)");
        return;
      }
      found += (found.empty() ? "" : ", ") + path;
    }
    report_.Ok("lrzsz is installed: " + found);
  }

  void Logs() {
    LogFile("user log", "vantrel1.log");
    LogFile("error log", "TRELIS.ERR");
  }

  void LogFile(const std::string& label, const char* name) {
    const std::string host = HostPath(name);
    const FileFacts f = Look(host);
    if (!f.Exists) {
      // An unwritable door folder has its own line already.
      if (doorFolderWritable_) {
        report_.Ok(label + " " + name + " is not there yet: the door makes it in the door folder");
      }
      return;
    }
    // Look puts the reason for a refused write into Error when reading is allowed, so the shared
    // wording also fits a log that can be read but not written.
    if (!f.Regular || !f.Writable) {
      report_.Fault(label + " " + host + " cannot be written (" +
                    WhyUnreadable(f) +
                    "): let the door's user write it");
      return;
    }
    report_.Ok(label + " " + host + " can be written");
  }

  std::string configPath_;
  std::string doorExecutable_;
  std::string user_;
  Report report_;
  std::string doorFolder_;
  bool doorFolderWritable_ = false;
  bool configRead_ = false;
  bool callerRead_ = false;  // CallerInfo holds the drop file's caller
  DropFileKind kind_ = DropFileKind::None;
  int headerLines_ = 0;
};

}  // namespace

void SetCheckedSwitches(const std::vector<std::string>& words) {
  std::vector<std::string> line{"CONFIG"};
  line.insert(line.end(), words.begin(), words.end());
  checkedSwitches = ParseCommandWords(line);
}

int CheckInstallation(std::string_view configPath, const std::string& doorExecutable,
                      const TextOut& out, std::string_view user) {
  try {
    return InstallationCheck(configPath, doorExecutable, out, user).Run();
  } catch (const std::bad_alloc&) {
    out("FAULT the check ran out of memory\n");
  } catch (const std::system_error& e) {
    out(std::string("FAULT the check failed: ") + e.what() + '\n');
  }
  CloseConfigFile();
  return 1;
}
