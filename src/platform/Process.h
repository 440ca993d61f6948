// Starting processes and reading their exit codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dockgate::platform {

// The fields of PROCESS_INFORMATION, in its order.
struct ProcessInformation {
  Handle process = NullHandle;
  Handle thread = NullHandle;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
};

// As CreateProcessA with no application name, no inheritance, the caller's environment and
// current folder. The command line is split by the Windows rules (quotes and backslashes);
// its first token names the program, looked up in the launcher's own folder, then the current
// folder, then PATH (case-insensitively in the folders). No shell is involved. On POSIX a
// Windows program (a file that starts with "MZ") is started through wine from PATH.
// On failure returns false and leaves *info all zero.
bool CreateProcess(std::string& commandLine, ProcessInformation* info);

// Exit code of a process; StillActive while it runs. False when the handle is not a process.
// Works after the process has ended, as often as asked.
// On POSIX the caller is the process's parent: an ended process stays a zombie until this is
// asked, which reaps it and keeps its code (the exit status, or 128 + the signal that ended
// it; statuses have 8 bits there, so a program's own 259 arrives as 3).
bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode);

// True when a live process of the current user runs a program whose file name equals
// imageName, compared case-insensitively (for example "freelancer.exe"). A game run under
// Wine keeps its named mutexes where native programs can't see them; this finds it anyway.
bool IsImageRunning(const std::string& imageName);

}  // namespace dockgate::platform
