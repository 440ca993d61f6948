// Threads with exit codes, for the check worker.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace dockgate::platform {

using ThreadRoutine = std::uint32_t (*)(void* argument);

inline constexpr int ThreadPriorityLowest = -2;
inline constexpr int ThreadPriorityNormal = 0;

// Starts routine(argument) on a new thread; with suspended it waits for ResumeThread before
// running. Returns 0 when the thread cannot be created. The handle stays valid until closed;
// closing it while the thread runs lets the thread run on to its end (a thread still
// suspended then never runs).
Handle CreateThread(ThreadRoutine routine, void* argument, bool suspended);

bool ResumeThread(Handle thread);

// ThreadPriorityLowest on POSIX gives the thread the lowest scheduling share (nice 19).
bool SetThreadPriority(Handle thread, int priority);

// The routine's result once it has returned; StillActive before that.
bool GetExitCodeThread(Handle thread, std::uint32_t* exitCode);

// Waits at most timeoutMs for the thread to end; true when it has ended.
bool WaitForThread(Handle thread, std::uint32_t timeoutMs);

}  // namespace dockgate::platform
