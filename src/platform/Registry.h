// Read-only access to the current user's registry.
// On POSIX it is the registry that Wine keeps for the user: the text file user.reg in
// $WINEPREFIX (default ~/.wine). Key paths and value names are matched case-insensitively.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dockgate::platform {

enum class RegistryRoot { CurrentUser };

inline constexpr std::uint32_t RegNone = 0;
inline constexpr std::uint32_t RegSz = 1;
inline constexpr std::uint32_t RegExpandSz = 2;
inline constexpr std::uint32_t RegBinary = 3;
inline constexpr std::uint32_t RegDword = 4;
inline constexpr std::uint32_t RegMultiSz = 7;
inline constexpr std::uint32_t RegQword = 11;

// Opens a key for reading (KEY_READ). Returns ErrorSuccess and sets *key, or an error code
// (ErrorFileNotFound for a missing key or registry file) and leaves *key unchanged.
std::uint32_t RegOpenKey(RegistryRoot root, const std::string& subKey, Handle* key);

// As RegQueryValueExA. *size gives the buffer's size in bytes and receives the value's size
// (for string types the bytes of the ANSI text plus its NUL). type and data may be null.
// Returns ErrorSuccess; ErrorMoreData when the buffer is too small (then *size tells the size
// needed and data is not filled); ErrorFileNotFound for a missing value.
std::uint32_t RegQueryValue(Handle key, const std::string& valueName, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size);

void RegCloseKey(Handle key);

}  // namespace dockgate::platform
