// Where the named mutexes of the current user live on POSIX.
#pragma once

#include <string>

namespace dockgate::platform::posix {

// The private folder parent/dockgate-<uid>: created with mode 0700 when missing, and used
// only when it is a real folder (not a symbolic link) owned by the current user with mode
// 0700. Empty when it is refused.
std::string PrivateLockFolder(const std::string& parent);

// The folder for lock files: $XDG_RUNTIME_DIR when it is set to a usable folder of the
// current user, else PrivateLockFolder("/tmp"). Empty when neither can be used.
std::string LockFolder();

// The lock file that stands for the named mutex name, in LockFolder(); empty when there is
// no usable folder. The name is escaped into one safe file name.
std::string NamedMutexPath(const std::string& name);

}  // namespace dockgate::platform::posix
