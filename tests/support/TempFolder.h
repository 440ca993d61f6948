// Temporary folders and files for tests, removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dockgate::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dockgate-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file below the folder, creating its folders.
  std::string Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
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

}  // namespace dockgate::testing
