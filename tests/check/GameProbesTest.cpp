// Game probes against a Wine-style registry file, the test game program and real processes.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "check/GameProbes.h"
#include "platform/Sync.h"
#include "platform/Types.h"

// Drives the game probes against real inputs. ReadAccountSignature reads a user.reg file under the
// folder named by WINEPREFIX. IsGameRunning is checked against a named mutex and against a running
// program called freelancer.exe. LaunchGame, HasGameExited and CloseGameProcessHandles are checked
// on the test game program. The tests steer that program through environment variables: it writes
// the record file named by DOCKGATE_TESTGAME_RECORD, and the tests end it by writing the file
// named by DOCKGATE_TESTGAME_QUIT.
extern char** environ;

namespace dockgate {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// Empty when the test game program was not built; each test that needs it then skips.
const std::string gameProgram = DOCKGATE_TESTGAME;
// 35 characters, the one length that the cases below accept as a signature.
constexpr const char* signature35 = "0123456789abcdefghijklmnopqrstuvwxy";

// Wraps the given value lines in a user.reg text whose only key is the Freelancer 1.0 key under
// Software, so each case differs only in its values.
std::string UserReg(const std::string& values) {
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
         "#arch=win32\n\n[Software\\\\Microsoft\\\\Microsoft Games\\\\Freelancer\\\\1.0] 1700000000\n"
         "#time=1d9a0b0c0d0e0f0\n" +
         values + "\n";
}

// A value that is missing, or is anything but a 35-character string, still lets the read succeed
// but yields an empty signature. Only a missing key or a missing file makes the read fail, and
// then the output is left alone.
TEST(ReadAccountSignatureTest, AcceptsOnlyThirtySixByteStrings) {
  const struct {
    const char* name;
    std::string userReg;  // empty: no registry file at all
    bool result;
    std::string signature;
  } cases[] = {
      {"35 characters", UserReg("\"MPAccountNameSig\"=\"" + std::string(signature35) + "\""), true,
       signature35},
      {"name in other case", UserReg("\"mpaccountnamesig\"=\"" + std::string(signature35) + "\""),
       true, signature35},
      {"34 characters", UserReg("\"MPAccountNameSig\"=\"" + std::string(34, 'a') + "\""), true, ""},
      {"36 characters", UserReg("\"MPAccountNameSig\"=\"" + std::string(36, 'a') + "\""), true, ""},
      {"expandable string",
       UserReg("\"MPAccountNameSig\"=str(2):\"" + std::string(signature35) + "\""), true, ""},
      {"36 bytes of binary", UserReg("\"MPAccountNameSig\"=hex:" + [] {
         std::string bytes;
         // Thirty-six comma-separated bytes, 41,41,…,41, in the registry's hex: form.
         for (int i = 0; i < 36; ++i) bytes += i ? ",41" : "41";
         return bytes;
       }()),
       true, ""},
      {"value missing", UserReg("\"Other\"=\"x\""), true, ""},
      {"key missing",
       "WINE REGISTRY Version 2\n\n[Software\\\\Other] 1700000000\n\"MPAccountNameSig\"=\"" +
           std::string(signature35) + "\"\n",
       false, "unchanged"},
      {"no registry file", "", false, "unchanged"},
  };
  for (const auto& c : cases) {
    // A fresh prefix for each case, so a case without a file never sees the previous case's
    // user.reg.
    TempFolder prefix;
    if (!c.userReg.empty()) {
      ASSERT_TRUE(test::WriteTextFile(prefix / "user.reg", c.userReg));
    }
    ScopedEnv wine("WINEPREFIX", prefix.Path());
    // The starting text tells the failing cases, which keep it, apart from the succeeding ones,
    // which replace it even with an empty signature.
    std::string signature = "unchanged";
    EXPECT_EQ(ReadAccountSignature(signature), c.result) << c.name;
    EXPECT_EQ(signature, c.signature) << c.name;
  }
}

// The test game, started directly (not through LaunchGame) as a program of the given name.
class GameInstance {
 public:
  // The record file lies in this instance's own folder. The constructor returns only after that
  // file exists, or at once when the spawn fails and pid is -1.
  GameInstance(const std::string& program, std::vector<std::string> extraEnvironment = {}) {
    record = folder / "record";
    std::vector<std::string> environment = {"DOCKGATE_TESTGAME_RECORD=" + record};
    // The child gets this process's whole environment plus the record variable, all passed
    // explicitly through envp.
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    // Later entries do not override earlier ones for getenv: put overrides first.
    environment.insert(environment.begin(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    // argv[0] is the program path as given, so a copy named freelancer.exe runs under that name.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
    // The record appears once the mutex is held.
    while (pid > 0 && !test::Exists(record)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~GameInstance() { Stop(); }
  // Sends SIGTERM, reaps the child with waitpid and sets pid to -1, so the destructor's later call
  // does nothing.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  bool Started() const { return pid > 0; }

 private:
  TempFolder folder;
  std::string record;
  pid_t pid = -1;
};

// Two calls in a row while no game runs both report false, and the CreateNamedMutex that follows
// shows that the probe left the mutex unheld.
TEST(IsGameRunningTest, FollowsTheGameMutexAndLeavesNoneBehind) {
  if (gameProgram.empty()) GTEST_SKIP() << "the test game program is not built";
  EXPECT_FALSE(IsGameRunning());
  EXPECT_FALSE(IsGameRunning());
  {
    // The probe never holds the mutex: this program can take it now.
    const platform::MutexResult own = platform::CreateNamedMutex("FreelancerClient");
    // A zero lastError is read here as this program having created the mutex fresh.
    EXPECT_EQ(own.lastError, 0u);
    platform::CloseHandle(own.handle);
  }
  // The test game takes the mutex before it writes its record, so by the time the constructor
  // returns the probe must see it.
  GameInstance game(gameProgram);
  ASSERT_TRUE(game.Started());
  EXPECT_TRUE(IsGameRunning());
  game.Stop();
  EXPECT_FALSE(IsGameRunning());
}

// The game gets its own XDG_RUNTIME_DIR, so its named mutex is created where this process does not
// look. IsGameRunning must still report the game by its program name, freelancer.exe, and must
// stop reporting it once it ends.
TEST(IsGameRunningTest, RecognisesGameWhoseMutexIsOutOfSight) {
  if (gameProgram.empty()) GTEST_SKIP() << "the test game program is not built";
  // A game under Wine: its mutex lives elsewhere, only its program name shows.
  TempFolder otherLocks, programFolder;
  // The same 0700 mode that mkdtemp gives the run's main lock folder.
  ASSERT_EQ(chmod(otherLocks.Path().c_str(), 0700), 0);
  const std::string freelancer = programFolder / "freelancer.exe";
  std::filesystem::copy_file(gameProgram, freelancer);
  // The override is placed before the inherited XDG_RUNTIME_DIR, so the game's getenv returns it.
  GameInstance game(freelancer, {"XDG_RUNTIME_DIR=" + otherLocks.Path()});
  ASSERT_TRUE(game.Started());
  const platform::MutexResult own = platform::CreateNamedMutex("FreelancerClient");
  EXPECT_EQ(own.lastError, 0u);  // this program's mutex is free
  platform::CloseHandle(own.handle);
  EXPECT_TRUE(IsGameRunning());
  game.Stop();
  EXPECT_FALSE(IsGameRunning());
}

// LaunchGame looks in the launcher's folder, the current folder, then PATH: the tests put a
// folder holding freelancer.exe first in PATH.
class LaunchGameTest : public testing::Test {
 protected:
  // The skip check comes before any file copy or environment change; the optional ScopedEnv
  // members are set only after it passes.
  void SetUp() override {
    if (gameProgram.empty()) GTEST_SKIP() << "the test game program is not built";
    std::filesystem::copy_file(gameProgram, programs / "freelancer.exe");
    // Puts the folder holding freelancer.exe ahead of the rest of PATH, so the launch finds this
    // copy.
    path.emplace("PATH", programs.Path() + ":" + std::getenv("PATH"));
    recordEnv.emplace("DOCKGATE_TESTGAME_RECORD", work / "record");
    quitEnv.emplace("DOCKGATE_TESTGAME_QUIT", work / "quit");
  }
  // The quit file is written even when no game was launched; with process at zero the wait is
  // skipped and only the handles are closed.
  void TearDown() override {
    // Whatever a test left running ends here.
    test::WriteTextFile(work / "quit", "");
    GameProcess& record = launched;
    while (record.process != 0 && !HasGameExited(record)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseGameProcessHandles(record);
  }
  void WaitForRecord() const {
    while (!test::Exists(work / "record")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Ends when HasGameExited says so, or when signal 0 can no longer reach the process id.
  void WaitUntilGone(const GameProcess& record) const {
    // HasGameExited reaps the child; after that its id is free.
    while (!HasGameExited(record) && kill(static_cast<pid_t>(record.processId), 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TempFolder programs, work;
  std::optional<ScopedEnv> path, recordEnv, quitEnv;
  GameProcess launched;
};

TEST_F(LaunchGameTest, StartsGameWithCommandLineAndTellsWhenItEnds) {
  EXPECT_FALSE(HasGameExited(launched));  // all zero before any launch
  // The quoted pair must reach the game as one argument, as the record's last line shows. The
  // record's first line is the game's working folder, which equals this process's current folder.
  std::string commandLine = "freelancer.exe -w -opt \"two words\"";
  ASSERT_TRUE(LaunchGame(launched, commandLine));
  EXPECT_NE(launched.process, 0);
  EXPECT_NE(launched.processId, 0u);
  WaitForRecord();
  std::string record;
  ASSERT_TRUE(test::ReadTextFile(work / "record", record));
  EXPECT_EQ(record, std::filesystem::current_path().string() + "\n-w\n-opt\ntwo words\n");
  EXPECT_FALSE(HasGameExited(launched));
  // A game started by LaunchGame is seen by IsGameRunning too.
  EXPECT_TRUE(IsGameRunning());

  ASSERT_TRUE(test::WriteTextFile(work / "quit", ""));
  while (!HasGameExited(launched)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(HasGameExited(launched));  // and on every later call
  EXPECT_TRUE(HasGameExited(launched));
}

// An exit status of 259 cannot happen on POSIX (8 bits); the rule is shown by the others.
TEST_F(LaunchGameTest, EndedGameCountsAsExitedWhateverItsExitCode) {
  const struct {
    const char* exitCode;
    bool exited;
  } cases[] = {{"0", true}, {"3", true}, {"255", true}};
  for (const auto& c : cases) {
    // Each case relaunches over the previous case's record. With DOCKGATE_TESTGAME_SECONDS at 0,
    // the game is expected to end with the given exit code without waiting for the quit file.
    ScopedEnv exitCode("DOCKGATE_TESTGAME_EXIT", c.exitCode);
    ScopedEnv seconds("DOCKGATE_TESTGAME_SECONDS", "0");
    std::string commandLine = "freelancer.exe -w ";
    ASSERT_TRUE(LaunchGame(launched, commandLine));
    WaitUntilGone(launched);
    EXPECT_EQ(HasGameExited(launched), c.exited) << c.exitCode;
  }
}

TEST_F(LaunchGameTest, SecondLaunchClosesFirstHandlesAndFailedLaunchLeavesRecordZero) {
  std::string commandLine = "freelancer.exe -w ";
  ASSERT_TRUE(LaunchGame(launched, commandLine));
  const GameProcess first = launched;
  WaitForRecord();
  ASSERT_TRUE(test::WriteTextFile(work / "quit", ""));
  WaitUntilGone(launched);
  // Removed so the second game does not quit as soon as it starts.
  std::filesystem::remove(work / "quit");

  ASSERT_TRUE(LaunchGame(launched, commandLine));
  EXPECT_NE(launched.process, first.process);
  // The failing CloseHandle shows that the second LaunchGame already closed the first game's
  // handle.
  EXPECT_FALSE(platform::CloseHandle(first.process));  // closed by the second launch
  // The thread handle can be zero, so it is checked only when present.
  if (first.thread != 0) {
    EXPECT_FALSE(platform::CloseHandle(first.thread));
  }
  const GameProcess second = launched;

  std::string missing = "nosuchgame.exe -w ";
  // A program that cannot be found makes LaunchGame fail, zero every field of the record and close
  // the handles of the game launched before it.
  EXPECT_FALSE(LaunchGame(launched, missing));
  EXPECT_EQ(launched.process, 0);
  EXPECT_EQ(launched.thread, 0);
  EXPECT_EQ(launched.processId, 0u);
  EXPECT_EQ(launched.threadId, 0u);
  EXPECT_FALSE(HasGameExited(launched));
  EXPECT_FALSE(platform::CloseHandle(second.process));
  // The game itself runs on; it ends through its quit file.
  EXPECT_EQ(kill(static_cast<pid_t>(second.processId), 0), 0);
  ASSERT_TRUE(test::WriteTextFile(work / "quit", ""));
  while (kill(static_cast<pid_t>(second.processId), 0) == 0) {
    // Without a handle nobody reaps it here; a zombie of our own counts as gone.
    int status = 0;
    // kill keeps succeeding on an unreaped zombie. A nonzero waitpid result means the child was
    // reaped now or can no longer be waited for, so the loop may end.
    if (waitpid(static_cast<pid_t>(second.processId), &status, WNOHANG) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(LaunchGameTest, ShutdownClosesHandlesWithoutEndingGame) {
  std::string commandLine = "freelancer.exe -w ";
  ASSERT_TRUE(LaunchGame(launched, commandLine));
  WaitForRecord();
  const GameProcess before = launched;
  // Closing the handles zeroes them in the record but leaves the game alive and still visible to
  // IsGameRunning.
  CloseGameProcessHandles(launched);
  EXPECT_EQ(launched.process, 0);
  EXPECT_EQ(launched.thread, 0);
  EXPECT_FALSE(platform::CloseHandle(before.process));
  EXPECT_EQ(kill(static_cast<pid_t>(before.processId), 0), 0);
  EXPECT_TRUE(IsGameRunning());
  ASSERT_TRUE(test::WriteTextFile(work / "quit", ""));
  while (IsGameRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace dockgate
