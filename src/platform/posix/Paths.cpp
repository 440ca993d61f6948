// Case-insensitive resolution of Windows-style paths.
#include "platform/posix/Paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>

namespace dockgate::platform::posix {
namespace {

// Only ASCII letters fold, so the bytes of UTF-8 names must match exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string FindEntry(const std::string& folder, const std::string& name) {
  // An empty folder stands for the current folder, as happens for the first component of a
  // relative path.
  const std::string dir = folder.empty() ? "." : folder;
  const std::string exact = (dir.back() == '/' ? dir : dir + '/') + name;
  // The exact spelling wins even when other entries differ from it only in case.
  if (Exists(exact)) return name;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return {};
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string entryName = entry->d_name;
    if (EqualsNoCase(entryName, name)) {
      match = entryName;
      ++matches;
    }
  }
  ::closedir(stream);
  // Two or more case-insensitive matches are ambiguous and give an empty result, as does an
  // unreadable folder.
  return matches == 1 ? match : std::string();
}

std::string ResolvePath(const std::string& path) {
  std::string result;
  std::size_t start = 0;
  // A leading backslash makes the path absolute just like a slash.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    result.push_back('/');
    start = 1;
  }
  bool missing = false;  // once a component is missing, nothing below it can exist
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    // Empty components from repeated separators are skipped, so a\\\\b becomes a/b.
    if (!component.empty()) {
      std::string name = component;
      if (!missing && component != "." && component != "..") {
        const std::string found = FindEntry(result, component);
        // For example Data\Log.txt with entries data and log.txt gives data/log.txt; with no data
        // entry it stays Data/Log.txt.
        if (found.empty()) {
          missing = true;
        } else {
          name = found;
        }
      }
      if (!result.empty() && result.back() != '/') result += '/';
      result += name;
    }
    if (end == path.size()) break;
    if (end + 1 == path.size() && !result.empty() && result.back() != '/') result += '/';
    start = end + 1;
  }
  return result;
}

}  // namespace dockgate::platform::posix
