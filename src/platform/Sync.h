// Named mutexes: markers that tell whether a program of a given name runs.
// On POSIX a named mutex is a per-user lock file held with flock: the lock is released when
// its handle closes or its process dies.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dockgate::platform {

struct MutexResult {
  Handle handle = NullHandle;   // 0 when the mutex could not be created or opened
  std::uint32_t lastError = 0;  // the error right after the call, as GetLastError tells it
};

// As CreateMutexA with no security attributes and no initial owner. When nobody holds the
// name, the caller now holds it: lastError 0. When a live holder has it: a handle that does
// not hold it, lastError ErrorAlreadyExists (183). When it belongs to a context that cannot
// be opened (another user's): handle 0, lastError ErrorAccessDenied (5).
MutexResult CreateNamedMutex(const std::string& name);

}  // namespace dockgate::platform
