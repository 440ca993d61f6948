// Temporary folders and files for tests, removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace dockgate::testsupport {

// A folder made with mkdtemp under /tmp, removed with everything in it at the end of the scope.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/dockgate-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Read-only files and folders must not keep the tree alive.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path without a trailing separator.
  const std::string& Path() const { return path; }
  std::filesystem::path Dir() const { return path; }
  std::string operator/(const std::string& relative) const { return path + "/" + relative; }

  // Writes a file below the folder, creating its folders; returns its path.
  std::string Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = Dir() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file.string();
  }

 private:
  std::string path;
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A Wine registry file with the game's key; value is the text of "MPAccountNameSig" as it
// stands in the file (quotes and type prefix included), or empty for a key without it.
inline std::string UserRegWithSignature(const std::string& value) {
  std::string text =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
      "#arch=win32\n\n"
      "[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0] 1700000000\n"
      "#time=1d9f0e0a1b2c3d4\n";
  if (!value.empty()) text += "\"MPAccountNameSig\"=" + value + "\n";
  return text + "\n";
}

}  // namespace dockgate::testsupport
