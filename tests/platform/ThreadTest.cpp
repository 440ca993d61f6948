// Threads with handles: suspended start, exit codes, priority, waiting, closing early; and
// the handle table under concurrent use.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

namespace dockgate::platform {
namespace {

constexpr std::uint32_t Forever = 0xFFFFFFFFu;

std::uint32_t ReturnArgument(void* argument) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
}

std::uint32_t CountRun(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 5;
}

std::uint32_t ReportNice(void*) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return static_cast<std::uint32_t>(nice);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  const Handle thread = CreateThread(CountRun, &runs, true);
  ASSERT_NE(thread, NullHandle);
  EXPECT_FALSE(WaitForThread(thread, 50));
  std::uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, StillActive);
  EXPECT_EQ(runs.load(), 0);

  EXPECT_TRUE(ResumeThread(thread));
  EXPECT_TRUE(WaitForThread(thread, Forever));
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(ResumeThread(thread));  // resuming a finished thread does nothing
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(CloseHandle(thread));
}

TEST(ThreadTest, ExitCodesAreTheRoutinesResults) {
  for (const std::uint32_t value : {0u, 1u, StillActive, 0xFFFFFFFFu}) {
    const Handle thread =
        CreateThread(ReturnArgument, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)), false);
    ASSERT_NE(thread, NullHandle);
    EXPECT_TRUE(WaitForThread(thread, Forever));
    std::uint32_t code = 12345;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, value);
    EXPECT_TRUE(WaitForThread(thread, 0));
    EXPECT_TRUE(CloseHandle(thread));
  }
}

TEST(ThreadTest, LowestPriorityIsNiceNineteen) {
  const Handle lowest = CreateThread(ReportNice, nullptr, true);
  ASSERT_NE(lowest, NullHandle);
  EXPECT_TRUE(SetThreadPriority(lowest, ThreadPriorityLowest));
  EXPECT_TRUE(ResumeThread(lowest));
  EXPECT_TRUE(WaitForThread(lowest, Forever));
  std::uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeThread(lowest, &code));
  EXPECT_EQ(code, 19u);
  EXPECT_TRUE(SetThreadPriority(lowest, ThreadPriorityNormal)) << "a finished thread is no error";
  EXPECT_TRUE(CloseHandle(lowest));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), 0) << "the process itself keeps its priority";

  if (::geteuid() == 0) {  // lowering a nice value again needs the right to
    const Handle back = CreateThread(ReportNice, nullptr, true);
    EXPECT_TRUE(SetThreadPriority(back, ThreadPriorityLowest));
    EXPECT_TRUE(SetThreadPriority(back, ThreadPriorityNormal));
    EXPECT_TRUE(ResumeThread(back));
    EXPECT_TRUE(WaitForThread(back, Forever));
    EXPECT_TRUE(GetExitCodeThread(back, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(back);
  }
}

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened{open.get_future().share()};
  std::promise<void> done;
};

std::uint32_t WaitAtGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->opened.wait();
  gate->done.set_value();
  return 9;
}

TEST(ThreadTest, ClosingTheHandleLetsTheThreadRunOn) {
  Gate gate;
  std::future<void> done = gate.done.get_future();
  const Handle thread = CreateThread(WaitAtGate, &gate, false);
  ASSERT_NE(thread, NullHandle);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(GetExitCodeThread(thread, nullptr));
  std::uint32_t code = 0;
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_FALSE(WaitForThread(thread, 0));
  EXPECT_FALSE(ResumeThread(thread));
  EXPECT_FALSE(SetThreadPriority(thread, ThreadPriorityLowest));
  gate.open.set_value();
  done.wait();  // the routine ran to its end after its handle was gone
}

TEST(ThreadTest, HandlesOfOtherKindsAreNoThreads) {
  test::TempFolder folder;
  test::WriteText(folder / "f", "x");
  const Handle file =
      CreateFile(folder / "f", FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
  ASSERT_NE(file, InvalidHandleValue);
  std::uint32_t code = 0;
  EXPECT_FALSE(GetExitCodeThread(file, &code));
  EXPECT_FALSE(ResumeThread(file));
  EXPECT_FALSE(WaitForThread(file, 0));
  EXPECT_FALSE(ResumeThread(NullHandle));
  EXPECT_FALSE(WaitForThread(InvalidHandleValue, 0));
  EXPECT_EQ(CreateThread(nullptr, nullptr, false), NullHandle);
  RegCloseKey(file);  // not a key: left open
  EXPECT_TRUE(CloseHandle(file));
}

std::uint32_t OpenAndCloseFiles(void* argument) {
  const auto* path = static_cast<const std::string*>(argument);
  std::uint32_t failures = 0;
  for (int i = 0; i < 300; ++i) {
    const Handle file = CreateFile(*path, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
    char byte = 0;
    std::uint32_t got = 0;
    if (file == InvalidHandleValue || !ReadFile(file, &byte, 1, &got) || got != 1) ++failures;
    if (!CloseHandle(file)) ++failures;
  }
  return failures;
}

TEST(ThreadTest, HandleTableIsSafeAcrossThreads) {
  test::TempFolder folder;
  const std::string path = folder / "shared";
  test::WriteText(path, "x");
  std::vector<Handle> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(CreateThread(OpenAndCloseFiles, const_cast<std::string*>(&path), false));
  }
  // Meanwhile this thread closes handles that it did not open: never a crash, at most false.
  for (Handle guess = 4; guess < 4000; guess += 4) CloseHandle(guess + 1);
  for (const Handle thread : threads) {
    ASSERT_TRUE(WaitForThread(thread, Forever));
    std::uint32_t failures = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &failures));
    EXPECT_EQ(failures, 0u);
    CloseHandle(thread);
  }
}

}  // namespace
}  // namespace dockgate::platform
