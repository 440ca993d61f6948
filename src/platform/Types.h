// Handles, error codes and exit codes shared by every part of the platform layer.
//
// The layer speaks the vocabulary of the Windows services it stands in for: a handle is an
// opaque number (0 = none, InvalidHandleValue = a failed open), errors are Windows error
// codes and a running process or thread reports StillActive as its exit code. The POSIX
// implementation keeps those results; a Win32 implementation maps them one to one.
//
// Note for the Win32 implementation: windows.h defines CreateFile, DeleteFile, MoveFile,
// CreateDirectory, GetFileAttributes, SetFileAttributes, GetModuleFileName, CreateMutex and
// CreateProcess as macros. Include it only in the implementation files, after these headers,
// and #undef those names there.
#pragma once

#include <cstdint>

namespace dockgate::platform {

using Handle = std::intptr_t;

inline constexpr Handle NullHandle = 0;
inline constexpr Handle InvalidHandleValue = -1;

inline constexpr std::uint32_t ErrorSuccess = 0;
inline constexpr std::uint32_t ErrorFileNotFound = 2;
inline constexpr std::uint32_t ErrorPathNotFound = 3;
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;
inline constexpr std::uint32_t ErrorAlreadyExists = 183;
inline constexpr std::uint32_t ErrorMoreData = 234;

// Exit code of a process or thread that has not ended yet.
inline constexpr std::uint32_t StillActive = 259;

// Closes any handle of the layer (file, registry key, mutex, process, thread).
// Closing a thread handle never stops the thread; closing a process handle never ends the
// process. Returns false for 0, InvalidHandleValue or a handle already closed.
bool CloseHandle(Handle handle);

}  // namespace dockgate::platform
