// Test entry: libcurl's global state is set up once, before any test starts a thread, and the
// named mutexes of this run live in a private folder, out of reach of other programs' tests.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char lockFolder[] = "/tmp/dockgate-check-locks-XXXXXX";  // mkdtemp makes it 0700
  const bool haveLockFolder = mkdtemp(lockFolder) != nullptr;
  if (haveLockFolder) setenv("XDG_RUNTIME_DIR", lockFolder, 1);
  curl_global_init(CURL_GLOBAL_ALL);
  const int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  if (haveLockFolder) {
    std::error_code ignored;
    std::filesystem::remove_all(lockFolder, ignored);
  }
  return result;
}
