// The launcher's folders from its own path.
#include "shell/LauncherPaths.h"

#include <string_view>

#include "platform/CodePage.h"

namespace dockgate {
namespace {

std::size_t FindLastSeparator(std::string_view path) {
#ifdef _WIN32
  // A backslash may be the trail byte of a double-byte character in the ANSI code page.
  return platform::FindLastBackslash(path, platform::AnsiLeadBytes());
#else
  return path.rfind(ModulePathSeparator);
#endif
}

}  // namespace

std::string LauncherFolderOf(const std::string& modulePath) {
  const std::size_t cut = FindLastSeparator(modulePath);
  return cut == std::string_view::npos ? std::string() : modulePath.substr(0, cut + 1);
}

std::string GameFolderOf(const std::string& modulePath) {
  const std::size_t first = FindLastSeparator(modulePath);
  const std::string folder = modulePath.substr(0, first);  // the whole path when npos
  const std::size_t second = FindLastSeparator(folder);
  return second == std::string_view::npos ? std::string() : folder.substr(0, second + 1);
}

}  // namespace dockgate
