// Files, folders and the running module's path.
//
// Paths are 8-bit texts in the ANSI code page. A backslash separates folders, as on Windows;
// on POSIX a '/' does too. Where a component does not exist with its exact case but exactly
// one entry of its folder matches it case-insensitively, that entry is used, so that game
// files named in any case are found. Folders and files that are created keep the case given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace dockgate::platform {

enum class FileAccess : std::uint32_t {
  Read = 0x80000000u,   // GENERIC_READ
  Write = 0x40000000u,  // GENERIC_WRITE
};

// Share modes, OR-ed together. POSIX has no share modes: they are accepted and not enforced,
// so a file that another process holds open for writing is still opened and read.
inline constexpr std::uint32_t FileShareNone = 0;
inline constexpr std::uint32_t FileShareRead = 1;
inline constexpr std::uint32_t FileShareWrite = 2;

enum class FileDisposition : std::uint32_t {
  CreateAlways = 2,  // create a missing file, empty an existing one
  OpenExisting = 3,  // fail when the file does not exist
};

inline constexpr std::uint32_t FileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t FileAttributeDirectory = 0x10;
inline constexpr std::uint32_t FileAttributeNormal = 0x80;
inline constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFFu;

// Opens a file; returns InvalidHandleValue on failure. A folder is never opened as a file.
Handle CreateFile(const std::string& path, FileAccess access, std::uint32_t share,
                  FileDisposition disposition);

// Reads up to size bytes. True with *bytesRead = 0 at the end of the file; false on an error.
bool ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t* bytesRead);

// Writes size bytes at the file position; *bytesWritten tells how many were written.
bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* bytesWritten);

// Moves the file position to the end of the file (distance 0 from the end).
bool SetFilePointerToEnd(Handle file);

// FileAttribute* flags of a file or folder; InvalidFileAttributes when it does not exist.
// Read-only on POSIX means the owner has no write permission. As on Windows, a read-only
// file is not opened for writing, deleted or replaced by MoveFile, even for root.
std::uint32_t GetFileAttributes(const std::string& path);

// FileAttributeNormal lifts a read-only mark; FileAttributeReadOnly sets it.
bool SetFileAttributes(const std::string& path, std::uint32_t attributes);

bool DeleteFile(const std::string& path);

// Renames a file. Without replaceExisting it fails when the target exists (as MoveFileA);
// with it, an existing target is replaced in one atomic step.
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting = false);

// Creates one folder; fails when it exists or its parent does not.
bool CreateDirectory(const std::string& path);

// Full path of the running program's executable, empty when it cannot be read.
std::string GetModuleFileName();

}  // namespace dockgate::platform
