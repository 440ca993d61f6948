// The check server settings: the ini file reader and the process-wide copy.
#include "check/Settings.h"

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/Files.h"

namespace dockgate {
namespace {

// Guards currentSettings: each read and write holds it, so a copy is never taken while an
// assignment is half done.
std::mutex settingsLock;
TransportSettings currentSettings;

// Returns a view into text, valid only while text's storage lives; "  a b\t" gives "a b", and an
// all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Appends to content rather than replacing it; false only when the file cannot be opened, and a
// read that fails part-way keeps what came before.
bool ReadWholeFile(const std::string& path, std::string& content) {
  const platform::Handle file = platform::CreateFile(path, platform::FileAccess::Read,
                                                     platform::FileShareRead,
                                                     platform::FileDisposition::OpenExisting);
  if (file == platform::InvalidHandleValue) return false;
  char buffer[4096];
  std::uint32_t bytesRead = 0;
  while (platform::ReadFile(file, buffer, sizeof buffer, &bytesRead) && bytesRead > 0) {
    content.append(buffer, bytesRead);
  }
  platform::CloseHandle(file);
  return true;
}

}  // namespace

TransportSettings LoadSettings(const std::string& iniPath) {
  TransportSettings settings;
  std::string content;
  if (!ReadWholeFile(iniPath, content)) return settings;

  // Views into content, which lives until the function returns; each value is copied into a
  // std::string when assigned.
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' is still read, and rest then becomes empty and ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    // Comment marks count only after leading blanks are trimmed.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c", which keeps Base64
    // padding intact.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (name == "checkServerUrl") {
      // A name given twice keeps its last value; unknown names are ignored.
      settings.checkServerUrl = value;
    } else if (name == "checkServerCredentials") {
      settings.checkServerCredentials = value;
    }
  }
  return settings;
}

void SetTransportSettings(const TransportSettings& settings) {
  std::lock_guard<std::mutex> guard(settingsLock);
  currentSettings = settings;
}

TransportSettings CurrentTransportSettings() {
  std::lock_guard<std::mutex> guard(settingsLock);
  // The copy is made under the lock, so the caller can use it after the lock is released.
  return currentSettings;
}

}  // namespace dockgate
