// Windows-style paths on a case-sensitive file system.
#pragma once

#include <string>

namespace dockgate::platform::posix {

// The native path for a path of the layer: backslashes become '/', and every component that
// does not exist with its exact case but matches exactly one entry of its folder
// case-insensitively (ASCII case folding) is replaced by that entry's name. Components that
// match nothing keep the case given, so a path that is about to be created keeps it.
// A trailing separator is kept. An empty path stays empty.
std::string ResolvePath(const std::string& path);

// The name of an entry of folder that equals name, exactly or else as the only
// case-insensitive match; empty when there is none.
std::string FindEntry(const std::string& folder, const std::string& name);

// ASCII case-insensitive equality.
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace dockgate::platform::posix
