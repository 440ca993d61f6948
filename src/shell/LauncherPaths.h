// The folders that the launcher derives from its own executable's path.
#pragma once

#include <string>

namespace dockgate {

// The folder separator of the launcher's own path: '\' on Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr char ModulePathSeparator = '\\';
#else
inline constexpr char ModulePathSeparator = '/';
#endif

// The folder that holds the executable, with its trailing separator; empty when the path has
// no separator.
std::string LauncherFolderOf(const std::string& modulePath);

// The parent of the executable's folder, with its trailing separator (the game's installation
// folder when the launcher sits in the game's EXE folder). Two cuts: drop the file name, then
// keep up to and including the last separator of what is left; empty when there is none.
std::string GameFolderOf(const std::string& modulePath);

}  // namespace dockgate
