// Starting programs and reading their exit codes on POSIX.
//
// A program is started with posix_spawn, never through a shell; glibc reports a failed exec
// to the caller (through a close-on-exec pipe of its own), so CreateProcess is false when
// the program could not be run. The child gets the caller's environment and current folder,
// default signal handling and an empty signal mask, and no descriptor beyond 0, 1 and 2.
//
// The launcher is the parent of what it starts. An ended child stays a zombie until its exit
// code is asked for: GetExitCodeProcess reaps it (waitpid with WNOHANG) and keeps the code
// for every later call. Closing the handles neither ends nor reaps the process; a child
// whose code is never asked for is reaped by init once the launcher itself has ended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/posix/CommandLine.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Paths.h"

extern char** environ;

namespace dockgate::platform {
namespace {

using posix::ObjectKind;

// One started process, shared by its process handle and its thread handle.
class ProcessState {
 public:
  ProcessState(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ProcessState() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // StillActive while the process runs; its code once it has ended. False when the process
  // cannot be asked (it was reaped by someone else).
  bool ExitCode(std::uint32_t* exitCode) {
    const std::lock_guard guard(lock_);
    if (!ended_) {
      int status = 0;
      pid_t result = 0;
      do {
        result = ::waitpid(pid_, &status, WNOHANG);
      } while (result < 0 && errno == EINTR);
      if (result == 0) {
        *exitCode = StillActive;
        return true;
      }
      if (result != pid_) return false;
      if (WIFEXITED(status)) {
        code_ = static_cast<std::uint32_t>(WEXITSTATUS(status));
      } else if (WIFSIGNALED(status)) {
        code_ = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
      } else {
        *exitCode = StillActive;  // stopped or continued: still there
        return true;
      }
      ended_ = true;
    }
    *exitCode = code_;
    return true;
  }

 private:
  const pid_t pid_;
  const int pidfd_;  // keeps the process's identity; -1 where pidfds are not available
  std::mutex lock_;
  bool ended_ = false;
  std::uint32_t code_ = 0;
};

class ProcessObject : public posix::Object {
 public:
  ProcessObject(ObjectKind kind, std::shared_ptr<ProcessState> state)
      : Object(kind), state_(std::move(state)) {}
  ProcessState& State() const { return *state_; }

 private:
  const std::shared_ptr<ProcessState> state_;
};

enum class ProgramKind { None, Native, Windows };

// What kind of program a file is: a Windows program starts with "MZ" and is run through
// wine; any other regular file must be executable.
ProgramKind KindOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ProgramKind::None;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    char magic[2] = {};
    ssize_t got = 0;
    do {
      got = ::read(fd, magic, sizeof magic);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got == 2 && magic[0] == 'M' && magic[1] == 'Z') return ProgramKind::Windows;
  }
  return ::access(path.c_str(), X_OK) == 0 ? ProgramKind::Native : ProgramKind::None;
}

std::string CurrentFolder() {
  char folder[PATH_MAX];
  return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return CurrentFolder() + "/" + path;
}

std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return folders;
  const std::string list = path;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry would mean the current folder, which is searched before PATH anyway.
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The program that the first token of a command line names: a path is taken as it stands
// (resolved case-insensitively), a bare name is looked for in the launcher's folder, the
// current folder and then PATH, case-insensitively in each. Empty when none can be run.
std::string FindProgram(const std::string& token, ProgramKind* kind) {
  if (token.empty()) return {};
  if (token.find_first_of("/\\") != std::string::npos) {
    const std::string path = Absolute(posix::ResolvePath(token));
    *kind = KindOf(path);
    return *kind == ProgramKind::None ? std::string() : path;
  }
  std::vector<std::string> folders;
  const std::string module = GetModuleFileName();
  const auto slash = module.rfind('/');
  if (slash != std::string::npos) folders.push_back(module.substr(0, slash == 0 ? 1 : slash));
  folders.push_back(CurrentFolder());
  for (std::string& folder : PathFolders()) folders.push_back(std::move(folder));
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::string name = posix::FindEntry(folder, token);
    if (name.empty()) continue;
    const std::string path = Absolute((folder.back() == '/' ? folder : folder + "/") + name);
    *kind = KindOf(path);
    if (*kind != ProgramKind::None) return path;
  }
  return {};
}

// wine from PATH, with its exact name.
std::string FindWine() {
  for (const std::string& folder : PathFolders()) {
    const std::string path = Absolute(folder + "/wine");
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

bool Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t allSignals;
  sigfillset(&allSignals);
  sigdelset(&allSignals, SIGKILL);
  sigdelset(&allSignals, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &allSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that some library opened without close-on-exec stay with the launcher.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  const int result = ::posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result == 0;
}

std::string BaseName(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ReadSmallFile(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > 65536) break;
  }
  ::close(fd);
  return content;
}

// True when /proc/<pid>/status shows a live (not zombie) process whose real user is uid.
bool IsLiveProcessOf(const std::string& procFolder, uid_t uid) {
  const std::string status = ReadSmallFile(procFolder + "/status");
  bool ownerMatches = false;
  std::size_t start = 0;
  while (start < status.size()) {
    std::size_t end = status.find('\n', start);
    if (end == std::string::npos) end = status.size();
    const std::string line = status.substr(start, end - start);
    if (line.rfind("State:", 0) == 0) {
      const auto state = line.find_first_not_of(" \t", 6);
      if (state == std::string::npos || line[state] == 'Z' || line[state] == 'X') return false;
    } else if (line.rfind("Uid:", 0) == 0) {
      char* parsedEnd = nullptr;
      const unsigned long realUid = std::strtoul(line.c_str() + 4, &parsedEnd, 10);
      ownerMatches = parsedEnd != line.c_str() + 4 && realUid == uid;
    }
    start = end + 1;
  }
  return ownerMatches;
}

}  // namespace

bool CreateProcess(std::string& commandLine, ProcessInformation* info) {
  if (info == nullptr) return false;
  *info = ProcessInformation{};
  const std::vector<std::string> arguments = posix::SplitCommandLine(commandLine);
  if (arguments.empty()) return false;
  ProgramKind kind = ProgramKind::None;
  const std::string program = FindProgram(arguments[0], &kind);
  if (program.empty()) return false;

  std::string executable = program;
  std::vector<std::string> argv = arguments;
  if (kind == ProgramKind::Windows) {
    executable = FindWine();
    if (executable.empty()) return false;
    argv.insert(argv.begin(), "wine");
    argv[1] = program;
  }
  pid_t pid = 0;
  if (!Spawn(executable, argv, &pid)) return false;

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
  const auto state = std::make_shared<ProcessState>(pid, pidfd);
  info->process = posix::AddObject(std::make_shared<ProcessObject>(ObjectKind::Process, state));
  info->thread = posix::AddObject(std::make_shared<ProcessObject>(ObjectKind::ProcessThread, state));
  info->processId = static_cast<std::uint32_t>(pid);
  info->threadId = static_cast<std::uint32_t>(pid);
  return true;
}

bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) {
  const auto object = posix::Find<ProcessObject>(process, ObjectKind::Process);
  if (object == nullptr || exitCode == nullptr) return false;
  return object->State().ExitCode(exitCode);
}

bool IsImageRunning(const std::string& imageName) {
  if (imageName.empty()) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  const uid_t uid = ::getuid();
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = "/proc/" + pid;
    if (!IsLiveProcessOf(folder, uid)) continue;

    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
      std::string exe(target, static_cast<std::size_t>(length));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
        exe.resize(exe.size() - deleted.size());
      }
      if (posix::EqualsNoCase(BaseName(exe), imageName)) found = true;
    }
    if (!found) {
      // argv[0]: a Windows program under wine shows its Windows path there.
      const std::string cmdline = ReadSmallFile(folder + "/cmdline");
      const std::string first = cmdline.substr(0, cmdline.find('\0'));
      if (!first.empty() && posix::EqualsNoCase(BaseName(first), imageName)) found = true;
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace dockgate::platform
