// Scanning and fingerprinting the reference installation.
#include "ReferenceSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace dockgate::checkserver {
namespace {

// Lets a unique_ptr release an OpenSSL digest context with EVP_MD_CTX_free on every way out of
// scope, early returns included.
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Two lowercase hex digits per byte, high nibble first: the byte 0xa5 becomes "a5", so a 16-byte
// MD5 digest gives 32 characters.
std::string ToHex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

// Incremental MD5 over OpenSSL's EVP interface. `ok` latches the first failure of allocation, init
// or update, so later updates do nothing and Final returns false instead of a digest of partial
// input.
class Md5Stream {
 public:
  Md5Stream() : context(EVP_MD_CTX_new()) {
    ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
  }
  void Update(const void* data, std::size_t length) {
    ok = ok && EVP_DigestUpdate(context.get(), data, length) == 1;
  }
  bool Final(std::string& hex) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    hex = ToHex(digest, length);
    return true;
  }

 private:
  MdContext context;
  bool ok = false;
};

// A name that a check document can carry and a launcher can store: no control characters
// (XML cannot hold most of them) and no backslash, which the documents use as separator.
bool UsableName(const std::string& relative) {
  // A colon is refused as well, and the empty name is never usable.
  for (unsigned char c : relative) {
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
  }
  return !relative.empty();
}

// A manifest line as a relative path below the root, or empty when it leaves the root.
std::string CleanManifestPath(std::string line) {
  // Example: "a\.\b//c" becomes "a/./b//c", whose parts are a, ., b, an empty part and c, and the
  // result is "a/b/c". A leading slash, a colon anywhere or any ".." part gives an empty result
  // instead.
  std::replace(line.begin(), line.end(), '\\', '/');
  if (line.empty() || line.front() == '/' || line.find(':') != std::string::npos) return {};
  std::string clean;
  std::size_t start = 0;
  // "<=" lets the part after the last slash be read; a trailing slash yields one empty part, which
  // is skipped, and start then moves past the end.
  while (start <= line.size()) {
    auto end = line.find('/', start);
    if (end == std::string::npos) end = line.size();
    std::string part = line.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean.push_back('/');
      clean += part;
    }
    start = end + 1;
  }
  return clean;
}

// Strips spaces, tabs, CR and LF at both ends; text that is all blanks gives an empty string.
std::string Trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Opens `relative` below the folder `rootFd` one component at a time, refusing symbolic
// links at every step. Returns the descriptor of a regular file, or -1.
int OpenBelow(int rootFd, const std::string& relative) {
  // Works on a duplicate, so closing each level's descriptor never closes the caller's root
  // descriptor.
  int dirFd = dup(rootFd);
  if (dirFd < 0) return -1;
  std::size_t start = 0;
  while (true) {
    auto slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos
                                                                         : slash - start);
    if (part.empty() || part == "." || part == "..") {
      close(dirFd);
      return -1;
    }
    if (slash == std::string::npos) {
      // O_NOFOLLOW makes openat fail when the last component is a symbolic link; the fstat check
      // then turns away directories, FIFOs and devices.
      int fd = openat(dirFd, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      close(dirFd);
      if (fd < 0) return -1;
      struct stat info {};
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
      }
      // O_NONBLOCK only kept a FIFO from blocking the open; reads of a regular file
      // ignore it, but clear it anyway.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // Each intermediate folder must be a real directory, not a link. The previous level is closed
    // at once, so only one directory descriptor is held per step.
    int next = openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dirFd);
    if (next < 0) return -1;
    dirFd = next;
    start = slash + 1;
  }
}

// Reads to end of file and retries reads interrupted by a signal. With `md5` set, the bytes go
// only to the digest and `contents` stays empty, so large files need no memory for their contents;
// with null they are appended to `contents`.
bool ReadAll(int fd, std::string& contents, Md5Stream* md5) {
  contents.clear();
  char buffer[1 << 16];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (md5) {
      md5->Update(buffer, static_cast<std::size_t>(got));
    } else {
      contents.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

}  // namespace

// A failed digest leaves `hex` empty, so the caller gets an empty string rather than an error.
std::string Md5Hex(std::string_view data) {
  Md5Stream md5;
  md5.Update(data.data(), data.size());
  std::string hex;
  md5.Final(hex);
  return hex;
}

bool FingerprintFile(const fs::path& path, std::string& hex) {
  // Opens the path as given, unlike OpenBelow, so a symbolic link at the path is followed.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Md5Stream md5;
  std::string unused;
  bool ok = ReadAll(fd, unused, &md5);
  close(fd);
  return ok && md5.Final(hex);
}

bool ReferenceSet::Load(const std::string& rootText, const std::string& manifest,
                        ReferenceSet& out, std::string& error,
                        std::vector<std::string>& warnings) {
  std::error_code ec;
  fs::path root = fs::canonical(rootText, ec);
  if (ec || !fs::is_directory(root, ec)) {
    error = "reference folder " + rootText + " is not a readable folder";
    return false;
  }

  std::vector<std::string> relatives;
  if (manifest.empty()) {
    // directory_options::none means symbolic links to folders are listed but never entered.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
      error = "cannot list " + root.string() + ": " + ec.message();
      return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) {
        error = "cannot list " + root.string() + ": " + ec.message();
        return false;
      }
      // Only regular files themselves count; a symbolic link could lead anywhere.
      if (!it->is_symlink(ec) && it->is_regular_file(ec)) {
        std::string relative = it->path().lexically_relative(root).generic_string();
        if (UsableName(relative)) {
          relatives.push_back(relative);
        } else {
          warnings.push_back("left out a file whose name a check document cannot carry: " +
                             relative);
        }
      }
    }
    // An error from the last increment can also end the walk, so ec is checked once more after the
    // loop.
    if (ec) {
      error = "cannot list " + root.string() + ": " + ec.message();
      return false;
    }
  } else {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) {
      error = "cannot read manifest " + manifest;
      return false;
    }
    std::string line;
    int number = 0;
    // Blank and comment lines are counted too, so the number in an error message matches the line
    // in the file.
    while (std::getline(in, line)) {
      ++number;
      line = Trim(line);
      if (line.empty() || line.front() == '#') continue;
      std::string relative = CleanManifestPath(line);
      if (relative.empty() || !UsableName(relative)) {
        error = manifest + ":" + std::to_string(number) + ": not a path inside the reference: " +
                line;
        return false;
      }
      relatives.push_back(relative);
    }
  }

  // Sorting and then unique drops paths that a manifest names twice, so each file is fingerprinted
  // once.
  std::sort(relatives.begin(), relatives.end());
  relatives.erase(std::unique(relatives.begin(), relatives.end()), relatives.end());

  // One descriptor of the canonical root serves every OpenBelow call in the loop; it is closed on
  // each way out.
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    error = "cannot open " + root.string();
    return false;
  }
  ReferenceSet set;
  set.root = root;
  for (const auto& relative : relatives) {
    int fd = OpenBelow(rootFd, relative);
    Md5Stream md5;
    std::string unused;
    std::string hex;
    // Short-circuit order: the read runs only on a valid descriptor, and Final only after a
    // complete read.
    bool ok = fd >= 0 && ReadAll(fd, unused, &md5) && md5.Final(hex);
    if (fd >= 0) close(fd);
    if (!ok) {
      close(rootFd);
      error = "cannot fingerprint " + relative +
              " (missing, unreadable, not a regular file or reached through a symbolic link)";
      return false;
    }
    ReferenceFile file;
    file.relativePath = relative;
    file.wirePath = relative;
    std::replace(file.wirePath.begin(), file.wirePath.end(), '/', '\\');
    file.fingerprint = hex;
    set.files.push_back(std::move(file));
  }
  close(rootFd);

  // Sorted again because '/' and '\' compare differently against other bytes: "a/b" sorts before
  // "a0", but "a0" sorts before "a\b".
  std::sort(set.files.begin(), set.files.end(),
            [](const ReferenceFile& a, const ReferenceFile& b) { return a.wirePath < b.wirePath; });
  // byPath is built after the final sort, so its indices point at the entries in the order that
  // Files() returns.
  for (std::size_t i = 0; i < set.files.size(); ++i) set.byPath[set.files[i].relativePath] = i;
  out = std::move(set);
  return true;
}

const ReferenceFile* ReferenceSet::Find(std::string_view relativePath) const {
  auto it = byPath.find(std::string(relativePath));
  return it == byPath.end() ? nullptr : &files[it->second];
}

bool ReferenceSet::ReadFile(const ReferenceFile& file, std::string& contents) const {
  // The root is reopened by its stored path on every call and each component is checked again, so
  // a file swapped for a link after Load is still refused.
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return false;
  int fd = OpenBelow(rootFd, file.relativePath);
  close(rootFd);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, contents, nullptr);
  close(fd);
  return ok;
}

}  // namespace dockgate::checkserver
