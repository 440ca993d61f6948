// Named mutexes on POSIX: one lock file per name, held with flock.
//
// A named mutex exists while some handle holds its lock: flock locks belong to the open file
// description, so every CreateNamedMutex opens the file afresh and a second handle, also in
// the same process, finds the lock taken (ErrorAlreadyExists) and holds nothing. The kernel
// releases the lock when the holding handle closes or its process dies; no stale state is
// left behind, only the empty lock file, which is reused. Unlike Windows, a name whose
// holder has closed no longer exists even while non-holding handles to it are open.
// The descriptors are close-on-exec: a started program never inherits a lock (a child that
// is forked without exec shares it until it exits).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/Sync.h"
#include "platform/posix/HandleTable.h"
#include "platform/posix/LockFolder.h"

namespace dockgate::platform {
namespace posix {
namespace {

constexpr std::uint32_t ErrorInvalidFunction = 1;

class MutexObject : public Object {
 public:
  explicit MutexObject(int fd) : Object(ObjectKind::Mutex), fd_(fd) {}
  ~MutexObject() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  const int fd_;  // holds the lock; -1 for a handle that does not hold it
};

bool IsUsableFolder(const std::string& path, bool requirePrivate) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if (requirePrivate && (info.st_mode & 07777) != 0700) return false;
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool IsSafeNameByte(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '_' || (c == '.' && !first);
}

}  // namespace

std::string PrivateLockFolder(const std::string& parent) {
  const std::string folder = parent + "/dockgate-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsUsableFolder(folder, true) ? folder : std::string();
}

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsUsableFolder(runtime, false)) return runtime;
  return PrivateLockFolder("/tmp");
}

std::string NamedMutexPath(const std::string& name) {
  const std::string folder = LockFolder();
  if (folder.empty()) return {};
  // Mutex names are case-sensitive, as on Windows; every other byte is written as %XX.
  std::string escaped;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsSafeNameByte(c, i == 0)) {
      escaped += static_cast<char>(c);
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      escaped += code;
    }
  }
  if (escaped.size() > 180) {
    // Too long for one file name: a prefix and a hash of the whole name.
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const char c : name) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
    escaped = escaped.substr(0, 160) + suffix;
  }
  return folder + "/dockgate-mutex-" + escaped;
}

}  // namespace posix

MutexResult CreateNamedMutex(const std::string& name) {
  const std::string path = posix::NamedMutexPath(name);
  // A lock folder that is not ours (a squatted /tmp/dockgate-<uid>) is refused like a name
  // we may not open.
  if (path.empty()) return {NullHandle, ErrorAccessDenied};
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM:
      case EISDIR:  // something that is not a lock file holds the name
      case ELOOP:   // a symbolic link in its place
        return {NullHandle, ErrorAccessDenied};
      default:
        return {NullHandle, ErrorPathNotFound};
    }
  }
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    return {posix::AddObject(std::make_shared<posix::MutexObject>(fd)), ErrorSuccess};
  }
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) {
    return {posix::AddObject(std::make_shared<posix::MutexObject>(-1)), ErrorAlreadyExists};
  }
  return {NullHandle, posix::ErrorInvalidFunction};
}

}  // namespace dockgate::platform
