// The clean installation that reports are judged against: its files and their fingerprints.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dockgate::checkserver {

struct ReferenceFile {
  std::string relativePath;  // '/' between folders, as on disk below the reference folder
  std::string wirePath;      // the same with backslashes, as the check documents name it
  std::string fingerprint;   // MD5 of the contents, 32 lowercase hex digits
};

class ReferenceSet {
 public:
  // Fingerprints every regular file below `root` (symbolic links are never followed), or
  // only the files that `manifest` names when it is not empty. Files whose names cannot
  // travel in a check document are left out with a line in `warnings`. Returns false with
  // `error` set when the folder, the manifest or a listed file cannot be read.
  static bool Load(const std::string& root, const std::string& manifest, ReferenceSet& out,
                   std::string& error, std::vector<std::string>& warnings);

  // Sorted by wirePath, bytewise.
  const std::vector<ReferenceFile>& Files() const { return files; }
  // The file with exactly this relative path ('/' separators), or nullptr.
  const ReferenceFile* Find(std::string_view relativePath) const;
  // The canonical reference folder.
  const std::filesystem::path& Root() const { return root; }

  // Reads one file of the set without following any symbolic link on the way, so nothing
  // outside the reference folder can be reached. False when it is gone or not regular.
  bool ReadFile(const ReferenceFile& file, std::string& contents) const;

 private:
  std::filesystem::path root;
  std::vector<ReferenceFile> files;
  std::unordered_map<std::string, std::size_t> byPath;
};

// MD5 of bytes as 32 lowercase hex digits.
std::string Md5Hex(std::string_view data);
// MD5 of a file's contents; false when it cannot be read.
bool FingerprintFile(const std::filesystem::path& path, std::string& hex);

}  // namespace dockgate::checkserver
