// Files, folders, path case resolution and the module path against real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/posix/Paths.h"

namespace dockgate::platform {
namespace {

using test::TempFolder;

// Each test gets a new temporary tree: Games/Freelancer/EXE holding an executable-named file, plus
// the files dup and DUP, whose names differ only in case.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeDirectory(root / "Games");
    test::MakeDirectory(root / "Games/Freelancer");
    test::MakeDirectory(root / "Games/Freelancer/EXE");
    test::WriteText(root / "Games/Freelancer/EXE/Freelancer.exe", "MZ game");
    // dup and DUP can coexist on a case-sensitive file system, which lets the tests check how an
    // ambiguous case-insensitive lookup is handled.
    test::WriteText(root / "dup", "lower");
    test::WriteText(root / "DUP", "upper");
  }

  // Writes text through the layer; false when the file could not be opened or written.
  static bool WriteThrough(const std::string& path, const std::string& text) {
    // CreateAlways truncates any existing file, so the result holds text alone.
    const Handle file = CreateFile(path, FileAccess::Write, FileShareRead | FileShareWrite,
                                   FileDisposition::CreateAlways);
    if (file == InvalidHandleValue) return false;
    std::uint32_t written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<std::uint32_t>(text.size()), &written);
    CloseHandle(file);
    // A short write counts as failure as well as a failed call.
    return ok && written == text.size();
  }

  TempFolder root;
};

TEST_F(FilesTest, ResolvesComponentsCaseInsensitively) {
  struct Case {
    std::string given;
    std::string expected;
  };
  // Backslashes and slashes both separate components. Each existing component is replaced by its
  // spelling on disk, doubled separators collapse, and a trailing separator stays. "." and ".."
  // are kept as written, and lookup goes on past them.
  const std::vector<Case> cases = {
      {"Games\\Freelancer\\EXE\\Freelancer.exe", "Games/Freelancer/EXE/Freelancer.exe"},
      {"games\\FREELANCER\\exe\\freelancer.EXE", "Games/Freelancer/EXE/Freelancer.exe"},
      {"GAMES/freelancer\\Exe/FreeLancer.exe", "Games/Freelancer/EXE/Freelancer.exe"},
      {"games\\freelancer\\exe\\", "Games/Freelancer/EXE/"},
      {"games\\\\freelancer", "Games/Freelancer"},
      // Missing names keep the case given, below a resolved prefix.
      {"games\\NewDir\\File.TXT", "Games/NewDir/File.TXT"},
      {"games\\freelancer\\Data\\x.ini", "Games/Freelancer/Data/x.ini"},
      // Exact matches win; two case-insensitive matches are ambiguous and resolve to nothing.
      {"dup", "dup"},
      {"DUP", "DUP"},
      {"Dup", "Dup"},
      {"games\\.\\freelancer\\..\\freelancer", "Games/./Freelancer/../Freelancer"},
  };
  for (const Case& c : cases) {
    // The POSIX root is joined to the relative part with a backslash, so the resolver has to treat
    // mixed separators.
    EXPECT_EQ(posix::ResolvePath(root.Path() + "\\" + c.given), root / c.expected) << c.given;
  }
  // An empty path stays empty, and a lone backslash becomes the root "/".
  EXPECT_EQ(posix::ResolvePath(""), "");
  EXPECT_EQ(posix::ResolvePath("\\"), "/");
}

// A relative path is resolved against the current folder and stays relative. GetFileAttributes
// resolves in the same way.
TEST_F(FilesTest, ResolvesRelativePathsFromTheCurrentFolder) {
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(root.Path().c_str()), 0);
  const std::string resolved = posix::ResolvePath("games\\freelancer\\exe\\FREELANCER.EXE");
  const std::uint32_t attributes = GetFileAttributes("GAMES\\Freelancer");
  // The old folder is restored before any check that could end the test early, so no later test
  // runs from the temporary folder.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(resolved, "Games/Freelancer/EXE/Freelancer.exe");
  EXPECT_EQ(attributes, FileAttributeDirectory);
}

TEST_F(FilesTest, WritesAndReadsBackInChunks) {
  std::string content;
  // 70000 bytes need three reads of 32768: 32768, 32768 and 70000−65536 = 4464, then a read of 0
  // at end of file.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>('a' + i % 26);
  // "games" resolves to the existing Games, while the new file keeps its given name Data.bin.
  ASSERT_TRUE(WriteThrough(root.Path() + "\\games\\Data.bin", content));
  EXPECT_EQ(test::ReadText(root / "Games/Data.bin"), content);

  const Handle file = CreateFile(root.Path() + "\\GAMES\\data.BIN", FileAccess::Read, FileShareRead,
                                 FileDisposition::OpenExisting);
  ASSERT_NE(file, InvalidHandleValue);
  std::string back;
  std::vector<char> buffer(32768);
  std::vector<std::uint32_t> sizes;
  for (;;) {
    // got starts at 12345 so the test shows that every read, including the final one returning 0,
    // overwrites it.
    std::uint32_t got = 12345;
    ASSERT_TRUE(ReadFile(file, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got));
    sizes.push_back(got);
    if (got == 0) break;
    back.append(buffer.data(), got);
  }
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(back, content);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32768, 32768, 70000 - 65536, 0}));
}

// CreateAlways drops "old contents". Moving the pointer to the end before each 3-byte write
// appends, so the file becomes "onetwo".
TEST_F(FilesTest, CreateAlwaysEmptiesAndPointerToEndAppends) {
  const std::string path = root / "part";
  test::WriteText(path, "old contents");
  const Handle file =
      CreateFile(path, FileAccess::Write, FileShareRead, FileDisposition::CreateAlways);
  ASSERT_NE(file, InvalidHandleValue);
  std::uint32_t written = 0;
  for (const char* chunk : {"one", "two"}) {
    ASSERT_TRUE(SetFilePointerToEnd(file));
    ASSERT_TRUE(WriteFile(file, chunk, 3, &written));
    EXPECT_EQ(written, 3u);
  }
  // A handle opened for writing only cannot be read.
  char byte = 0;
  std::uint32_t got = 7;
  // got starts at 7, so the check shows that a failed read sets it to 0.
  EXPECT_FALSE(ReadFile(file, &byte, 1, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(test::ReadText(path), "onetwo");
}

// OpenExisting fails on a missing file, and CreateAlways neither creates a missing parent folder
// nor succeeds. A folder cannot be opened under any access and disposition, and it is left in
// place.
TEST_F(FilesTest, RefusesMissingFilesFoldersAndDirectories) {
  EXPECT_EQ(CreateFile(root / "missing.txt", FileAccess::Read, FileShareRead,
                       FileDisposition::OpenExisting),
            InvalidHandleValue);
  EXPECT_EQ(CreateFile(root / "nofolder/new.txt", FileAccess::Write, FileShareRead,
                       FileDisposition::CreateAlways),
            InvalidHandleValue);
  EXPECT_FALSE(test::PathExists(root / "nofolder"));
  for (const auto disposition : {FileDisposition::OpenExisting, FileDisposition::CreateAlways}) {
    for (const auto access : {FileAccess::Read, FileAccess::Write}) {
      EXPECT_EQ(CreateFile(root.Path() + "\\games\\freelancer", access, FileShareRead, disposition),
                InvalidHandleValue);
    }
  }
  EXPECT_TRUE(test::IsDirectory(root / "Games/Freelancer"));
  EXPECT_EQ(CreateFile("", FileAccess::Read, FileShareRead, FileDisposition::OpenExisting),
            InvalidHandleValue);
}

// A handle closes once: a second close fails, as do NullHandle and InvalidHandleValue. Reads,
// writes and pointer moves on a closed handle return false.
TEST_F(FilesTest, HandlesCloseOnceAndNeverCrash) {
  const Handle file = CreateFile(root / "dup", FileAccess::Read, FileShareRead,
                                 FileDisposition::OpenExisting);
  ASSERT_NE(file, InvalidHandleValue);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(NullHandle));
  EXPECT_FALSE(CloseHandle(InvalidHandleValue));
  char byte = 0;
  std::uint32_t got = 0;
  EXPECT_FALSE(ReadFile(file, &byte, 1, &got));
  EXPECT_FALSE(WriteFile(file, &byte, 1, &got));
  EXPECT_FALSE(SetFilePointerToEnd(file));
  EXPECT_FALSE(ReadFile(InvalidHandleValue, &byte, 1, &got));
}

// Attributes follow the write bits: a writable file is Normal, one without write bits is ReadOnly,
// a folder is Directory, and a missing or empty name gives InvalidFileAttributes.
TEST_F(FilesTest, AttributesFollowTheOwnersWritePermission) {
  const std::string file = root.Path() + "\\GAMES\\freelancer\\exe\\freelancer.exe";
  EXPECT_EQ(GetFileAttributes(file), FileAttributeNormal);
  EXPECT_EQ(GetFileAttributes(root.Path() + "\\games"), FileAttributeDirectory);
  EXPECT_EQ(GetFileAttributes(root / "missing"), InvalidFileAttributes);
  EXPECT_EQ(GetFileAttributes(""), InvalidFileAttributes);

  ASSERT_TRUE(SetFileAttributes(file, FileAttributeReadOnly));
  EXPECT_EQ(GetFileAttributes(file), FileAttributeReadOnly);
  struct stat info{};
  ASSERT_EQ(::stat((root / "Games/Freelancer/EXE/Freelancer.exe").c_str(), &info), 0);
  // 0222 covers the owner, group and other write bits, and all of them are cleared.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  // As on Windows, a read-only file is neither rewritten nor deleted, even by root.
  EXPECT_FALSE(WriteThrough(file, "new"));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_EQ(test::ReadText(root / "Games/Freelancer/EXE/Freelancer.exe"), "MZ game");
  const Handle reader = CreateFile(file, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
  EXPECT_NE(reader, InvalidHandleValue);
  CloseHandle(reader);

  // Setting Normal makes the file writable and deletable again. Once the file is deleted, setting
  // attributes on it fails.
  ASSERT_TRUE(SetFileAttributes(file, FileAttributeNormal));
  EXPECT_EQ(GetFileAttributes(file), FileAttributeNormal);
  EXPECT_TRUE(WriteThrough(file, "new"));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(test::PathExists(root / "Games/Freelancer/EXE/Freelancer.exe"));
  EXPECT_FALSE(SetFileAttributes(file, FileAttributeNormal));
}

// DeleteFile resolves the name case-insensitively. Deleting again fails, and a folder is refused
// and kept.
TEST_F(FilesTest, DeletesFilesButNotFoldersOrMissingNames) {
  EXPECT_TRUE(DeleteFile(root.Path() + "\\GAMES\\FREELANCER\\EXE\\FREELANCER.EXE"));
  EXPECT_FALSE(test::PathExists(root / "Games/Freelancer/EXE/Freelancer.exe"));
  EXPECT_FALSE(DeleteFile(root / "Games/Freelancer/EXE/Freelancer.exe"));
  EXPECT_FALSE(DeleteFile(root / "Games"));
  EXPECT_TRUE(test::IsDirectory(root / "Games"));
}

// Without replace, a move is refused when the target exists, even under another case. With
// replace, the target resolves to Target.dll, so the content lands there and no separate
// target.DLL appears.
TEST_F(FilesTest, MoveRefusesOrReplacesAnExistingTarget) {
  const std::string from = root / "from.part";
  const std::string to = root / "Target.dll";
  test::WriteText(from, "new");
  test::WriteText(to, "old");

  EXPECT_FALSE(MoveFile(from, root.Path() + "\\target.DLL"));
  EXPECT_EQ(test::ReadText(from), "new");
  EXPECT_EQ(test::ReadText(to), "old");

  EXPECT_TRUE(MoveFile(from, root.Path() + "\\target.DLL", true));
  EXPECT_FALSE(test::PathExists(from));
  EXPECT_EQ(test::ReadText(to), "new");
  EXPECT_FALSE(test::PathExists(root / "target.DLL"));

  // The destination folder is resolved case-insensitively, and the moved file keeps its given
  // name. Moving the now missing source fails with or without replace.
  EXPECT_TRUE(MoveFile(to, root.Path() + "\\games\\Moved.dll"));
  EXPECT_EQ(test::ReadText(root / "Games/Moved.dll"), "new");
  EXPECT_FALSE(MoveFile(to, root / "again.dll"));
  EXPECT_FALSE(MoveFile(to, root / "again.dll", true));
}

// Replace still refuses a read-only (0444) target and a folder target, and both files keep their
// content.
TEST_F(FilesTest, MoveRefusesToReplaceReadOnlyTargetsOrFolders) {
  test::WriteText(root / "a", "a");
  test::WriteText(root / "b", "b");
  ASSERT_EQ(::chmod((root / "b").c_str(), 0444), 0);
  EXPECT_FALSE(MoveFile(root / "a", root / "b", true));
  EXPECT_FALSE(MoveFile(root / "a", root / "games", true));
  EXPECT_EQ(test::ReadText(root / "b"), "b");
  EXPECT_EQ(test::ReadText(root / "a"), "a");
}

// Here the target resolves to the source itself, and the move renames it to the new case instead
// of failing on an existing target.
TEST_F(FilesTest, MoveCanChangeOnlyTheCaseOfAName) {
  test::WriteText(root / "name.txt", "x");
  EXPECT_TRUE(MoveFile(root / "name.txt", root / "NAME.txt"));
  EXPECT_EQ(test::ReadText(root / "NAME.txt"), "x");
  EXPECT_FALSE(test::PathExists(root / "name.txt"));
}

// Parent components are resolved and the last one is created as given. A folder that already
// exists in any case, a missing parent and an empty name all fail, and no parent is created.
TEST_F(FilesTest, CreatesFoldersWithTheCaseGiven) {
  EXPECT_TRUE(CreateDirectory(root.Path() + "\\games\\freelancer\\DATA"));
  EXPECT_TRUE(test::IsDirectory(root / "Games/Freelancer/DATA"));
  EXPECT_TRUE(CreateDirectory(root.Path() + "\\games\\freelancer\\data\\Ships\\"));
  EXPECT_TRUE(test::IsDirectory(root / "Games/Freelancer/DATA/Ships"));
  EXPECT_FALSE(CreateDirectory(root.Path() + "\\games\\freelancer\\data\\ships\\"));
  EXPECT_FALSE(CreateDirectory(root.Path() + "\\GAMES"));
  EXPECT_FALSE(CreateDirectory(root / "no/parent"));
  EXPECT_FALSE(test::PathExists(root / "no"));
  EXPECT_FALSE(CreateDirectory(""));
}

// The module path must equal the /proc/self/exe link: absolute, and ending in this test binary's
// name.
TEST(ModulePathTest, NamesThisProgram) {
  const std::string path = GetModuleFileName();
  // The zeroed buffer and the size−1 limit keep readlink's result terminated.
  char expected[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  EXPECT_EQ(path, expected);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
}

}  // namespace
}  // namespace dockgate::platform
