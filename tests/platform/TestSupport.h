// Helpers shared by the platform tests: temporary folders and small file utilities that use
// the OS directly, so that the layer is checked against something other than itself.
#pragma once

#include <string>

#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace dockgate::platform::test {

using dockgate::testsupport::TempFolder;

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
void MakeDirectory(const std::string& path);
void RemoveTree(const std::string& path);
void CopyExecutable(const std::string& from, const std::string& to);

// The path of dockgate-testgame, given by the build.
std::string TestGamePath();

// Polls until path exists; false when it has not appeared within seconds.
bool WaitForFile(const std::string& path, double seconds = 20);

// Starts program with argv directly (posix_spawn, the test's own environment); 0 on failure.
int StartProgram(const std::string& program, const std::vector<std::string>& argv);

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when there is no process.
char ProcessStateOf(int pid);

// Polls until the process has ended (is a zombie or gone); false on timeout.
bool WaitForProcessEnd(int pid, double seconds = 20);

// The arguments of a process from /proc/<pid>/cmdline.
std::vector<std::string> CommandLineOf(int pid);

using dockgate::testsupport::ScopedEnv;

// Changes the current folder for the life of the object.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace dockgate::platform::test
