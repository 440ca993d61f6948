// Starting the test game through CreateProcess, reading its exit code, finding it by name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/posix/CommandLine.h"

namespace dockgate::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// After the program name, 2n backslashes before a quote give n backslashes and the quote toggles
// grouping. 2n+1 give n backslashes and a literal quote, and other backslashes stay literal. A
// doubled quote inside a group gives a literal quote. In the program name, quotes only group.
// Spaces and tabs separate arguments.
TEST(CommandLineTest, SplitsByTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"freelancer.exe -w  -s", {"freelancer.exe", "-w", "-s"}},
      {"\"abc\" d e", {"abc", "d", "e"}},
      {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"p a\"b\"\" c d", {"p", "ab\" c d"}},
      {"p \"\"", {"p", ""}},
      {"p \"abc", {"p", "abc"}},
      {"p x\\\\ y\\", {"p", "x\\\\", "y\\"}},
      {"p\t\"C:\\Games\\Free lancer\\\\\" z", {"p", "C:\\Games\\Free lancer\\", "z"}},
      // The program name: quotes group, backslashes are plain.
      {"\"C:\\Program Files\\x.exe\" -w", {"C:\\Program Files\\x.exe", "-w"}},
      {"\"a b\"c\\\" d", {"a bc\\ d"}},  // the third quote opens again
      {"  lead", {"lead"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

// A fixture with the test game at hand: a working folder, record and quit files, and copies
// of the game that are removed again.
class ProcessTest : public ::testing::Test {
 protected:
  // Every test needs the built test game and the cwd, path1 and path2 folders.
  void SetUp() override {
    game = test::TestGamePath();
    ASSERT_FALSE(game.empty());
    test::MakeDirectory(work / "cwd");
    test::MakeDirectory(work / "path1");
    test::MakeDirectory(work / "path2");
  }
  // Copies can lie outside the temporary folder (in the launcher's folder), so each placed copy is
  // removed here.
  void TearDown() override {
    for (const std::string& copy : copies) ::unlink(copy.c_str());
  }

  // Copies the test game to path (removed after the test).
  void PlaceGame(const std::string& path) {
    test::CopyExecutable(game, path);
    copies.push_back(path);
  }
  // The folder of the running test binary, which CreateProcess searches first.
  static std::string LauncherFolder() {
    const std::string module = GetModuleFileName();
    return module.substr(0, module.rfind('/'));
  }
  // A name nobody else uses, so that parallel tests never meet each other's programs.
  static std::string UniqueName(const std::string& stem) {
    // The process id in the name keeps parallel test processes from finding each other's copies.
    return "Dg" + std::to_string(::getpid()) + stem + ".exe";
  }
  // Splits the record file at '\n'. A last line without a newline is kept, and a trailing newline
  // adds no empty line. The game writes its current folder first, then its arguments.
  std::vector<std::string> RecordLines() const {
    std::vector<std::string> lines;
    const std::string text = test::ReadText(record);
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  // Ends a started game through its quit file and waits until it is gone.
  void EndGame(int pid) {
    test::WriteText(quit, "");
    ASSERT_TRUE(test::WaitForProcessEnd(pid));
  }

  // record and quit are built from work, so work must be declared before them. The exit and
  // seconds variables start with no value in each test.
  std::string game;
  TempFolder work;
  std::string record = work / "record";
  std::string quit = work / "quit";
  std::vector<std::string> copies;
  ScopedEnv recordEnv{"DOCKGATE_TESTGAME_RECORD", record};
  ScopedEnv quitEnv{"DOCKGATE_TESTGAME_QUIT", quit};
  ScopedEnv exitEnv{"DOCKGATE_TESTGAME_EXIT", nullptr};
  ScopedEnv secondsEnv{"DOCKGATE_TESTGAME_SECONDS", nullptr};
  // The games started here hold their mutex in a folder of this test alone.
  TempFolder runtime;
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
};

// The copy sits in the launcher's folder and is named in another case. The child inherits the
// current folder work/cwd, and its arguments arrive split by the rules above.
TEST_F(ProcessTest, StartsTheGameFromTheLaunchersFolder) {
  const std::string name = UniqueName("Game");
  PlaceGame(LauncherFolder() + "/" + name);
  const test::ScopedCurrentFolder cwd(work / "cwd");
  const ScopedEnv exitCode("DOCKGATE_TESTGAME_EXIT", "7");

  // Named in another case, as check lists and command lines may do.
  std::string commandLine = "dg" + std::to_string(::getpid()) +
                            "GAME.EXE -w \"a b\" c\\d \"e\\\"f\" \"C:\\Games\\\\\" \"\"";
  ProcessInformation info;
  ASSERT_TRUE(CreateProcess(commandLine, &info));
  EXPECT_NE(info.process, NullHandle);
  EXPECT_NE(info.thread, NullHandle);
  EXPECT_NE(info.process, info.thread);
  EXPECT_GT(info.processId, 0u);
  // On this platform the thread id equals the process id.
  EXPECT_EQ(info.threadId, info.processId);
  const int pid = static_cast<int>(info.processId);

  ASSERT_TRUE(test::WaitForFile(record));
  EXPECT_EQ(RecordLines(),
            (std::vector<std::string>{work / "cwd", "-w", "a b", "c\\d", "e\"f", "C:\\Games\\", ""}));
  const std::vector<std::string> argv = test::CommandLineOf(pid);
  ASSERT_FALSE(argv.empty());
  // argv[0] is the name as given, not the resolved file.
  EXPECT_EQ(argv[0], "dg" + std::to_string(::getpid()) + "GAME.EXE");  // as given
  std::uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
  // While the game runs, the exit code reads StillActive.
  EXPECT_EQ(code, StillActive);
  EXPECT_TRUE(IsImageRunning(name));

  EndGame(pid);
  // The code 7 can be read again and again after the game ends, and the first read has already
  // reaped it (state 0).
  for (int i = 0; i < 3; ++i) {
    code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
    EXPECT_EQ(code, 7u);
  }
  EXPECT_EQ(test::ProcessStateOf(pid), 0) << "reaped once asked";
  EXPECT_FALSE(IsImageRunning(name));
  EXPECT_FALSE(GetExitCodeProcess(info.thread, &code)) << "the thread handle is no process";
  EXPECT_TRUE(CloseHandle(info.thread));
  EXPECT_TRUE(CloseHandle(info.process));
  EXPECT_FALSE(CloseHandle(info.process));
  EXPECT_FALSE(GetExitCodeProcess(info.process, &code));
}

// Exit codes read back per case: a SIGKILL gives 128 plus the signal number. Before the first read
// the game stays a zombie; the read reaps it.
TEST_F(ProcessTest, ExitCodesAreKeptAfterTheGameEnded) {
  struct Case {
    const char* exitEnv;  // null: ended by a signal instead
    int signal;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"3", 0, 3},
      // An exit status has 8 bits on POSIX: a game's own 259 (which Windows would report as
      // still running) arrives as 3, under wine as well.
      {"259", 0, 3},
      {"255", 0, 255},
      {nullptr, SIGKILL, 128 + SIGKILL},
      {nullptr, SIGTERM, 0},  // the test game ends normally on SIGTERM
  };
  const std::string name = UniqueName("Exit");
  PlaceGame(work / ("path1/" + name));
  const ScopedEnv path("PATH", work / "path1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitEnv ? c.exitEnv : "signal");
    // Signal cases still set the exit variable, to "0".
    const ScopedEnv exitCode("DOCKGATE_TESTGAME_EXIT", c.exitEnv ? std::string(c.exitEnv) : "0");
    ::unlink(record.c_str());
    std::string commandLine = name;
    ProcessInformation info;
    ASSERT_TRUE(CreateProcess(commandLine, &info));
    ASSERT_TRUE(test::WaitForFile(record));
    const int pid = static_cast<int>(info.processId);
    if (c.signal != 0) {
      ::kill(pid, c.signal);
      ASSERT_TRUE(test::WaitForProcessEnd(pid));
    } else {
      EndGame(pid);
    }
    ::unlink(quit.c_str());
    EXPECT_EQ(test::ProcessStateOf(pid), 'Z') << "not reaped before it is asked";
    for (int i = 0; i < 2; ++i) {
      std::uint32_t code = 12345;
      EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
      EXPECT_EQ(code, c.expected);
    }
    EXPECT_EQ(test::ProcessStateOf(pid), 0);
    CloseHandle(info.thread);
    CloseHandle(info.process);
  }
}

// Closing both handles leaves the game running and visible, so the test reaps it itself.
TEST_F(ProcessTest, ClosingTheHandlesLeavesTheGameRunning) {
  const std::string name = UniqueName("Keep");
  PlaceGame(work / ("path1/" + name));
  const ScopedEnv path("PATH", work / "path1");
  std::string commandLine = name + " -w";
  ProcessInformation info;
  ASSERT_TRUE(CreateProcess(commandLine, &info));
  ASSERT_TRUE(test::WaitForFile(record));
  EXPECT_TRUE(CloseHandle(info.thread));
  EXPECT_TRUE(CloseHandle(info.process));
  const int pid = static_cast<int>(info.processId);
  const char state = test::ProcessStateOf(pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << state;
  EXPECT_TRUE(IsImageRunning(name));
  test::WriteText(quit, "");
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// Which copy ran is told by /proc/<pid>/exe.
TEST_F(ProcessTest, SearchesLauncherFolderThenCurrentFolderThenPath) {
  const std::string name = UniqueName("Order");
  const std::string launcherCopy = LauncherFolder() + "/" + name;
  const std::string cwdCopy = work / ("cwd/" + name);
  const std::string path2Copy = work / ("path2/" + name);
  const test::ScopedCurrentFolder cwd(work / "cwd");
  // PATH holds path1, an empty entry and path2.
  const ScopedEnv path("PATH", work / "path1" + "::" + work / "path2");

  auto runAndFind = [&](const std::string& commandLineText) -> std::string {
    ::unlink(record.c_str());
    ::unlink(quit.c_str());
    std::string commandLine = commandLineText;
    ProcessInformation info;
    // processId starts at 99 so a failed start must reset every field to 0.
    info.processId = 99;
    if (!CreateProcess(commandLine, &info)) {
      EXPECT_EQ(info.process, NullHandle);
      EXPECT_EQ(info.thread, NullHandle);
      EXPECT_EQ(info.processId, 0u);
      EXPECT_EQ(info.threadId, 0u);
      return "not started";
    }
    EXPECT_TRUE(test::WaitForFile(record));
    char exe[4096] = {};
    const ssize_t length =
        ::readlink(("/proc/" + std::to_string(info.processId) + "/exe").c_str(), exe, sizeof exe - 1);
    EndGame(static_cast<int>(info.processId));
    std::uint32_t code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
    CloseHandle(info.thread);
    CloseHandle(info.process);
    // readlink does not terminate its result, so the returned length sets the string's size.
    return length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : "?";
  };
  const std::string lower = "dg" + std::to_string(::getpid()) + "order.exe";

  // The search order runs launcher folder, current folder, then PATH; a copy found earlier wins. A
  // lower-case name still finds the mixed-case file, and a file in PATH without the exec bit is
  // skipped.
  EXPECT_EQ(runAndFind(lower), "not started");
  PlaceGame(path2Copy);
  EXPECT_EQ(runAndFind(lower + " x"), path2Copy);
  test::WriteText(work / ("path1/" + name), "#!/bin/sh\nexit 0\n");  // not executable: skipped
  copies.push_back(work / ("path1/" + name));
  EXPECT_EQ(runAndFind(lower), path2Copy);
  PlaceGame(cwdCopy);
  EXPECT_EQ(runAndFind(lower), cwdCopy);
  PlaceGame(launcherCopy);
  EXPECT_EQ(runAndFind(lower), launcherCopy);
  // A path is taken as it stands, resolved case-insensitively from the current folder.
  EXPECT_EQ(runAndFind(".\\" + lower), cwdCopy);
  EXPECT_EQ(runAndFind((work / "PATH2\\") + lower), path2Copy);
  EXPECT_EQ(runAndFind("missing\\" + lower), "not started");
  // Found and executable, but no program the system can run (no shell steps in): the failed
  // exec is reported.
  test::WriteText(work / "cwd/garbage.bin", "echo not a program\n");
  ASSERT_EQ(::chmod((work / "cwd/garbage.bin").c_str(), 0755), 0);
  EXPECT_EQ(runAndFind("garbage.bin"), "not started");
  // An empty quoted program name and an empty line both fail to start.
  EXPECT_EQ(runAndFind("\"\""), "not started");
  EXPECT_EQ(runAndFind(""), "not started");
}

// The file has no exec bit, and CreateProcess runs it through a program named wine found in PATH.
// Without one the start fails and the handle stays null. The record shows wine receiving the
// resolved file path before the arguments.
TEST_F(ProcessTest, WindowsProgramsRunThroughWineFromPath) {
  const std::string name = UniqueName("Win");
  test::WriteText(work / ("cwd/" + name), "MZ\x90\x00 not really a program");  // no exec bit needed
  copies.push_back(work / ("cwd/" + name));
  const test::ScopedCurrentFolder cwd(work / "cwd");
  {
    const ScopedEnv path("PATH", work / "path1");
    std::string commandLine = name + " -w";
    ProcessInformation info;
    EXPECT_FALSE(CreateProcess(commandLine, &info)) << "no wine in PATH";
    EXPECT_EQ(info.process, NullHandle);
  }
  // A stand-in wine: the test game records what it was given.
  PlaceGame(work / "path1/wine");
  const ScopedEnv path("PATH", work / "path1");
  std::string commandLine = name + " -w \"x y\"";
  ProcessInformation info;
  ASSERT_TRUE(CreateProcess(commandLine, &info));
  ASSERT_TRUE(test::WaitForFile(record));
  EXPECT_EQ(RecordLines(),
            (std::vector<std::string>{work / "cwd", work / ("cwd/" + name), "-w", "x y"}));
  EXPECT_EQ(test::CommandLineOf(static_cast<int>(info.processId)).at(0), "wine");
  EndGame(static_cast<int>(info.processId));
  std::uint32_t code = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(info.thread);
  CloseHandle(info.process);
}

// The file handle held open by this process must not reach the child. Among descriptors 3 to 63,
// only the child's own lock file may appear.
TEST_F(ProcessTest, ChildInheritsNoDescriptors) {
  const std::string name = UniqueName("Fds");
  PlaceGame(work / ("path1/" + name));
  const ScopedEnv path("PATH", work / "path1");
  const Handle file = CreateFile(work / "open.txt", FileAccess::Write, FileShareRead,
                                 FileDisposition::CreateAlways);
  ASSERT_NE(file, InvalidHandleValue);
  std::string commandLine = name;
  ProcessInformation info;
  ASSERT_TRUE(CreateProcess(commandLine, &info));
  ASSERT_TRUE(test::WaitForFile(record));
  const std::string fdFolder = "/proc/" + std::to_string(info.processId) + "/fd/";
  for (int fd = 3; fd < 64; ++fd) {
    char target[4096] = {};
    if (::readlink((fdFolder + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0) {
      // The game's own lock file is the only descriptor it may have beyond 0, 1 and 2.
      EXPECT_NE(std::string(target).find("dockgate-mutex-FreelancerClient"), std::string::npos)
          << fd << " -> " << target;
    }
  }
  EndGame(static_cast<int>(info.processId));
  std::uint32_t code = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.process, &code));
  CloseHandle(info.thread);
  CloseHandle(info.process);
  CloseHandle(file);
}

// Reuses the process fixture for IsImageRunning.
class ImageTest : public ProcessTest {};

// IsImageRunning matches the whole file name case-insensitively, so "freelancer" without ".exe"
// fails. It also matches the last component of a Windows path in argv[0]. An empty name, an absent
// program and a zombie never count.
TEST_F(ImageTest, FindsLiveProgramsOfThisUserByFileOrWindowsName) {
  EXPECT_FALSE(IsImageRunning(UniqueName("Absent")));
  EXPECT_FALSE(IsImageRunning(""));

  // The game's file name in any case.
  PlaceGame(work / "FreeLancer.EXE");
  const int byFile = test::StartProgram(work / "FreeLancer.EXE", {"game"});
  ASSERT_GT(byFile, 0);
  ASSERT_TRUE(test::WaitForFile(record));
  EXPECT_TRUE(IsImageRunning("freelancer.exe"));
  EXPECT_TRUE(IsImageRunning("FREELANCER.EXE"));
  EXPECT_FALSE(IsImageRunning("freelancer"));
  EndGame(byFile);
  int status = 0;
  ASSERT_EQ(::waitpid(byFile, &status, 0), byFile);
  ::unlink(record.c_str());
  ::unlink(quit.c_str());

  // A Windows path in argv[0], as a program under wine shows it; a zombie does not count.
  const std::string name = UniqueName("Wine");
  const int byArgv = test::StartProgram(game, {"C:\\Games\\Freelancer\\EXE\\" + name, "-w"});
  ASSERT_GT(byArgv, 0);
  ASSERT_TRUE(test::WaitForFile(record));
  EXPECT_TRUE(IsImageRunning(name));
  EndGame(byArgv);
  // EndGame waits for the end without reaping, so the game is still a zombie here.
  EXPECT_EQ(test::ProcessStateOf(byArgv), 'Z');
  EXPECT_FALSE(IsImageRunning(name));
  ASSERT_EQ(::waitpid(byArgv, &status, 0), byArgv);
}

// Runs only as root. The game is started under another user id with its own runtime folder, and
// work is opened to 0755 so that user can reach the copy. IsImageRunning must still report false.
TEST_F(ImageTest, IgnoresProgramsOfOtherUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
  const std::string name = UniqueName("Nobody");
  ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
  PlaceGame(work / name);
  const ScopedEnv recordOff("DOCKGATE_TESTGAME_RECORD", nullptr);
  const ScopedEnv seconds("DOCKGATE_TESTGAME_SECONDS", "30");
  test::MakeDirectory(work / "run");
  ASSERT_EQ(::chown((work / "run").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((work / "run").c_str(), 0700), 0);
  const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", work / "run");
  const int pid = test::StartProgram("/usr/bin/setpriv",
                                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      work / name});
  ASSERT_GT(pid, 0);
  // Wait until setpriv has become the program.
  bool started = false;
  // Polls up to 2000 times, 10 ms apart (about 20 s), until setpriv has executed the copy, so the
  // check sees the game and not setpriv.
  for (int i = 0; i < 2000 && !started; ++i) {
    const auto argv = test::CommandLineOf(pid);
    started = !argv.empty() && argv[0] == work / name;
    if (!started) ::usleep(10000);
  }
  ASSERT_TRUE(started);
  EXPECT_FALSE(IsImageRunning(name));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
}  // namespace dockgate::platform
