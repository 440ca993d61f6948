// Files and folders on POSIX.
//
// Windows' read-only attribute is the owner's write permission here. Operations that Windows
// refuses on a read-only file (opening it for writing, deleting it, replacing it by a move)
// are refused here as well, also for root, whom the permission bits alone would not stop.
//
// POSIX has no share modes: the share flags are accepted and not enforced, so a file that
// another process has open for writing can still be opened and read here.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/Files.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/Paths.h"

namespace dockgate::platform {
namespace {

using posix::ObjectKind;
using posix::ResolvePath;

class FileObject : public posix::Object {
 public:
  explicit FileObject(int fd) : Object(ObjectKind::File), fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  int Fd() const { return fd_; }

 private:
  const int fd_;
};

bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

// The final component of a resolved path, as it is spelt in the path.
std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {};
  return trimmed.substr(0, slash + 1);
}

}  // namespace

Handle CreateFile(const std::string& path, FileAccess access, std::uint32_t /*share*/,
                  FileDisposition disposition) {
  if (path.empty()) return InvalidHandleValue;
  const std::string native = ResolvePath(path);
  const auto accessBits = static_cast<std::uint32_t>(access);
  const bool reading = (accessBits & static_cast<std::uint32_t>(FileAccess::Read)) != 0;
  const bool writing = (accessBits & static_cast<std::uint32_t>(FileAccess::Write)) != 0;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (reading && writing) {
    flags |= O_RDWR;
  } else if (writing) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (disposition == FileDisposition::CreateAlways) flags |= O_CREAT;

  struct stat before{};
  if (::stat(native.c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode)) return InvalidHandleValue;
    if (writing && IsReadOnly(before)) return InvalidHandleValue;
  }
  // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open; the type is
  // checked again on the descriptor, which is what counts.
  const int fd = ::open(native.c_str(), flags, 0666);
  if (fd < 0) return InvalidHandleValue;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return InvalidHandleValue;
  }
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags >= 0) ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return InvalidHandleValue;
  }
  return posix::AddObject(std::make_shared<FileObject>(fd));
}

bool ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  const auto object = posix::Find<FileObject>(file, ObjectKind::File);
  if (object == nullptr || (buffer == nullptr && size != 0)) return false;
  std::uint32_t total = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total < size) {
    const ssize_t got = ::read(object->Fd(), bytes + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (bytesRead != nullptr) *bytesRead = total;
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::uint32_t>(got);
  }
  if (bytesRead != nullptr) *bytesRead = total;
  return true;
}

bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  const auto object = posix::Find<FileObject>(file, ObjectKind::File);
  if (object == nullptr || (data == nullptr && size != 0)) return false;
  std::uint32_t total = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (total < size) {
    const ssize_t put = ::write(object->Fd(), bytes + total, size - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (bytesWritten != nullptr) *bytesWritten = total;
      return false;
    }
    total += static_cast<std::uint32_t>(put);
  }
  if (bytesWritten != nullptr) *bytesWritten = total;
  return true;
}

bool SetFilePointerToEnd(Handle file) {
  const auto object = posix::Find<FileObject>(file, ObjectKind::File);
  return object != nullptr && ::lseek(object->Fd(), 0, SEEK_END) >= 0;
}

std::uint32_t GetFileAttributes(const std::string& path) {
  if (path.empty()) return InvalidFileAttributes;
  struct stat info{};
  if (::stat(ResolvePath(path).c_str(), &info) != 0) return InvalidFileAttributes;
  std::uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FileAttributeDirectory;
  if (IsReadOnly(info)) attributes |= FileAttributeReadOnly;
  return attributes == 0 ? FileAttributeNormal : attributes;
}

bool SetFileAttributes(const std::string& path, std::uint32_t attributes) {
  if (path.empty()) return false;
  const std::string native = ResolvePath(path);
  struct stat info{};
  if (::stat(native.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  if ((attributes & FileAttributeReadOnly) != 0) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  return mode == (info.st_mode & 07777) || ::chmod(native.c_str(), mode) == 0;
}

bool DeleteFile(const std::string& path) {
  if (path.empty()) return false;
  const std::string native = ResolvePath(path);
  struct stat info{};
  if (::lstat(native.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  if (!S_ISLNK(info.st_mode) && IsReadOnly(info)) return false;
  return ::unlink(native.c_str()) == 0;
}

bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (from.empty() || to.empty()) return false;
  const std::string source = ResolvePath(from);
  std::string target = ResolvePath(to);
  struct stat sourceInfo{};
  if (::lstat(source.c_str(), &sourceInfo) != 0) return false;
  struct stat targetInfo{};
  if (::lstat(target.c_str(), &targetInfo) == 0) {
    if (sourceInfo.st_dev == targetInfo.st_dev && sourceInfo.st_ino == targetInfo.st_ino) {
      // The target names the source itself in another case: a rename of the name's case.
      target = ParentOf(target) + LastComponent(to);
      if (target == source) return true;
      return ::rename(source.c_str(), target.c_str()) == 0;
    }
    if (!replaceExisting || S_ISDIR(targetInfo.st_mode)) return false;
    if (!S_ISLNK(targetInfo.st_mode) && IsReadOnly(targetInfo)) return false;
    // rename(2) replaces the target in one atomic step: readers see the old or the new file.
    return ::rename(source.c_str(), target.c_str()) == 0;
  }
  if (replaceExisting) return ::rename(source.c_str(), target.c_str()) == 0;
  // Refuses a target that appeared since the check above instead of replacing it.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check and rename.
  if (::lstat(target.c_str(), &targetInfo) == 0) return false;
  return ::rename(source.c_str(), target.c_str()) == 0;
}

bool CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  return ::mkdir(ResolvePath(path).c_str(), 0777) == 0;
}

std::string GetModuleFileName() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

}  // namespace dockgate::platform
