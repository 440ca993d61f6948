// Reading one key out of the text of a Wine registry file (user.reg).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dockgate::platform::posix {

struct RegistryValue {
  std::uint32_t type = 0;
  std::string data;  // the bytes an ANSI query returns
};

// The values of the key keyPath (backslash-separated, matched case-insensitively), by
// case-folded value name; nothing when the text has no such key. Never fails otherwise:
// lines that cannot be read are left out.
std::optional<std::map<std::string, RegistryValue>> ReadRegistryKey(std::string_view content,
                                                                    const std::string& keyPath);

}  // namespace dockgate::platform::posix
