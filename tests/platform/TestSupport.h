// Helpers shared by the platform tests: temporary folders and small file utilities that use
// the OS directly, so that the layer is checked against something other than itself.
#pragma once

#include <string>

namespace dockgate::platform::test {

// A folder made with mkdtemp under /tmp, removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
void MakeDirectory(const std::string& path);
void RemoveTree(const std::string& path);

}  // namespace dockgate::platform::test
