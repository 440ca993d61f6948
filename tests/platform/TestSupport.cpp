/*
 * Small POSIX helpers for the platform tests: writing, reading, probing, creating and deleting
 * files and folders, starting a child process, and watching it through /proc. WaitForFile and
 * WaitForProcessEnd both go through PollUntil, which checks a plain function every 10 ms until it
 * holds or a deadline passes. ScopedCurrentFolder remembers the working folder when constructed
 * and returns to it when destroyed.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dockgate::platform::test {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Write failures throw, so a test never goes on with a registry or script file that is missing.
  if (!out) throw std::runtime_error("cannot write " + path);
  out << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no characters, so the result is then empty.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PathExists(const std::string& path) {
  struct stat info{};
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
}

void RemoveTree(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* dir = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Skipping "." and ".." keeps the walk from looping back onto itself or its parent; links
        // are unlinked rather than followed, since lstat reports them as non-folders.
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void CopyExecutable(const std::string& from, const std::string& to) {
  WriteText(to, ReadText(from));
  if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + to);
}

std::string TestGamePath() {
#ifdef DOCKGATE_TESTGAME_PATH
  return DOCKGATE_TESTGAME_PATH;
#else
  return {};
#endif
}

namespace {

void Pause() {
  // 10 milliseconds between checks.
  const timespec pause{0, 10 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// A plain function pointer is used, so callers pass lambdas without captures and hand over any
// state through path and pid.
bool PollUntil(double seconds, bool (*done)(const std::string&, int), const std::string& path,
               int pid) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!done(path, pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pause();
  }
  return true;
}

}  // namespace

bool WaitForFile(const std::string& path, double seconds) {
  return PollUntil(seconds, [](const std::string& p, int) { return PathExists(p); }, path, 0);
}

int StartProgram(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  // posix_spawn takes non-const pointers; they point into argv, which outlives the call.
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = 0;
  // The child inherits this process's environment, so WINEPREFIX or HOME set by a test reach it.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, pointers.data(), environ) != 0) return 0;
  return pid;
}

char ProcessStateOf(int pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or ')', so the last ')' is searched; in
  // "42 (a b) S 1" the state 'S' is two characters after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool WaitForProcessEnd(int pid, double seconds) {
  return PollUntil(
      seconds,
      [](const std::string&, int p) {
        const char state = ProcessStateOf(p);
        // 0 means the /proc entry is gone, so a reaped process also counts as ended.
        return state == 0 || state == 'Z' || state == 'X';
      },
      {}, pid);
}

std::vector<std::string> CommandLineOf(int pid) {
  const std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    // cmdline separates arguments with NUL and ends with one: "a\0b\0" gives {"a", "b"}, and a
    // final piece without a NUL is still kept.
    arguments.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder) {
  char previous[PATH_MAX];
  if (::getcwd(previous, sizeof previous) == nullptr) throw std::runtime_error("getcwd failed");
  previous_ = previous;
  if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed: " + folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  // A destructor cannot throw, and staying in the wrong folder would silently change every later
  // test, so the process is stopped.
  if (::chdir(previous_.c_str()) != 0) std::abort();
}

}  // namespace dockgate::platform::test
