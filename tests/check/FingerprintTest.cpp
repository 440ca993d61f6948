// File fingerprints against md5sum's output for the same bytes.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/Fingerprint.h"

namespace dockgate {
namespace {

// Checks FingerprintFile, which writes a 32-character lowercase hex digest into its output,
// against md5sum run on the same bytes, against the digest of an empty file, and on paths it
// cannot open. Md5sumOf runs md5sum through a shell pipe and keeps the first 32 characters of its
// first output line. It returns an empty string when the pipe cannot be opened or nothing is read.
// The path is single-quoted for the shell.
std::string Md5sumOf(const std::string& path) {
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return read ? std::string(line, 32) : std::string();
}

TEST(FingerprintTest, MatchesMd5sumAroundTheBufferSize) {
  test::TempFolder folder;
  // Sizes just below, at and just above 32768, then 65536 and 100000, next to the empty and the
  // one-byte file.
  for (const std::size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 100000u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::string path = folder / ("file" + std::to_string(size));
    ASSERT_TRUE(test::WriteTextFile(path, bytes));
    // A non-empty starting value shows that success replaces the output rather than appending to
    // it.
    std::string fingerprint = "previous";
    ASSERT_TRUE(FingerprintFile(path, fingerprint)) << size;
    EXPECT_EQ(fingerprint, Md5sumOf(path)) << size;
    EXPECT_EQ(fingerprint.size(), 32u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(FingerprintTest, EmptyFileHasTheDigestOfNothing) {
  test::TempFolder folder;
  ASSERT_TRUE(test::WriteTextFile(folder / "empty", ""));
  std::string fingerprint;
  ASSERT_TRUE(FingerprintFile(folder / "empty", fingerprint));
  EXPECT_EQ(fingerprint, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FingerprintTest, UnopenablePathsFailAndKeepOutput) {
  test::TempFolder folder;
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  // A missing file, a folder, a name holding a backslash and an empty path must all fail and leave
  // the output as it was.
  for (const std::string& path : {folder / "missing.dll", folder / "sub", folder / "no\\x.dll",
                                  std::string()}) {
    std::string fingerprint = "previous";
    EXPECT_FALSE(FingerprintFile(path, fingerprint)) << path;
    EXPECT_EQ(fingerprint, "previous") << path;
  }
}

TEST(FingerprintTest, FindsGameFilesWithBackslashesInAnyCase) {
  test::TempFolder folder;
  ASSERT_EQ(mkdir((folder / "DATA").c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteTextFile(folder / "DATA/Ships.INI", "ships"));
  std::string fingerprint;
  // The path differs from the file on disk in letter case and uses a backslash, yet it must
  // resolve to DATA/Ships.INI.
  ASSERT_TRUE(FingerprintFile(folder.Path() + "/data\\ships.ini", fingerprint));
  EXPECT_EQ(fingerprint, test::Md5Hex("ships"));
}

}  // namespace
}  // namespace dockgate
