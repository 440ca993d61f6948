// Named mutexes between real processes, in a private lock folder per test.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Sync.h"
#include "platform/posix/LockFolder.h"

namespace dockgate::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Lists the names in a folder other than "." and "..", or nothing when the folder cannot be
// opened.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// runtime is declared before runtimeDir, so the folder exists when XDG_RUNTIME_DIR is pointed at
// it, and each test keeps its locks apart from the others.
class MutexTest : public ::testing::Test {
 protected:
  TempFolder runtime;
  ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", runtime.Path()};
};

TEST_F(MutexTest, SecondHandleInTheSameProcessFindsItHeld) {
  // The first holder gets ErrorSuccess, and the lock file lies at <runtime>/dockgate-mutex-<name>.
  const MutexResult first = CreateNamedMutex("FreelancerClient");
  ASSERT_NE(first.handle, NullHandle);
  EXPECT_EQ(first.lastError, ErrorSuccess);
  EXPECT_EQ(posix::NamedMutexPath("FreelancerClient"), runtime / "dockgate-mutex-FreelancerClient");

  // The lock belongs to a handle, not a process: a second create in the same process gets a new
  // handle with ErrorAlreadyExists.
  const MutexResult second = CreateNamedMutex("FreelancerClient");
  EXPECT_NE(second.handle, NullHandle);
  EXPECT_NE(second.handle, first.handle);
  EXPECT_EQ(second.lastError, ErrorAlreadyExists);
  EXPECT_TRUE(CloseHandle(second.handle));  // a non-holding handle releases nothing

  const MutexResult third = CreateNamedMutex("FreelancerClient");
  EXPECT_EQ(third.lastError, ErrorAlreadyExists);
  EXPECT_TRUE(CloseHandle(third.handle));

  // Once the holding handle is closed the name is free again, and a second close of that handle
  // fails.
  EXPECT_TRUE(CloseHandle(first.handle));
  EXPECT_FALSE(CloseHandle(first.handle));
  const MutexResult after = CreateNamedMutex("FreelancerClient");
  EXPECT_EQ(after.lastError, ErrorSuccess);
  EXPECT_TRUE(CloseHandle(after.handle));
}

// The loop runs twice: the child first quits through its quit file, then is killed. In both cases
// the name is free once the process is gone. The record file shows that the child has started.
TEST_F(MutexTest, HeldByAnotherProcessUntilItEndsOrDies) {
  const std::string game = test::TestGamePath();
  ASSERT_FALSE(game.empty());
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "quit");
    const std::string record = runtime / (kill ? "record-kill" : "record-quit");
    const std::string quit = runtime / "quit";
    const ScopedEnv recordEnv("DOCKGATE_TESTGAME_RECORD", record);
    const ScopedEnv quitEnv("DOCKGATE_TESTGAME_QUIT", quit);
    const int pid = test::StartProgram(game, {"dockgate-testgame"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::WaitForFile(record));

    const MutexResult probe = CreateNamedMutex("FreelancerClient");
    EXPECT_EQ(probe.lastError, ErrorAlreadyExists);
    EXPECT_NE(probe.handle, NullHandle);
    EXPECT_TRUE(CloseHandle(probe.handle));
    // A different name is independent of the one the child holds.
    const MutexResult other = CreateNamedMutex("FreelancerClient2");
    EXPECT_EQ(other.lastError, ErrorSuccess);
    CloseHandle(other.handle);

    if (kill) {
      ::kill(pid, SIGKILL);
    } else {
      test::WriteText(quit, "");
    }
    int status = 0;
    // The child is reaped before the next probe, so its end is complete.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::unlink(quit.c_str());
    const MutexResult after = CreateNamedMutex("FreelancerClient");
    EXPECT_EQ(after.lastError, ErrorSuccess);
    EXPECT_TRUE(CloseHandle(after.handle));
  }
}

// Root passes every permission check, so a lock file that cannot be opened is made by putting
// a folder where the lock file belongs: open fails with EISDIR, which stands for a name held
// by something we may not open.
TEST_F(MutexTest, NameThatCannotBeOpenedReportsAccessDenied) {
  const std::string path = posix::NamedMutexPath("FreelancerClient");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  const MutexResult result = CreateNamedMutex("FreelancerClient");
  EXPECT_EQ(result.handle, NullHandle);
  EXPECT_EQ(result.lastError, ErrorAccessDenied);

  ASSERT_EQ(::rmdir(path.c_str()), 0);
  // A symlink at the lock path is refused as well, and its target is never created, so opening
  // does not follow the link.
  ASSERT_EQ(::symlink((runtime / "elsewhere").c_str(), path.c_str()), 0);
  const MutexResult link = CreateNamedMutex("FreelancerClient");
  EXPECT_EQ(link.handle, NullHandle);
  EXPECT_EQ(link.lastError, ErrorAccessDenied);
  EXPECT_FALSE(test::PathExists(runtime / "elsewhere"));
}

// Names with case variants, separators, dot names, traversal, long names and non-ASCII bytes must
// each map to a distinct file directly inside the runtime folder, at most 200 characters past it.
// All handles stay open, so the folder count proves one file per name.
TEST_F(MutexTest, NamesBecomeDistinctSafeFileNames) {
  const std::vector<std::string> names = {
      "FreelancerClient", "freelancerclient", "Local\\X", "Local/X", "Local%5CX", "..",
      "../../etc/passwd", ".hidden", "with space", "7A41D3C2-5E96-4B08-A1F7-3C2E90B4D615",
      std::string(300, 'a'), std::string(299, 'a') + "b", "\xc3\xa9t\xc3\xa9"};
  std::vector<Handle> held;
  std::set<std::string> paths;
  for (const std::string& name : names) {
    const MutexResult result = CreateNamedMutex(name);
    EXPECT_EQ(result.lastError, ErrorSuccess) << name;
    held.push_back(result.handle);
    const std::string path = posix::NamedMutexPath(name);
    EXPECT_EQ(path.rfind(runtime.Path() + "/dockgate-mutex-", 0), 0u) << name;
    EXPECT_EQ(path.find('/', runtime.Path().size() + 1), std::string::npos) << name;
    EXPECT_LE(path.size() - runtime.Path().size(), 200u);
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), names.size());
  EXPECT_EQ(EntriesOf(runtime.Path()).size(), names.size());
  for (const Handle handle : held) EXPECT_TRUE(CloseHandle(handle));
}

// PrivateLockFolder creates parent/dockgate-<uid> with mode 0700 and returns it, also on a later
// call. It returns "" when the mode differs, the owner differs, or the name is a symlink or a
// regular file.
TEST_F(MutexTest, PrivateFolderMustBeOursAndClosed) {
  TempFolder parent;
  const std::string expected = parent / ("dockgate-" + std::to_string(::getuid()));
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), expected);
  struct stat info{};
  ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), expected);  // found again

  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), "");
  ASSERT_EQ(::chmod(expected.c_str(), 0700), 0);
  ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), "");
  ASSERT_EQ(::rmdir(expected.c_str()), 0);

  test::MakeDirectory(parent / "target");
  ASSERT_EQ(::chmod((parent / "target").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((parent / "target").c_str(), expected.c_str()), 0);
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), "");
  ASSERT_EQ(::unlink(expected.c_str()), 0);

  test::WriteText(expected, "");
  EXPECT_EQ(posix::PrivateLockFolder(parent.Path()), "");
}

// LockFolder falls back to the private folder under /tmp when XDG_RUNTIME_DIR names a missing
// folder, is relative, is empty or is unset.
TEST_F(MutexTest, UnusableRuntimeFolderFallsBackToTmp) {
  const std::string privateTmp = posix::PrivateLockFolder("/tmp");
  ASSERT_FALSE(privateTmp.empty());
  for (const std::string& value : {runtime / "missing", std::string("relative"), std::string("")}) {
    const ScopedEnv env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(posix::LockFolder(), privateTmp) << value;
  }
  const ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(posix::LockFolder(), privateTmp);
  EXPECT_EQ(posix::NamedMutexPath("x"), privateTmp + "/dockgate-mutex-x");
}

}  // namespace
}  // namespace dockgate::platform
